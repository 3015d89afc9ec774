// The agent configuration commands through the headless program, with HOME in a temporary
// folder: the managed block in the shell start-up files, the agents' own editor settings, and the
// agent profiles, as the page receives them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>

#include "invoke_process.hpp"
#include "case_names.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Runs the headless program as a child process against a throwaway home folder and compares its
// JSON answers, and the files it leaves, with exact expected text. A test seeds a Home first, then
// starts InvokeProcess on its root, sends commands one after the other and ends with finish(),
// which must answer 0. Files are read back directly from disk, and snapshots taken around a call
// show whether anything was rewritten, even with equal content. Three parameterized tables cover
// the install targets, the status of each agent's editor setting and its removal; their rows share
// the block texts defined here.
const std::string BLOCK =
    "# >>> Quillory VISUAL >>>\n"
    "export VISUAL=\"qlr --wait --source claude\"\n"
    "export EDITOR=\"qlr --wait --source claude\"\n"
    "# <<< Quillory VISUAL <<<\n";
// The block without its EDITOR line, expected where the start-up file exports EDITOR outside the
// block, so that the user's choice is not overridden.
const std::string BLOCK3 =
    "# >>> Quillory VISUAL >>>\n"
    "export VISUAL=\"qlr --wait --source claude\"\n"
    "# <<< Quillory VISUAL <<<\n";
// A begin marker with no end marker, used to build files whose block was never closed.
const std::string BEGIN = "# >>> Quillory VISUAL >>>\n";

// A temporary root whose home/ the program is pointed at.
struct Home {
  // The root is made canonical because expected error texts contain absolute paths; a link in the
  // temporary path would make them differ. Some tests create links directly in home, so
  // make_folders has to have made that folder by the end of this constructor.
  Home() : root(fs::canonical(tmp.path())), home(root / "home") { invoke_test::make_folders(root); }
  // Takes a path relative to home and makes missing parent folders first, so ".codex/.env" also
  // creates .codex, which the program then sees as an agent folder.
  void put(const std::string& rel, std::string_view text) const {
    fs::create_directories((home / rel).parent_path());
    write_text(home / rel, text);
  }
  std::string get(const std::string& rel) const { return read_text(home / rel); }
  // Members are initialised in the order of declaration: root is computed from tmp and home from
  // root, so these three lines must keep their order.
  TempFolder tmp;
  fs::path root;
  fs::path home;
};

// Every entry below the home folder: its content (a link: "-> target"), with its inode and
// modification time, so that an unchanged file is seen as not written at all.
std::map<std::string, std::string> snapshot(const fs::path& home) {
  // Directory iteration has no defined order; the map sorts by relative path, which lets two
  // snapshots be compared with ==. The home folder itself is not an entry.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    // lstat describes a link itself, so replacing a link by a regular file changes the recorded
    // inode even if the text read through it is the same.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The link test must come first, because is_directory() follows links and would report a link
    // to a folder as "dir".
    std::string what = e.is_symlink()      ? "-> " + fs::read_symlink(e.path()).string()
                       : e.is_directory() ? "dir"
                                          : read_text(e.path());
    // A save by rename changes the inode and a write in place changes the modification time, so
    // both are recorded. Nanoseconds matter since two commands of one test usually run within the
    // same second.
    out[fs::relative(e.path(), home).string()] = what + " @" + std::to_string(st.st_ino) + ":" +
                                                 std::to_string(st.st_mtim.tv_sec) + "." +
                                                 std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// Lists one level, folders and dot files included. Sorting makes the result comparable with a
// fixed list, so a leftover temporary file shows up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The answer line without its id.
std::string outcome(const Json& line) {
  Json j = line;
  // Ids count up with the calls to one process, so dropping the id keeps an expected string valid
  // wherever the call stands in a test.
  j.erase("id");
  return j.dump();
}

// With no bash file present, install creates .zshrc and no bash file. The status is asked before
// and after in the same process, so its answer has to follow the change on disk.
TEST(VisualInvoke, InstallIntoAnEmptyHomeWritesOnlyZshrc) {
  Home h;
  invoke_test::InvokeProcess p(h.root);
  EXPECT_EQ(outcome(p.call("visual_status")), R"({"ok":{"state":"not_configured","paths":[]}})");
  EXPECT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(names_in(h.home), std::vector<std::string>{".zshrc"});  // no temporary file left
  // A created file starts directly with the begin marker; no blank line is put in front.
  EXPECT_EQ(h.get(".zshrc"), BLOCK);
  EXPECT_EQ(outcome(p.call("visual_status")), R"({"ok":{"state":"configured","paths":["~/.zshrc"]}})");
  EXPECT_EQ(p.finish(), 0);
}

// One row of the install table: the home folder before the command and the complete home folder
// after it.
struct TargetCase {
  const char* what;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;  // every file of the home folder afterwards
};
// GoogleTest finds this overload through the namespace of the parameter type and prints the row's
// name in a failure instead of the raw bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.what; }

class InstallTargets : public ::testing::TestWithParam<TargetCase> {};

// The result map is built from the folder listing and not from the expected names, so a file that
// should not have been created fails the comparison just as a wrong text does.
TEST_P(InstallTargets, WriteTheBlockIntoZshrcAndOneBashFile) {
  const auto& c = GetParam();
  Home h;
  for (const auto& [name, text] : c.before) h.put(name, text);
  invoke_test::InvokeProcess p(h.root);
  EXPECT_EQ(outcome(p.call("install_visual")), R"({"ok":null})") << c.what;
  EXPECT_EQ(p.finish(), 0);
  std::map<std::string, std::string> after;
  // Each name is read as a file, so the rows of this table may only lead to regular files directly
  // in home.
  for (const auto& name : names_in(h.home)) after[name] = h.get(name);
  EXPECT_EQ(after, c.after) << c.what;
}

// Both markers carry blanks and CR, and the end marker is indented by a tab. They must still be
// recognised, and the whole span, including its own "vi" value, is replaced by the clean block.
const std::string DIRTY_BLOCK = "# >>> Quillory VISUAL >>>  \r\nexport VISUAL=vi\r\n\t# <<< Quillory VISUAL <<< \r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, InstallTargets, ::testing::Values(
  TargetCase{"bashrc is the second target when there is no bash_profile",
             {{".bashrc", "alias ll='ls -l'"}},
             {{".zshrc", BLOCK}, {".bashrc", "alias ll='ls -l'\n" + BLOCK}}},
  TargetCase{"bash_profile wins over bashrc",
             {{".bash_profile", "# login\n"}, {".bashrc", "# rc\n"}},
             {{".zshrc", BLOCK}, {".bash_profile", "# login\n" + BLOCK}, {".bashrc", "# rc\n"}}},
  TargetCase{"an EDITOR export of the user's own leaves out the EDITOR line",
             {{".zshrc", "export EDITOR=vim\n"}},
             {{".zshrc", "export EDITOR=vim\n" + BLOCK3}}},
  TargetCase{"an EDITOR export inside the block only is the block's own",
             {{".zshrc", "a\n" + BLOCK + "b\n"}},
             {{".zshrc", "a\n" + BLOCK + "b\n"}}},
  TargetCase{"a block with trailing blanks and CR is replaced in place by a clean one",
             {{".zshrc", "a\n" + DIRTY_BLOCK + "b\n"}},
             {{".zshrc", "a\n" + BLOCK + "b\n"}}},
  TargetCase{"a block of the user's shape loses its EDITOR line once the user exports EDITOR",
             {{".zshrc", BLOCK + "export EDITOR=nano\n"}},
             {{".zshrc", BLOCK3 + "export EDITOR=nano\n"}}},
  TargetCase{"an unclosed begin marker is followed by a complete block",
             {{".zshrc", BEGIN + "alias ll='ls -l'\n"}},
             {{".zshrc", BEGIN + "alias ll='ls -l'\n" + BLOCK}}},
  TargetCase{"an empty file gets the block alone",
             {{".zshrc", ""}},
             {{".zshrc", BLOCK}}}
), name_by_what);
// clang-format on

TEST(VisualInvoke, AFileThatCannotBeReadAsTextFailsTheInstallAndIsLeftAlone) {
  struct Case {
    std::map<std::string, std::string> before;
    // Makes .zshrc a folder, which the `before` map of names and texts cannot express.
    bool zshrc_folder;
    const char* err;
    // Checked entry by entry, so it needs to name just the regular files whose text matters.
    std::map<std::string, std::string> after;
    // The answer of an uninstall sent after the failed install. It reveals what was written before
    // the failure: "[]" when .zshrc failed first, ["~/.zshrc"] when the failure came at .bashrc.
    const char* uninstalled;
  };
  // The rows depend on the order of the targets, .zshrc before the bash file. A bad .zshrc leaves
  // .bashrc at "x\n", while a bad .bashrc is met when .zshrc already holds the block. A lone \xE9
  // before a line feed and a \xFF are both invalid UTF-8.
  const Case cases[] = {
      {{{".zshrc", "caf\xE9\n"}, {".bashrc", "x\n"}}, false,
       R"({"err":{"code":"VISUAL_INSTALL_FAILED","params":{"detail":"~/.zshrc: stream did not contain valid UTF-8"}}})",
       {{".zshrc", "caf\xE9\n"}, {".bashrc", "x\n"}}, "[]"},
      // Files already written stay written.
      {{{".bashrc", "\xFF"}}, false,
       R"({"err":{"code":"VISUAL_INSTALL_FAILED","params":{"detail":"~/.bashrc: stream did not contain valid UTF-8"}}})",
       {{".zshrc", BLOCK}, {".bashrc", "\xFF"}}, R"(["~/.zshrc"])"},
      {{{".bashrc", "x\n"}}, true,
       R"x({"err":{"code":"VISUAL_INSTALL_FAILED","params":{"detail":"~/.zshrc: Is a directory (os error 21)"}}})x",
       {{".bashrc", "x\n"}}, "[]"},
  };
  for (const auto& c : cases) {
    Home h;
    for (const auto& [name, text] : c.before) h.put(name, text);
    if (c.zshrc_folder) fs::create_directories(h.home / ".zshrc");
    invoke_test::InvokeProcess p(h.root);
    EXPECT_EQ(outcome(p.call("install_visual")), c.err);
    for (const auto& [name, text] : c.after) EXPECT_EQ(h.get(name), text) << name;
    if (c.zshrc_folder) {
      EXPECT_TRUE(fs::is_directory(h.home / ".zshrc"));
    }
    // Uninstall and status pass over it.
    EXPECT_EQ(p.call("uninstall_visual")["ok"].dump(), c.uninstalled);
    // This holds in the second row too, because the uninstall just above took the block out of
    // .zshrc again.
    EXPECT_EQ(p.call("visual_status")["ok"]["state"], "not_configured");
    EXPECT_EQ(p.finish(), 0);
  }
}

// Includes a .bashrc so that both targets, the created .zshrc and the extended bash file, are
// covered by the comparison.
TEST(VisualInvoke, ASecondInstallWritesNothing) {
  Home h;
  h.put(".bashrc", "x\n");
  invoke_test::InvokeProcess p(h.root);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  const auto first = snapshot(h.home);
  ::usleep(20000);
  // The 20 ms pause before this call gives a rewrite a visibly later modification time; without
  // it, a coarse file clock could give both writes the same stamp.
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(snapshot(h.home), first);  // same inode, same modification time
  EXPECT_EQ(p.finish(), 0);
}

TEST(VisualInvoke, UninstallCutsTheFirstBlockOfEachFileAndAnswersTheirPaths) {
  Home h;
  // The missing final line feed is deliberate: if install touched this file, a line feed and a
  // block would appear in it.
  h.put(".bashrc", "alias ll='ls -l'");
  // Two complete blocks with a user's line between them. The first already has the wanted text, so
  // install adds no third one.
  h.put(".bash_profile", "# login\n" + BLOCK + "export PATH=~/bin:$PATH\n" + BLOCK);
  invoke_test::InvokeProcess p(h.root);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":["~/.zshrc","~/.bash_profile"]})");
  // The created file stays, empty; only the first of two blocks goes.
  EXPECT_TRUE(fs::is_regular_file(h.home / ".zshrc"));
  // The file held nothing but the block, so cutting it leaves zero bytes; uninstall does not
  // delete the file it once created.
  EXPECT_EQ(h.get(".zshrc"), "");
  // The cut runs from the first begin marker through the line feed of its end marker, which joins
  // the login line directly to the PATH line. The second block stays and keeps the status at
  // "configured".
  EXPECT_EQ(h.get(".bash_profile"), "# login\nexport PATH=~/bin:$PATH\n" + BLOCK);
  EXPECT_EQ(h.get(".bashrc"), "alias ll='ls -l'");  // never a target: bash_profile is there
  EXPECT_EQ(outcome(p.call("visual_status")), R"({"ok":{"state":"configured","paths":["~/.bash_profile"]}})");
  // The answer lists files that were changed, not files that were looked at: .zshrc has no block
  // any more and drops out of the list.
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":["~/.bash_profile"]})");
  EXPECT_EQ(h.get(".bash_profile"), "# login\nexport PATH=~/bin:$PATH\n");
  // With no block left anywhere, a further uninstall is a success with an empty list and must not
  // rewrite a file.
  const auto clean = snapshot(h.home);
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":[]})");
  EXPECT_EQ(snapshot(h.home), clean);
  EXPECT_EQ(outcome(p.call("visual_status")), R"({"ok":{"state":"not_configured","paths":[]}})");
  EXPECT_EQ(p.finish(), 0);
}

// Install followed by uninstall is not an exact round trip. The block needs a line of its own, so
// the 16 bytes of the alias line get a line feed first; uninstall removes the block alone and
// leaves 17 bytes.
TEST(VisualInvoke, TheLineFeedThatInstallAddedStaysAfterUninstall) {
  Home h;
  h.put(".bashrc", "alias ll='ls -l'");
  invoke_test::InvokeProcess p(h.root);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":["~/.zshrc","~/.bashrc"]})");
  EXPECT_EQ(h.get(".bashrc"), "alias ll='ls -l'\n");
  EXPECT_EQ(p.finish(), 0);
}

TEST(VisualInvoke, AStrayBeginMarkerNeverTakesTheUsersLinesWithIt) {
  Home h;
  // The stray marker stands above the user's own alias and EDITOR lines. Since nothing closes it,
  // those lines count as the user's, and the appended block is therefore the one without EDITOR.
  const std::string mine = "export PATH=~/bin:$PATH\n" + BEGIN + "alias ll='ls -l'\nexport EDITOR=vim\n";
  h.put(".zshrc", mine);
  invoke_test::InvokeProcess p(h.root);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(h.get(".zshrc"), mine + BLOCK3);
  const auto once = snapshot(h.home);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  // The file now has two begin markers and one end marker. Pairing the first begin with that end
  // would swallow the alias and EDITOR lines; the unchanged snapshot shows that the complete block
  // at the end was recognised instead.
  EXPECT_EQ(snapshot(h.home), once);
  EXPECT_EQ(outcome(p.call("visual_status")), R"({"ok":{"state":"configured","paths":["~/.zshrc"]}})");
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":["~/.zshrc"]})");
  // Uninstall uses the same pairing, so everything above the appended block, stray marker
  // included, comes back byte for byte.
  EXPECT_EQ(h.get(".zshrc"), mine);
  EXPECT_EQ(p.finish(), 0);
}

TEST(VisualInvoke, ALinkedZshrcStaysALinkAndItsTargetIsWritten) {
  Home h;
  // The link made next holds a relative path, which is resolved against the folder of the link,
  // here home.
  h.put("dotfiles/zshrc", "setopt autocd\n");
  fs::create_symlink("dotfiles/zshrc", h.home / ".zshrc");
  // A link whose target does not exist yet: the target is created.
  fs::create_symlink("dotfiles/bashrc", h.home / ".bashrc");
  h.put(".bash_profile", "# login\n");
  invoke_test::InvokeProcess p(h.root);
  ASSERT_EQ(outcome(p.call("install_visual")), R"({"ok":null})");
  // Renaming a temporary file over the path would have replaced the link by a regular file, so the
  // save has to be made at the link's target.
  EXPECT_TRUE(fs::is_symlink(h.home / ".zshrc"));
  EXPECT_EQ(fs::read_symlink(h.home / ".zshrc"), "dotfiles/zshrc");
  EXPECT_EQ(h.get("dotfiles/zshrc"), "setopt autocd\n" + BLOCK);
  // .bash_profile exists and is the bash target, so the dangling .bashrc link is not followed and
  // no dotfiles/bashrc appears. The single name also shows that no temporary file stayed beside
  // the target.
  EXPECT_EQ(names_in(h.home / "dotfiles"), std::vector<std::string>{"zshrc"});
  // Answers name the start-up file as the shell knows it, not the file the link leads to.
  EXPECT_EQ(outcome(p.call("uninstall_visual")), R"({"ok":["~/.zshrc","~/.bash_profile"]})");
  EXPECT_TRUE(fs::is_symlink(h.home / ".zshrc"));
  EXPECT_EQ(h.get("dotfiles/zshrc"), "setopt autocd\n");
  EXPECT_EQ(p.finish(), 0);

  // With no bash_profile, the dangling bashrc link is no target: it does not exist.
  Home g;
  fs::create_symlink("nowhere", g.home / ".bashrc");
  // This link dangles as well, since only its folder is created below. .zshrc is a target whether
  // it exists or not, so its missing file is created through the link.
  fs::create_symlink("dotfiles/zshrc", g.home / ".zshrc");
  fs::create_directories(g.home / "dotfiles");
  invoke_test::InvokeProcess q(g.root);
  ASSERT_EQ(outcome(q.call("install_visual")), R"({"ok":null})");
  EXPECT_EQ(g.get("dotfiles/zshrc"), BLOCK);
  // A bash file is chosen only if it exists, and existence is judged through the link, so install
  // must not create "nowhere".
  EXPECT_FALSE(fs::exists(g.home / "nowhere"));
  EXPECT_EQ(q.finish(), 0);
}

TEST(VisualInvoke, AWriteFailureNamesTheFileAndTheSaveFailure) {
  Home h;
  h.put("blocker", "a regular file\n");
  // The link leads below a regular file, so the folder blocker/sub cannot be created and the save
  // fails before any text is written.
  fs::create_symlink(h.home / "blocker" / "sub" / ".zshrc", h.home / ".zshrc");
  h.put(".bashrc", "x\n");
  invoke_test::InvokeProcess p(h.root);
  // The detail has two layers: the prefix names the start-up file, the inner error names the
  // folder that could not be made. Building it as Json lets dump() escape the inner quotes the way
  // the program's answer does.
  Json want = {{"code", "VISUAL_INSTALL_FAILED"},
               {"params",
                {{"detail", "~/.zshrc: CmdError { code: \"CREATE_DIR_FAILED\", params: {\"detail\": \"Not a directory "
                            "(os error 20)\", \"path\": \"" +
                                (h.home / "blocker" / "sub").string() + "\"} }"}}}};
  EXPECT_EQ(p.call("install_visual")["err"].dump(), want.dump());
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(h.get(".bashrc"), "x\n");  // the command stopped at the file that failed
}

// A process whose files may not grow past `bytes`: writes beyond fail with EFBIG (the signal
// is ignored, and that is inherited).
class SmallFileLimit {
 public:
  explicit SmallFileLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default this signal ends the process at the first write past the limit. Ignored, the
    // write returns an error that the program can report.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again in the destructor.
    rlimit small{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Restores the limit and the signal handler of the test process. A child started in between
  // keeps the values it inherited.
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

TEST(VisualInvoke, UninstallAndDisableNameTheFileThatCouldNotBeWritten) {
  Home h;
  // The filler is what breaks the limit: after the block or the VISUAL line is cut, 200 characters
  // and a line feed remain, 201 bytes against a limit of 100.
  const std::string mine(200, '#');
  h.put(".zshrc", mine + "\n" + BLOCK);
  h.put(".codex/.env", mine + "\nVISUAL=qlr --source codex\n");
  // Held by pointer so that the process can be started inside the limited scope and used after it.
  std::unique_ptr<invoke_test::InvokeProcess> p;
  {
    // Must be alive while the child is started, and only then; later file work of the test itself
    // should not run under the limit.
    SmallFileLimit limit(100);
    p = std::make_unique<invoke_test::InvokeProcess>(h.root);
  }
  // Builds the expected error for a path relative to home: with "~/" in front in the prefix, as an
  // absolute path in the inner error.
  auto failure = [&](const char* code, const char* file) {
    return Json({{"code", code},
                 {"params",
                  {{"detail", std::string("~/") + file +
                                  ": CmdError { code: \"WRITE_FAILED\", params: {\"detail\": \"File too large (os "
                                  "error 27)\", \"path\": \"" +
                                  (h.home / file).string() + "\"} }"}}}})
        .dump();
  };
  EXPECT_EQ(p->call("uninstall_visual")["err"].dump(), failure("VISUAL_UNINSTALL_FAILED", ".zshrc"));
  EXPECT_EQ(p->call("agent_editor_disable")["err"].dump(), failure("AGENT_EDITOR_FAILED", ".codex/.env"));
  EXPECT_EQ(p->finish(), 0);
  // A failed save leaves the old file whole, neither cut off at 100 bytes nor emptied.
  EXPECT_EQ(h.get(".zshrc"), mine + "\n" + BLOCK);
  // The top level of home holds no partly written temporary file after the failures.
  EXPECT_EQ(names_in(h.home), (std::vector<std::string>{".codex", ".zshrc"}));
}

// ---- agent editor ----

const char* CLAUDE_OWN = R"({"env":{"VISUAL":"qlr --wait --source claude"}})";

// One row of the status table: the files to create and the state expected for each of the two
// agents.
struct EditorCase {
  const char* what;
  // A name ending in "/" creates an empty folder, which tells an agent folder without its settings
  // file from no folder at all.
  std::map<std::string, std::string> files;
  const char* claude;  // state of claude, then ":" and its reason, or just the state
  const char* codex;
};
void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.what; }

class AgentEditorStatus : public ::testing::TestWithParam<EditorCase> {};

// Expands the short form of the tables. "occupied:app_path" gives state "occupied" and reason
// "app_path"; "absent" has no colon, so the reason is null and substr(0, npos) keeps the whole
// word as the state.
Json status_entry(const char* id, const std::string& state_reason, const char* path) {
  auto colon = state_reason.find(':');
  Json reason = colon == std::string::npos ? Json() : Json(state_reason.substr(colon + 1));
  return {{"id", id}, {"state", state_reason.substr(0, colon)}, {"reason", reason}, {"path", path}};
}

// Claude comes before codex, and the two paths are reported even if the agent is absent, so a
// table row needs to give the states alone.
Json statuses(const char* claude, const char* codex) {
  return Json::array({status_entry("claude", claude, "~/.claude/settings.json"),
                      status_entry("codex", codex, "~/.codex/.env")});
}

TEST_P(AgentEditorStatus, ReadsEachAgentsOwnFile) {
  const auto& c = GetParam();
  Home h;
  for (const auto& [name, text] : c.files) {
    // Files and bare folders share one map; the trailing slash decides which of the two is made.
    if (name.back() == '/') fs::create_directories(h.home / name);
    else h.put(name, text);
  }
  invoke_test::InvokeProcess p(h.root);
  EXPECT_EQ(p.call("agent_editor_status")["ok"].dump(), statuses(c.claude, c.codex).dump()) << c.what;
  EXPECT_EQ(p.finish(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AgentEditorStatus, ::testing::Values(
  EditorCase{"no agent folders", {}, "absent", "absent"},
  EditorCase{"a folder without its file, shell free: no companion tool to point at", {{".claude/", ""}, {".codex/", ""}}, "occupied:app_path", "occupied:app_path"},
  EditorCase{"a file, not a folder, is absent", {{".codex", "x"}}, "absent", "absent"},
  EditorCase{"white space only is an empty object", {{".claude/settings.json", " \n\t\xC2\xA0"}}, "occupied:app_path", "absent"},
  EditorCase{"a JSON array", {{".claude/settings.json", "[]"}}, "occupied:unreadable", "absent"},
  EditorCase{"not JSON", {{".claude/settings.json", "{\"env\":"}}, "occupied:unreadable", "absent"},
  EditorCase{"a byte-order mark is not JSON", {{".claude/settings.json", std::string("\xEF\xBB\xBF") + CLAUDE_OWN}}, "occupied:unreadable", "absent"},
  EditorCase{"not UTF-8 counts as empty", {{".claude/settings.json", "{\"a\":\"\xFF\"}"}}, "occupied:app_path", "absent"},
  EditorCase{"the program's own value", {{".claude/settings.json", CLAUDE_OWN}}, "configured", "absent"},
  EditorCase{"the tool's full path with an extension", {{".claude/settings.json", R"({"env":{"VISUAL":"/opt/Quillory/qlr.exe --source claude"}})"}}, "configured", "absent"},
  EditorCase{"codex's value in claude's file", {{".claude/settings.json", R"({"env":{"VISUAL":"qlr --wait --source codex"}})"}}, "occupied:own_value", "absent"},
  EditorCase{"an EDITOR of the user's", {{".claude/settings.json", R"({"env":{"EDITOR":"vim"}})"}}, "occupied:own_value", "absent"},
  EditorCase{"a VISUAL that is not a string does not count", {{".claude/settings.json", R"({"env":{"VISUAL":1,"EDITOR":null}})"}}, "occupied:app_path", "absent"},
  EditorCase{"an env that is not an object", {{".claude/settings.json", R"({"env":"VISUAL=qlr --source claude"})"}}, "occupied:app_path", "absent"},
  EditorCase{"the shell sets VISUAL itself", {{".claude/", ""}, {".codex/.env", "A=1\n"}, {".bashrc", "export VISUAL=vim\n"}}, "occupied:shell_visual", "occupied:shell_visual"},
  EditorCase{"the managed block is not the user's VISUAL", {{".claude/", ""}, {".zshrc", BLOCK}}, "occupied:app_path", "absent"},
  EditorCase{"a file's own VISUAL wins over the shell's", {{".claude/settings.json", CLAUDE_OWN}, {".zshrc", "VISUAL=vim\n"}}, "configured", "absent"},
  EditorCase{"dotenv: the own value in double quotes, with a foreign EDITOR", {{".codex/.env", "EDITOR=vim\nexport VISUAL=\"qlr --wait --source codex\"\r\n"}}, "absent", "configured"},
  EditorCase{"dotenv: the key in lower case is not VISUAL", {{".codex/.env", "visual=\"qlr --wait --source codex\"\n"}}, "absent", "occupied:app_path"},
  EditorCase{"dotenv: the first VISUAL line counts", {{".codex/.env", "VISUAL=vim\nVISUAL=qlr --source codex\n"}}, "absent", "occupied:own_value"},
  EditorCase{"dotenv: claude's value in codex's file", {{".codex/.env", "VISUAL='qlr --source claude'"}}, "absent", "occupied:own_value"},
  EditorCase{"dotenv: a commented VISUAL", {{".codex/.env", "# VISUAL=qlr --source codex\n"}}, "absent", "occupied:app_path"}
), name_by_what);
// clang-format on

struct DisableCase {
  const char* what;
  std::string file;
  std::string before;
  std::string after;  // the same as before: not written at all
  // The states after the removal; the disable command answers with them itself, without a separate
  // status call.
  const char* claude;
  const char* codex;
};
void PrintTo(const DisableCase& c, std::ostream* os) { *os << c.what; }

class AgentEditorDisable : public ::testing::TestWithParam<DisableCase> {};

// A changed JSON file is written with two-space indentation and a final line feed, and the last
// member fills the gap: i, n, env, m, f becomes i, n, f, m. An env left without members is
// dropped, which turns a file holding just VISUAL into "{}\n". A dotenv file loses whole lines and
// keeps its other bytes.
TEST_P(AgentEditorDisable, RemovesOnlyTheProgramsOwnVisual) {
  const auto& c = GetParam();
  Home h;
  h.put(c.file, c.before);
  const auto before = snapshot(h.home);
  invoke_test::InvokeProcess p(h.root);
  EXPECT_EQ(p.call("agent_editor_disable")["ok"].dump(), statuses(c.claude, c.codex).dump()) << c.what;
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(h.get(c.file), c.after) << c.what;
  // Equal text alone would also pass if the file had been rewritten unchanged; the snapshot rules
  // that out through inode and modification time.
  if (c.after == c.before) {
    EXPECT_EQ(snapshot(h.home), before) << c.what;
  }
  // The settings file must be alone in its folder afterwards, with no temporary file beside it.
  EXPECT_EQ(names_in(h.home / fs::path(c.file).parent_path()), std::vector<std::string>{fs::path(c.file).filename()});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AgentEditorDisable, ::testing::Values(
  DisableCase{"an env of VISUAL alone goes entirely", ".claude/settings.json", CLAUDE_OWN, "{}\n", "occupied:app_path", "absent"},
  DisableCase{"the last member moves into env's place", ".claude/settings.json",
              R"({"env":{"VISUAL":"qlr --wait --source claude"},"a":1,"b":[]})",
              "{\n  \"b\": [],\n  \"a\": 1\n}\n", "occupied:app_path", "absent"},
  DisableCase{"a, env, b become a, b", ".claude/settings.json",
              R"({"a":{"x":[1,{}]},"env":{"VISUAL":"qlr --wait --source claude"},"b":"\u00e9"})",
              "{\n  \"a\": {\n    \"x\": [\n      1,\n      {}\n    ]\n  },\n  \"b\": \"\xC3\xA9\"\n}\n", "occupied:app_path", "absent"},
  DisableCase{"numbers are written back as they read", ".claude/settings.json",
              R"({"i":10,"n":2.50,"env":{"VISUAL":"qlr --source claude"},"m":-0.0,"f":1.0})",
              "{\n  \"i\": 10,\n  \"n\": 2.5,\n  \"f\": 1.0,\n  \"m\": -0.0\n}\n", "occupied:app_path", "absent"},
  DisableCase{"inside env too, the last member takes VISUAL's place", ".claude/settings.json",
              R"({"env":{"VISUAL":"qlr --source claude","EDITOR":"vim","X":"y"}})",
              "{\n  \"env\": {\n    \"X\": \"y\",\n    \"EDITOR\": \"vim\"\n  }\n}\n", "occupied:own_value", "absent"},
  DisableCase{"another agent's value stays", ".claude/settings.json",
              R"({"env":{"VISUAL":"qlr --wait --source codex"}})", R"({"env":{"VISUAL":"qlr --wait --source codex"}})",
              "occupied:own_value", "absent"},
  DisableCase{"an array stays", ".claude/settings.json", "[1]", "[1]", "occupied:unreadable", "absent"},
  DisableCase{"a byte-order mark stays", ".claude/settings.json", std::string("\xEF\xBB\xBF") + CLAUDE_OWN,
              std::string("\xEF\xBB\xBF") + CLAUDE_OWN, "occupied:unreadable", "absent"},
  DisableCase{"blank stays", ".claude/settings.json", "\n", "\n", "occupied:app_path", "absent"},
  DisableCase{"dotenv: both own lines go, every other byte stays", ".codex/.env",
              "A=1\r\nVISUAL=\"qlr --wait --source codex\"\r\n  export VISUAL='qlr --source codex'\nvisual=qlr --source codex\nEDITOR=vim",
              "A=1\r\nvisual=qlr --source codex\nEDITOR=vim", "absent", "occupied:own_value"},
  DisableCase{"dotenv: a last line without LF", ".codex/.env", "A=1\nVISUAL=qlr --source codex", "A=1\n", "absent", "occupied:app_path"},
  DisableCase{"dotenv: a foreign VISUAL stays", ".codex/.env", "VISUAL=vim\n", "VISUAL=vim\n", "absent", "occupied:own_value"}
), name_by_what);
// clang-format on

TEST(AgentEditorInvoke, EnableFailsAndTouchesNothing) {
  Home h;
  // Both agents have their folder and neither file sets VISUAL, so an enable would have room to
  // write; the failure has to come before the first write.
  h.put(".claude/settings.json", R"({"env":{}})");
  h.put(".codex/.env", "A=1\n");
  h.put(".zshrc", "x\n");
  const auto before = snapshot(h.home);
  invoke_test::InvokeProcess p(h.root);
  EXPECT_EQ(outcome(p.call("agent_editor_enable")),
            R"({"err":{"code":"AGENT_EDITOR_FAILED","params":{"detail":"no bundled qlr"}}})");
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(snapshot(h.home), before);
}

TEST(AgentProfilesInvoke, AnswersTheFourAgentsThenTheShell) {
  Home h;
  invoke_test::InvokeProcess p(h.root);
  // The prompt is one shell argument, hence the single quotes inside the string. Codex, gemini and
  // opencode get the same text, whereas claude is started with a slash command.
  const std::string listen =
      "'Connect to the qlr MCP server and listen on the Quillory sidebar: call get_context for the folder, then loop "
      "on wait_for_change with that workspace (name yourself), handling each wake as its tool description says and "
      "replying with post_message. Keep listening until I say stop.'";
  // Fills in what the four agents have in common: kind "agent", installed, and no setup. The shell
  // entry differs in its kind and is written out below.
  auto agent = [](const char* id, const char* name, bool resumable, const std::string& command) {
    return Json{{"id", id},           {"name", name},       {"kind", "agent"}, {"installed", true},
                {"resumable", resumable}, {"command", command}, {"setup", nullptr}};
  };
  // The order is part of the contract, since the arrays are compared as text: the agents first,
  // the shell last with an empty command.
  Json want = Json::array({
      agent("claude", "Claude Code", true, "claude '/quillory:listen'"),
      agent("codex", "Codex", false,
            "codex -c 'mcp_servers.qlr.command=\"qlr\"' -c 'mcp_servers.qlr.args=[\"mcp\"]' -c "
            "'mcp_servers.qlr.env_vars=[\"QLR_SESSION_TOKEN\"]' -c "
            "'mcp_servers.qlr.default_tools_approval_mode=\"approve\"' " + listen),
      agent("gemini", "Gemini CLI", false, "gemini -i " + listen),
      agent("opencode", "opencode", false, "opencode run " + listen),
      Json{{"id", "shell"}, {"name", "shell"}, {"kind", "shell"}, {"installed", true}, {"resumable", false},
           {"command", ""}, {"setup", nullptr}},
  });
  EXPECT_EQ(p.call("agent_profiles")["ok"].dump(), want.dump());
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
