/*
 * Checks how launch arguments become open requests and how the main window is built again. The
 * table tests call plain functions, while the OpenRequests fixture drives on_second_instance
 * against a FakeApp and a scratch folder on disk. Those tests then compare three results: the
 * files made, the PendingOpen queue held in the app's states, and the calls FakeApp recorded.
 * READY is a flag shared by the whole process, so the fixture sets it before a test and clears it
 * afterwards. The window tests start without a main window and read the recorded create call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "launch.hpp"
#include "lib.hpp"
#include "lifecycle.hpp"
#include "lifecycle_support.hpp"
#include "settings.hpp"

namespace fs = std::filesystem;
using lifecycle_test::FakeApp;
using shell::Json;

namespace {

// An empty `want` means the word counts as an option and yields no path at all.
struct ArgCase {
  const char* cwd;
  const char* arg;
  std::optional<std::string> want;
};
// Named by its text, not its bytes (pointers among them), so ctest's names stay from build to build.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.cwd << " " << c.arg; }

class LaunchArgPath : public testing::TestWithParam<ArgCase> {};

TEST_P(LaunchArgPath, JoinsRelativeKeepsAbsoluteSkipsOptions) {
  const auto& c = GetParam();
  EXPECT_EQ(launch_arg_path(c.cwd, c.arg), c.want);
}

// The join works on text alone: "../up/./c.md" keeps its dots, a folder ending in a slash gets no
// second one, and an empty word gives "/docs/". A lone "-" is skipped like an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchArgPath,
    testing::Values(ArgCase{"/docs", "a.md", "/docs/a.md"}, ArgCase{"/docs/", "a.md", "/docs/a.md"},
                    ArgCase{"/docs", "/abs/b.md", "/abs/b.md"}, ArgCase{"/docs", "-x", std::nullopt},
                    ArgCase{"/docs", "-", std::nullopt}, ArgCase{"/docs", "--automation", std::nullopt},
                    ArgCase{"/docs", "", "/docs/"}, ArgCase{"/docs", "../up/./c.md", "/docs/../up/./c.md"},
                    ArgCase{"/", "x.md", "/x.md"}, ArgCase{"/docs", "sub dir/ü.md", "/docs/sub dir/ü.md"}));

TEST(OpenRequestJson, ProgramRequestHasOnlyThePathAndOptionalFieldsKeepTheirOrder) {
  OpenRequest plain;
  plain.path = "/a.md";
  EXPECT_EQ(Json(plain).dump(), R"({"path":"/a.md"})");

  // The whole dump is compared, so both the key order and the absence of unset fields are fixed. A
  // false `folder` leaves no key either, as the plain request shows.
  OpenRequest full;
  full.path = "/b.md";
  full.waitId = 7;
  full.source = "cli";
  full.reveal = RevealTarget{"A::B", 3};
  full.folder = true;
  EXPECT_EQ(Json(full).dump(),
            R"({"path":"/b.md","waitId":7,"source":"cli","reveal":{"heading":"A::B","revealId":3},"folder":true})");

  OpenRequest folder_reveal;
  folder_reveal.path = "/c";
  folder_reveal.reveal = RevealTarget{"H", 1};
  folder_reveal.folder = true;
  EXPECT_EQ(Json(folder_reveal).dump(), R"({"path":"/c","reveal":{"heading":"H","revealId":1},"folder":true})");
}

TEST(PendingOpenQueue, TakeEmptiesTheQueueInArrivalOrder) {
  PendingOpen q;
  std::vector<OpenRequest> reqs;
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD, and the
  // request is marked as having an unsupported name.
  to_open_requests({"/a.md", "/b.md", std::string("/bad\xff.md")}, reqs);
  q.append(std::move(reqs));
  auto got = take_pending_open(q);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "/a.md");
  EXPECT_EQ(got[1].path, "/b.md");
  EXPECT_EQ(got[2].path, "/bad\xEF\xBF\xBD.md");
  // Its text names another file (one called so with U+FFFD): the page is told not to open it.
  EXPECT_EQ(Json(got[2]).dump(), "{\"path\":\"/bad\xEF\xBF\xBD.md\",\"unsupportedName\":true}");
  EXPECT_FALSE(got[0].unsupported_name);
  EXPECT_TRUE(take_pending_open(q).empty());
}

class OpenRequests : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders apart when tests run in parallel
    // processes.
    root_ = fs::temp_directory_path() / ("ql-launch-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // on_second_instance and queued() meet in this one shared queue, so it must be managed before
    // a test launches anything.
    app_.states().manage(std::make_shared<PendingOpen>());
    READY.store(true);
  }
  void TearDown() override {
    READY.store(false);
    fs::remove_all(root_);
  }
  // Reading takes the requests out, so a second call in the same test would return an empty list.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (auto& r : app_.states().get<PendingOpen>()->take()) out.push_back(r.path);
    return out;
  }
  fs::path root_;
  FakeApp app_;
};

TEST_F(OpenRequests, LaterLaunchCreatesTheMissingFileQueuesShowsThenTells) {
  // The first word is the program's own name and gives no request. The relative path is joined to
  // the given folder, and the missing "sub" is made along with the file.
  on_second_instance(app_, {"/usr/bin/quillory", "sub/new.md"}, root_.string());
  auto target = root_ / "sub" / "new.md";
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(queued(), std::vector<std::string>{target.string()});
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"show main", "focus main", "emit ql:pending-open null"}));
}

TEST_F(OpenRequests, NothingIsCreatedForImagesFoldersLinksOrNamesThatAreNotText) {
  fs::create_directories(root_ / "folder");
  fs::create_symlink(root_ / "gone.md", root_ / "link.md");
  const std::string bad = std::string("bad\xff") + ".md";
  // Endings are matched without regard to case, as "pic.PNG" shows. The link points at a missing
  // file, so creating through it would make "gone.md".
  on_second_instance(app_, {"q", "pic.PNG", "shot.jpeg", "folder", "link.md", bad}, root_.string());
  EXPECT_FALSE(fs::exists(root_ / "pic.PNG"));
  EXPECT_FALSE(fs::exists(root_ / "shot.jpeg"));
  EXPECT_FALSE(fs::exists(root_ / "gone.md"));
  EXPECT_FALSE(fs::exists(root_ / bad));
  // Counting the entries also catches a file made under an unexpected name, such as the bad name
  // with U+FFFD in it.
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(root_)) (void)e, ++entries;
  EXPECT_EQ(entries, 2u);  // the folder and the link, nothing else
  auto q = app_.states().get<PendingOpen>()->take();
  ASSERT_EQ(q.size(), 5u);  // every path is queued all the same
  EXPECT_EQ(q[4].path, (root_ / "bad\xEF\xBF\xBD.md").string());
  EXPECT_TRUE(q[4].unsupported_name);
  EXPECT_FALSE(q[3].unsupported_name);
}

TEST_F(OpenRequests, AnExistingFileKeepsItsContent) {
  { std::ofstream(root_ / "kept.md") << "text"; }
  on_second_instance(app_, {"q", "kept.md"}, root_.string());
  std::ifstream in(root_ / "kept.md");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "text");
}

TEST_F(OpenRequests, ThreePathsGiveThreeRequestsAndThreeEventsInOrder) {
  // Image paths are never created, so these absolute paths outside the scratch folder leave
  // nothing on disk.
  on_second_instance(app_, {"q", "/x/1.png", "/x/2.png", "/x/3.png"}, "/");
  EXPECT_EQ(queued(), (std::vector<std::string>{"/x/1.png", "/x/2.png", "/x/3.png"}));
  // One event goes out per request, not one per launch.
  EXPECT_EQ(std::count(app_.calls.begin(), app_.calls.end(), "emit ql:pending-open null"), 3);
}

TEST_F(OpenRequests, BeforeReadyTheRequestIsQueuedAndAnnouncedButTheWindowIsLeftAlone) {
  READY.store(false);
  on_second_instance(app_, {"q", "/x/a.png"}, "/");
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(app_.calls, std::vector<std::string>{"emit ql:pending-open null"});
}

TEST_F(OpenRequests, ALaunchWithoutPathsOnlyShowsTheWindow) {
  // Even with READY false the window is shown and focused: without a path there is no request to
  // queue or announce.
  READY.store(false);
  on_second_instance(app_, {"q", "-", "--flag"}, root_.string());
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"show main", "focus main"}));
}

// `want` is the word that FakeApp::create_main_window records. Only the exact lower-case names
// select a theme, so "Dark" and "sepia" end as "system", just like an unset one.
struct ThemeCase {
  std::optional<std::string> theme;
  const char* want;
};
void PrintTo(const ThemeCase& c, std::ostream* os) { *os << (c.theme ? *c.theme : "unset"); }
class RebuiltWindow : public testing::TestWithParam<ThemeCase> {};

TEST_P(RebuiltWindow, UsesTheCurrentTheme) {
  FakeApp app;
  app.has_main = false;
  Settings s;
  s.theme = GetParam().theme;
  app.states().manage(std::make_shared<SettingsState>(s));
  ensure_main_window(app);
  EXPECT_EQ(app.calls, std::vector<std::string>{std::string("create main ") + GetParam().want});
}

INSTANTIATE_TEST_SUITE_P(Themes, RebuiltWindow,
                         testing::Values(ThemeCase{"dark", "dark"}, ThemeCase{"light", "light"},
                                         ThemeCase{std::nullopt, "system"}, ThemeCase{"Dark", "system"},
                                         ThemeCase{"sepia", "system"}));

// Unlike the cases above, no SettingsState is managed here, and without it ensure_main_window
// creates nothing.
TEST(RebuiltWindowEarly, BeforeTheSetUpStepNoWindowIsBuilt) {
  FakeApp app;
  app.has_main = false;
  ensure_main_window(app);
  EXPECT_TRUE(app.calls.empty());
}

}  // namespace
