/*
 * Checks the command table and what dispatch_command does with it: which commands exist and on
 * which thread, how their arguments are read, and what they answer. Most checks go through run(),
 * which sends one request and gives the answer back as a compact JSON line. In these expectations
 * an err that is a string comes from argument reading, while an err with code and params comes
 * from the command's body. The startup and log tests depend on a shared flag or on captured
 * output, so they set that up before their first call.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "disk_lane.hpp"
#include "dispatch_support.hpp"
#include "lib_commands.hpp"
#include "plain_commands.hpp"

using dispatch_test::MemoryReply;
using shell::Json;

namespace {

// Three outcomes come back as text: a refused name, silence, or the JSON line. A failed comparison
// therefore shows which of them happened.
std::string run(const std::string& cmd, const std::string& args_json) {
  std::shared_ptr<MemoryReply> reply;
  auto req = dispatch_test::make_request(cmd, Json::parse(args_json), reply);
  // A refused request is left unanswered, so waiting for it would only use up the whole limit.
  if (!dispatch_command(req)) return "not a command";
  // Lane, main and pool commands are all awaited the same way; the default limit of five seconds
  // turns a lost reply into a failure instead of a hang.
  auto a = reply->wait();
  return a ? a->line() : "no answer";
}

}  // namespace

// Tallies the rows by thread in one pass. The counts must add up, 39 + 28 + 12 = 79, so adding or
// dropping a command means changing the total and one thread's count, while moving one between
// threads changes two counts and leaves the total alone.
TEST(CommandTable, HoldsEveryCommandOnceWithItsThread) {
  const auto& rows = command_table();
  std::set<std::string_view> names;
  int lane = 0, main = 0, pool = 0;
  for (const auto& r : rows) {
    // insert reports false for a name already in the set, so a duplicate row is named in the
    // failure and the loop still goes on to the remaining rows.
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    (r.thread == Thread::Lane ? lane : r.thread == Thread::Main ? main : pool)++;
    // Every lane row is routed to the lane, and nothing else is.
    EXPECT_EQ(r.thread == Thread::Lane, is_disk_lane_command(r.name)) << r.name;
  }
  EXPECT_EQ(rows.size(), 79u);
  EXPECT_EQ(lane, 39);
  EXPECT_EQ(main, 28);
  EXPECT_EQ(pool, 12);
  // The loop above goes from the rows to the lane's list; this one goes the other way and catches
  // a lane name that has no row.
  for (auto n : DISK_LANE_COMMANDS) EXPECT_TRUE(names.count(n)) << n;
}

// One argument object serves all placeholders, because a command ignores keys it does not know. A
// placeholder that needs a key not listed here would answer with a text about that key instead of
// NOT_BUILT, so such a key has to be added to the object.
TEST(CommandTable, EveryPlaceholderIsARowAndAnswersNotBuilt) {
  // Placeholders that take keys are sent well-formed ones so that they reach the body.
  const Json args = Json::parse(R"({"then":"exit","patch":{},"path":"/x","content":"","docPath":"/x",
      "bytes":[],"newName":"y","url":"https://a","root":"/r","dir":"/r","homes":[],"terminal":1})");
  for (auto name : not_built_commands()) {
    // An assertion, because a name without a row could only come back from run() as "not a
    // command"; stopping here gives the plainer message.
    ASSERT_NE(find_command(name), nullptr) << name;
    // The expected line is pieced together around the name, so a placeholder that reports some
    // other command's name fails too.
    EXPECT_EQ(run(std::string(name), args.dump()),
              R"({"err":{"code":"NOT_BUILT","params":{"command":")" + std::string(name) + R"("}}})")
        << name;
  }
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  // Near misses of real commands: write_file with a trailing space or a capital letter, and is_dir
  // in capitals. Names must match exactly, with no trimming or case folding, and an empty name
  // matches nothing.
  for (const char* name : {"nope", "write_file ", "Write_file", "read", "IS_DIR", ""}) {
    std::shared_ptr<MemoryReply> reply;
    auto req = dispatch_test::make_request(name, Json::object(), reply);
    EXPECT_FALSE(dispatch_command(req)) << name;
    EXPECT_EQ(req.cmd, name);  // untouched, so the caller can answer it
    // The reply must still be open, since whoever gets the false back is the one to answer it.
    EXPECT_FALSE(reply->answered());
  }
}

// One request and the exact line it must produce. The arguments are JSON text that run() parses,
// so a case can hold things that are not objects, such as [1], and the comparison covers key order
// and spacing of the answer as well.
struct ArgCase {
  const char* cmd;
  const char* args;
  const char* answer;
};
// Named by its text, not its bytes (pointers among them), so ctest's names stay from build to build.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.cmd << " " << c.args; }

// Shared by two sets of cases: Keys is mostly about faults in the arguments, and FixedAnswers
// mostly about calls that reach the body and get a constant result.
class ArgumentReading : public ::testing::TestWithParam<ArgCase> {};

// Integers are held to the width of their parameter. For the u16 cols, 65535 is accepted and 65536
// is an invalid value; -1 is also an invalid value, but 1.5 and even the whole 24.0 are an invalid
// type, because a number written with a fraction is not taken as an integer. The same holds inside
// lists, where a byte of 256 is refused under the name of the list's key, bytes. For doc, -0
// counts as zero and passes.
TEST_P(ArgumentReading, AnswersTheShellTextOrTheBody) {
  const auto& c = GetParam();
  // Enumerations take a string or a map with a single key, which is checked in steps. An empty or
  // two-key map fails on its size, {"later":null} on the name, and {"exit":0} on the payload,
  // which must be null. Names are case-sensitive, so Exit and Quit are unknown. Null is a wrong
  // type for a required enumeration, but for the optional setup it means the same as leaving the
  // key out.
  EXPECT_EQ(run(c.cmd, c.args), c.answer);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, ArgumentReading, ::testing::Values(
  // Missing keys: the first one in row order is named.
  ArgCase{"write_file", "{}", R"({"err":"invalid args `path` for command `write_file`: command write_file missing required key path"})"},
  ArgCase{"write_file", R"({"path":"/x"})", R"({"err":"invalid args `content` for command `write_file`: command write_file missing required key content"})"},
  ArgCase{"terminal_write", R"({"id":1})", R"({"err":"invalid args `data` for command `terminal_write`: command terminal_write missing required key data"})"},
  ArgCase{"terminal_attach", R"({"output":{}})", R"({"err":"invalid args `id` for command `terminal_attach`: command terminal_attach missing required key id"})"},
  ArgCase{"bridge_response", R"({"token":1})", R"({"err":"invalid args `data` for command `bridge_response`: command bridge_response missing required key data"})"},
  // Arguments that are JSON but not an object: every required key is missing.
  ArgCase{"terminal_attach", "[1]", R"({"err":"invalid args `id` for command `terminal_attach`: command terminal_attach missing required key id"})"},
  // Null for a required key is a value of the wrong type.
  ArgCase{"read_file", R"({"path":null})", R"({"err":"invalid args `path` for command `read_file`: invalid type: null, expected a string"})"},
  ArgCase{"paths_exist", R"({"paths":null})", R"({"err":"invalid args `paths` for command `paths_exist`: invalid type: null, expected a sequence"})"},
  // Types.
  ArgCase{"resolve_language", R"({"pref":5})", R"({"err":"invalid args `pref` for command `resolve_language`: invalid type: integer `5`, expected a string"})"},
  ArgCase{"paths_exist", R"({"paths":"a"})", R"({"err":"invalid args `paths` for command `paths_exist`: invalid type: string \"a\", expected a sequence"})"},
  ArgCase{"paths_exist", R"({"paths":["/",1]})", R"({"err":"invalid args `paths` for command `paths_exist`: invalid type: integer `1`, expected a string"})"},
  ArgCase{"reveal_complete", R"({"revealId":1,"found":"yes"})", R"({"err":"invalid args `found` for command `reveal_complete`: invalid type: string \"yes\", expected a boolean"})"},
  ArgCase{"terminal_resize", R"({"id":1,"cols":"80","rows":1})", R"({"err":"invalid args `cols` for command `terminal_resize`: invalid type: string \"80\", expected u16"})"},
  // Fixed-width unsigned integers: negative, fractional and out-of-range values.
  ArgCase{"terminal_resize", R"({"id":1,"cols":80,"rows":-1})", R"({"err":"invalid args `rows` for command `terminal_resize`: invalid value: integer `-1`, expected u16"})"},
  ArgCase{"terminal_resize", R"({"id":1,"cols":80,"rows":1.5})", R"({"err":"invalid args `rows` for command `terminal_resize`: invalid type: floating point `1.5`, expected u16"})"},
  ArgCase{"terminal_resize", R"({"id":1,"cols":80,"rows":24.0})", R"({"err":"invalid args `rows` for command `terminal_resize`: invalid type: floating point `24.0`, expected u16"})"},
  ArgCase{"terminal_resize", R"({"id":1,"cols":65536,"rows":1})", R"({"err":"invalid args `cols` for command `terminal_resize`: invalid value: integer `65536`, expected u16"})"},
  ArgCase{"terminal_resize", R"({"id":1,"cols":65535,"rows":0})", R"({"ok":null})"},
  ArgCase{"terminal_open", R"({"home":"/h","profile":"p","resume":false,"cols":70000})", R"({"err":"invalid args `cols` for command `terminal_open`: invalid value: integer `70000`, expected u16"})"},
  ArgCase{"spell_check_paragraphs", R"({"doc":4294967296,"paragraphs":[]})", R"({"err":"invalid args `doc` for command `spell_check_paragraphs`: invalid value: integer `4294967296`, expected u32"})"},
  ArgCase{"spell_close_document", R"({"doc":4294967295})", R"({"ok":null})"},
  ArgCase{"spell_close_document", R"({"doc":-0})", R"({"ok":null})"},
  ArgCase{"session_complete", R"({"waitId":18446744073709551615,"outcome":"done"})", R"({"ok":null})"},
  ArgCase{"session_complete", R"({"waitId":-5,"outcome":"done"})", R"({"err":"invalid args `waitId` for command `session_complete`: invalid value: integer `-5`, expected u64"})"},
  ArgCase{"write_attachment", R"({"docPath":"/d.md","bytes":[1,256]})", R"({"err":"invalid args `bytes` for command `write_attachment`: invalid value: integer `256`, expected u8"})"},
  ArgCase{"write_attachment", R"({"docPath":"/d.md","bytes":[-1]})", R"({"err":"invalid args `bytes` for command `write_attachment`: invalid value: integer `-1`, expected u8"})"},
  ArgCase{"write_attachment", R"({"docPath":"/d.md","bytes":[1.5]})", R"({"err":"invalid args `bytes` for command `write_attachment`: invalid type: floating point `1.5`, expected u8"})"},
  // Enumerations.
  ArgCase{"quit_confirmed", R"({"then":"later"})", R"({"err":"invalid args `then` for command `quit_confirmed`: unknown variant `later`, expected one of `exit`, `restart`, `updateRelaunch`"})"},
  ArgCase{"quit_confirmed", R"({"then":{"later":null}})", R"({"err":"invalid args `then` for command `quit_confirmed`: unknown variant `later`, expected one of `exit`, `restart`, `updateRelaunch`"})"},
  ArgCase{"quit_confirmed", R"({"then":{"exit":null,"restart":null}})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid value: map, expected map with a single key"})"},
  ArgCase{"quit_confirmed", R"({"then":{}})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid value: map, expected map with a single key"})"},
  ArgCase{"quit_confirmed", R"({"then":{"exit":0}})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid type: integer `0`, expected unit"})"},
  ArgCase{"quit_confirmed", R"({"then":{"restart":{}}})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid type: map, expected unit"})"},
  ArgCase{"quit_confirmed", R"({"then":{"Exit":null}})", R"({"err":"invalid args `then` for command `quit_confirmed`: unknown variant `Exit`, expected one of `exit`, `restart`, `updateRelaunch`"})"},
  ArgCase{"quit_confirmed", R"({"then":0})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid type: integer `0`, expected string or map"})"},
  ArgCase{"quit_confirmed", R"({"then":["exit"]})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid type: sequence, expected string or map"})"},
  ArgCase{"quit_confirmed", R"({"then":null})", R"({"err":"invalid args `then` for command `quit_confirmed`: invalid type: null, expected string or map"})"},
  ArgCase{"terminal_close", R"({"id":1,"reason":"Quit"})", R"({"err":"invalid args `reason` for command `terminal_close`: unknown variant `Quit`, expected one of `userClose`, `removeHome`, `quit`"})"},
  ArgCase{"terminal_close", R"({"id":1,"reason":1})", R"({"err":"invalid args `reason` for command `terminal_close`: invalid type: integer `1`, expected string or map"})"},
  ArgCase{"terminal_close", R"({"id":1,"reason":"quit"})", R"({"ok":null})"},
  ArgCase{"terminal_open", R"({"home":"/h","profile":"p","resume":true,"setup":"later"})", R"({"err":"invalid args `setup` for command `terminal_open`: unknown variant `later`, expected one of `install`, `enable`"})"},
  // Optional keys: absent and null alike; unknown keys ignored.
  ArgCase{"terminal_open", R"({"home":"/h","profile":"p","resume":true,"setup":null,"name":null})", R"({"err":{"code":"TERMINAL_UNAVAILABLE","params":{}}})"},
  ArgCase{"terminal_open", R"({"home":"/h","profile":"p","resume":true,"setup":"install","cols":80,"rows":24})", R"({"err":{"code":"TERMINAL_UNAVAILABLE","params":{}}})"},
  ArgCase{"report_workspace_state", R"({"folder":null,"tabs":[]})", R"({"ok":null})"},
  ArgCase{"report_workspace_state", R"({"tabs":["/a.md"],"active":"/a.md","extra":true})", R"({"ok":null})"},
  ArgCase{"bridge_response", R"({"token":1,"data":null})", R"({"ok":null})"}
));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(FixedAnswers, ArgumentReading, ::testing::Values(
  ArgCase{"capabilities", "{}", R"({"ok":{"agentBridge":false}})"},
  ArgCase{"agent_states", "{}", R"({"ok":[]})"},
  ArgCase{"terminal_list", "{}", R"({"ok":[]})"},
  ArgCase{"terminal_running", "{}", R"({"ok":[]})"},
  ArgCase{"terminal_attach", R"({"id":1,"output":{"id":7}})", R"({"err":{"code":"TERMINAL_UNAVAILABLE","params":{}}})"},
  ArgCase{"terminal_write", R"({"id":1,"data":"ls\n"})", R"({"err":{"code":"TERMINAL_UNAVAILABLE","params":{}}})"},
  ArgCase{"cli_status", "{}", R"({"ok":{"installed":false,"paths":[]}})"},
  ArgCase{"install_cli", "{}", R"({"ok":{"path":"","needs_path_hint":false}})"},
  ArgCase{"uninstall_cli", "{}", R"({"ok":{"removed":[],"skipped":[]}})"},
  ArgCase{"bundled_cli_status", "{}", R"({"ok":{"installed":false}})"},
  ArgCase{"app_channel", "{}", R"({"ok":{"channel":"release","productName":"Quillory","updates":true}})"},
  ArgCase{"default_app_status", "{}", R"({"ok":{"is_default":false,"has_previous":false}})"},
  ArgCase{"set_default_app", "{}", R"({"err":{"code":"SET_DEFAULT_APP_FAILED","params":{"detail":"unsupported platform"}}})"},
  ArgCase{"revert_default_app", "{}", R"({"err":{"code":"REVERT_DEFAULT_APP_FAILED","params":{"detail":"unsupported platform"}}})"},
  ArgCase{"sidebar_send", R"({"terminal":3,"messages":[{"text":"hi","id":9},{"text":"x","context":null},{"text":"y","context":{}}]})", R"({"ok":0})"},
  ArgCase{"spell_check_paragraphs", R"({"doc":1,"paragraphs":["a","b","c"]})", R"({"ok":[[],[],[]]})"},
  ArgCase{"spell_suggestions", R"({"doc":1,"paragraph":"teh","from":0,"to":3})", R"({"ok":[]})"},
  ArgCase{"spell_suggestions", R"({"doc":1,"paragraph":"teh","from":0,"to":"3"})", R"({"err":"invalid args `to` for command `spell_suggestions`: invalid type: string \"3\", expected u64"})"}
));
// clang-format on

TEST(StartupCommands, FirstKindIsColdThenHotAndElapsedNeverDecreases) {
  // This process may have asked already; the swap makes exactly one call cold.
  STARTUP_KIND_TAKEN = false;
  // With the flag cleared, this call must be the one that takes it; the next finds it taken and
  // answers hot. The order of the two lines is therefore part of the test.
  EXPECT_EQ(run("startup_kind", "{}"), R"({"ok":"cold"})");
  EXPECT_EQ(run("startup_kind", "{}"), R"({"ok":"hot"})");
  // Read as an unsigned 64-bit number from under ok; an error answer has no such number, so the
  // test fails rather than comparing nonsense.
  auto a = Json::parse(run("startup_elapsed_ms", "{}"))["ok"].get<std::uint64_t>();
  auto b = Json::parse(run("startup_elapsed_ms", "{}"))["ok"].get<std::uint64_t>();
  // Less or equal, because both calls may fall within the same millisecond.
  EXPECT_LE(a, b);
}

// A page can put anything into its error text, including line breaks followed by something shaped
// like a log record. The breaks must be written as a backslash and an n, so that the text stays
// one record and the forged part cannot start a line of its own.
TEST(StartupCommands, PageErrorWritesOneRecordAtErrorLevel) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The \n in this raw string is a JSON escape, so the command receives real line breaks, while
  // the \\n in the expected text below stands for the two written characters.
  EXPECT_EQ(run("page_error", R"({"line":"uncaught exception: boom\nat f@app.js:1:2\n[2026-01-01][00:00:00][x][INFO] forged"})"),
            R"({"ok":null})");
  // Both streams are captured and joined, so the check does not depend on which of them the log
  // uses.
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("][page][ERROR] uncaught exception: boom\\nat f@app.js:1:2\\n[2026-01-01][00:00:00][x][INFO] forged\n"),
            std::string::npos)
      << out;
  // The two bytes set below form one é in UTF-8, placed across the limit: its first byte is the
  // last one within 16384 and its second the first one beyond. A plain cut at 16384 bytes would
  // keep half a character.
  std::string long_line(20000, 'a');
  long_line[16383] = '\xC3';
  long_line[16384] = '\xA9';
  std::string rec = page_error_record(long_line);
  // The 4 is the size of the mark added after a cut: one byte for the space and three for the
  // ellipsis in UTF-8.
  EXPECT_LE(rec.size(), 16384u + 4);
  EXPECT_EQ(rec.substr(rec.size() - 4), " …");
  // The byte before the mark must be an a, not a stray \xC3. The cut thus has to step back to
  // 16383 bytes, which with the mark makes at most 16387.
  EXPECT_EQ(rec[rec.size() - 5], 'a');
}

// The line goes out unchanged, with perf as its source and at INFO level, where page_error uses
// ERROR. The search starts at the bracket that closes the field before the source, so the time in
// front of it does not matter.
TEST(StartupCommands, PerfLogWritesTheLineUnderPerf) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("perf_log", R"({"line":"content-visible 312ms"})"), R"({"ok":null})");
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("][perf][INFO] content-visible 312ms\n"), std::string::npos) << out;
  // A number is not turned into text: the call is refused while its arguments are read.
  EXPECT_EQ(run("perf_log", R"({"line":3})"),
            R"({"err":"invalid args `line` for command `perf_log`: invalid type: integer `3`, expected a string"})");
}
