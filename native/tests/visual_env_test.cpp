// The rules of the $VISUAL hand-off: finding the managed block, the user's own exports, the
// program's own value and dotenv lines; and the answers when the home folder cannot be had.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recording_app.hpp"
#include "case_names.hpp"
#include "temp_folder.hpp"
#include "visual_env.hpp"

namespace fs = std::filesystem;

namespace {

// Checks the text rules of the hand-off with tables of cases, then drives the install, uninstall
// and status calls through a RecordingApp. Block cases are stored as three pieces that are joined
// into one text, so the expected range follows from the lengths of the pieces. The other tables
// pair an input with its expected answer and put the input in the failure message. The last test
// depends on order: it uses one app first without a home folder and then with one.
const std::string B(VISUAL_BEGIN);
const std::string E(VISUAL_END);

// An empty `block` means no block may be found, and the text is then just before + after. What
// stands in `after` must stay outside the range, even when it is a complete second block.
struct BlockCase {
  const char* what;
  std::string before;  // the text is before + block + after
  std::optional<std::string> block;
  std::string after;
};
// GoogleTest finds this overload through the namespace of BlockCase, so a failing case is printed
// by its label.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.what; }

class FindVisualBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(FindVisualBlock, AnswersTheRangeOfTheFirstClosedBlock) {
  const auto& c = GetParam();
  const std::string text = c.before + c.block.value_or("") + c.after;
  auto range = find_visual_block(text);
  // The offset in the message is read only when the expectation fails, which is when a range
  // exists. The return keeps the checks below from dereferencing an empty `c.block`.
  if (!c.block) {
    EXPECT_FALSE(range) << c.what << ": found at " << range->first;
    return;
  }
  // ASSERT rather than EXPECT, because going on would dereference an empty range.
  ASSERT_TRUE(range) << c.what;
  EXPECT_EQ(text.substr(0, range->first), c.before) << c.what;
  // `second` is an end offset, not a length, hence the subtraction. With "a\n" before it the block
  // starts at 2, and its range takes in the LF after the end marker, so cutting it out leaves
  // "a\nb\n".
  EXPECT_EQ(text.substr(range->first, range->second - range->first), *c.block) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FindVisualBlock, ::testing::Values(
  BlockCase{"between the user's lines", "a\n", B + "\nx\n" + E + "\n", "b\n"},
  BlockCase{"the end line without its LF", "", B + "\n" + E, ""},
  BlockCase{"markers with trailing blanks and CR", "a\r\n", B + "  \r\nx\r\n" + E + " \t\r\r\n", "b\r\n"},
  BlockCase{"markers with leading blanks and Unicode white space", "", "  " + B + "\xC2\xA0\n" + "\xE3\x80\x80" + E + "\n", ""},
  BlockCase{"only the first of two blocks", "", B + "\n" + E + "\n", B + "\n" + E + "\n"},
  BlockCase{"a stray begin marker above the user's lines starts nothing", B + "\nalias ll='ls -l'\n", B + "\nx\n" + E + "\n", ""},
  BlockCase{"a begin marker without an end marker", B + "\nx\n", std::nullopt, ""},
  BlockCase{"an end marker before the begin marker", E + "\n" + B + "\n", std::nullopt, ""},
  BlockCase{"a marker with more text is not a marker", B + " x\n" + E + "\n", std::nullopt, ""},
  BlockCase{"a commented-out marker is not a marker", "# " + B + "\n" + E + "\n", std::nullopt, ""},
  BlockCase{"no marker at all", "export VISUAL=vim\n", std::nullopt, ""}
), name_by_what);
// clang-format on

TEST(FindUserExport, CountsOnlyAssignmentsOutsideTheBlock) {
  struct Case {
    std::string text;
    const char* name;
    bool want;
  };
  // The same generated block stands alone, before and after a user's export, so the cases show
  // that only the lines outside it count.
  const std::string block = visual_block(true);
  const Case cases[] = {
      {"export VISUAL=vim\n", "VISUAL", true},
      {"VISUAL=vim", "VISUAL", true},
      {"export  VISUAL=vim\n", "VISUAL", true},  // blanks after the one that export takes
      {"  \texport VISUAL=\n", "VISUAL", true},
      {"\xE3\x80\x80VISUAL=vim\n", "VISUAL", true},
      {"VISUAL =vim\n", "VISUAL", false},
      {"export\tVISUAL=vim\n", "VISUAL", false},
      {"# export VISUAL=vim\n", "VISUAL", false},
      {"  # VISUAL=vim\n", "VISUAL", false},
      {"exportVISUAL=vim\n", "VISUAL", false},
      {"MYVISUAL=vim\nVISUALS=vim\n", "VISUAL", false},
      {"export VISUAL=vim\n", "EDITOR", false},
      {"echo $VISUAL\n", "VISUAL", false},
      {block, "EDITOR", false},  // the block's own lines
      {block + "export EDITOR=vim\n", "EDITOR", true},
      {"export EDITOR=vim\n" + block, "EDITOR", true},
      // A stray begin marker does not hide the lines below it.
      {B + "\nexport EDITOR=vim\n" + block, "EDITOR", true},
      // An unclosed block is no block.
      {B + "\nexport EDITOR=vim\n", "EDITOR", true},
  };
  for (const auto& c : cases) EXPECT_EQ(find_user_export(c.text, c.name), c.want) << c.name << " in " << c.text;
}

TEST(OwnVisualValue, NamesTheCompanionToolAndTheAgent) {
  struct Case {
    const char* value;
    const char* agent;
    bool want;
  };
  // The agent must be the separate word right after --source, in the same case, while other flags
  // may stand on either side. The literal with \xA0 is split in two because the "c" of "claude"
  // would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"qlr --wait --source claude", "claude", true},
      {"qlr --wait --source claude", "codex", false},
      {"qlr --source codex", "codex", true},
      {"/opt/Quillory/qlr.exe --source claude", "claude", true},
      {"  qlr\t--wait  --source\xC2\xA0" "claude  ", "claude", true},
      {"qlr --source claude --wait", "claude", true},
      {"qlr", "claude", false},
      {"qlr --source", "claude", false},
      {"qlr claude --source", "claude", false},
      {"qlr --source=claude", "claude", false},
      {"qlr --source Claude", "claude", false},
      {"qlrx --source claude", "claude", false},
      {"qlr.tar.gz --source claude", "claude", false},
      {"vim --source claude", "claude", false},
      {"C:\\tools\\qlr.exe --source claude", "claude", false},  // only "/" separates folders here
      {"", "claude", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_visual(c.value, c.agent), c.want) << c.value << " for " << c.agent;
}

TEST(DotenvAssignment, TrimsTheKeyAndTheValueAndTakesOffOnePairOfQuotes) {
  using KV = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    // An empty optional means the line assigns nothing, which differs from an assignment with an
    // empty value such as "VISUAL=".
    KV want;
  };
  // The first "=" divides the line, so "A=b=c" gives "A" and "b=c". Quotes come off only as a
  // matching pair: a lone quote and a mixed pair stay in the value. The export prefix needs a
  // space after it; with a tab it remains part of the key.
  const Case cases[] = {
      {"VISUAL=qlr", KV({"VISUAL", "qlr"})},
      {"  export VISUAL = \"qlr --source codex\"  \r\n", KV({"VISUAL", "qlr --source codex"})},
      {"export   VISUAL='qlr'\n", KV({"VISUAL", "qlr"})},
      {"VISUAL=\"\"", KV({"VISUAL", ""})},
      {"VISUAL=\"", KV({"VISUAL", "\""})},
      {"VISUAL=\"qlr'", KV({"VISUAL", "\"qlr'"})},
      {"VISUAL= 'a b' ", KV({"VISUAL", "a b"})},
      {"A=b=c", KV({"A", "b=c"})},
      {"visual=x", KV({"visual", "x"})},
      {"export\tVISUAL=x", KV({"export\tVISUAL", "x"})},
      {"=x", KV({"", "x"})},
      {"VISUAL=", KV({"VISUAL", ""})},
      {"# VISUAL=x", std::nullopt},
      {"   # VISUAL=x", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"JUST TEXT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dotenv_assignment(c.line), c.want) << c.line;
}

TEST(DisplayPath, ShortensPathsInsideTheHomeFolder) {
  EXPECT_EQ(display_path("/home/u", "/home/u/.zshrc"), "~/.zshrc");
  // A trailing slash on the home folder must not change the result.
  EXPECT_EQ(display_path("/home/u/", "/home/u/.claude/settings.json"), "~/.claude/settings.json");
  // "/home/u" is a textual prefix of "/home/user", so the match has to end at a folder boundary.
  EXPECT_EQ(display_path("/home/u", "/home/user/.zshrc"), "/home/user/.zshrc");
  EXPECT_EQ(display_path("/home/u", "/etc/zshrc"), "/etc/zshrc");
  // The byte FF is never valid UTF-8 and comes out as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(display_path("/home/u", "/home/u/bad\xFF"), "~/bad\xEF\xBF\xBD");
}

TEST(HomeFolder, AFailureIsAnsweredAndTheNextCallAsksAgain) {
  RecordingApp app;
  app.home_failure = "no home here";
  auto installed = install_visual(app);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().to_json().dump(), R"({"code":"VISUAL_INSTALL_FAILED","params":{"detail":"no home here"}})");
  auto removed = uninstall_visual(app);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().to_json().dump(), R"({"code":"VISUAL_UNINSTALL_FAILED","params":{"detail":"no home here"}})");
  // The status calls have no error to give: without a home folder they answer as if nothing were
  // configured.
  EXPECT_EQ(shell::Json(visual_status(app)).dump(), R"({"state":"not_configured","paths":[]})");
  EXPECT_EQ(shell::Json(agent_editor_status(app)).dump(), "[]");
  // Both calls run before the loop body starts, as the list is built first.
  for (auto r : {agent_editor_enable(app), agent_editor_disable(app)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_json().dump(), R"({"code":"AGENT_EDITOR_FAILED","params":{"detail":"no home here"}})");
  }

  // Nothing is remembered: once the folder is there, the same handle finds it.
  TempFolder tmp;
  // `home_failure` is left as it was, so the calls below rely on the folder set here taking
  // precedence over it.
  app.home = tmp.path();
  ASSERT_TRUE(install_visual(app).ok());
  EXPECT_EQ(shell::Json(visual_status(app)).dump(), R"({"state":"configured","paths":["~/.zshrc"]})");
  auto enable = agent_editor_enable(app);
  ASSERT_FALSE(enable.ok());
  // The code is the same as without a home folder; only the detail shows that the call now gets
  // past the folder lookup and stops at the missing tool.
  EXPECT_EQ(enable.error().to_json().dump(), R"({"code":"AGENT_EDITOR_FAILED","params":{"detail":"no bundled qlr"}})");
}

}  // namespace
