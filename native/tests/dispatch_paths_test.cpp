/*
 * Sends is_dir and paths_exist through dispatch_command and checks their answers against a small
 * real folder tree. The fixture builds the tree before a test and removes it after, while ask()
 * carries one request to its answer and fails the test if the command is refused, silent or
 * answers with an error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dispatch_support.hpp"
#include "lib_commands.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

class PathQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, so leftovers are cleared before building.
    root_ = fs::temp_directory_path() / ("quillory-paths-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "file.md") << "# hi\n";
    fs::create_directory_symlink(root_ / "folder", root_ / "to-folder");
    // The target is never created: the link itself exists, but following it leads nowhere, and
    // both commands must answer false.
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string p(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
};

Json ask(const std::string& cmd, Json args) {
  std::shared_ptr<dispatch_test::MemoryReply> reply;
  auto req = dispatch_test::make_request(cmd, std::move(args), reply);
  EXPECT_TRUE(dispatch_command(req));
  auto a = reply->wait();
  EXPECT_TRUE(a && a->ok);
  // With no answer this gives a null value, so the caller's comparison fails too instead of
  // reading an empty optional.
  return a ? a->value : Json();
}

}  // namespace

TEST_F(PathQueries, IsDirFollowsLinksAndFoldsFailuresIntoFalse) {
  struct Case {
    std::string path;
    bool dir;
  };
  for (const auto& c : std::vector<Case>{{p("folder"), true},
                                         {p("to-folder"), true},
                                         {p("file.md"), false},
                                         {p("missing"), false},
                                         {p("dangling"), false},
                                         {"", false},
                                         {p("file.md") + "/under-a-file", false},
                                         // The NUL must not cut the path back to the folder.
                                         {p("folder") + std::string("\0x", 2), false}}) {
    EXPECT_EQ(ask("is_dir", {{"path", c.path}}), Json(c.dir)) << c.path;
  }
}

TEST_F(PathQueries, PathsExistAnswersOnePerPathInOrder) {
  EXPECT_EQ(ask("paths_exist", {{"paths", Json::array()}}), Json::array());
  // A repeated path is answered again rather than merged: three paths in, three answers out.
  EXPECT_EQ(ask("paths_exist", {{"paths", {p("file.md"), p("missing"), p("file.md")}}}), Json({true, false, true}));
  EXPECT_EQ(ask("paths_exist", {{"paths", {p("file.md"), p("missing"), p("folder")}}}), Json({true, false, true}));
  // The last path is file.md plus a NUL byte. Cut at the NUL it would name the existing file, so
  // false shows the whole string counts.
  EXPECT_EQ(ask("paths_exist", {{"paths", {p("dangling"), p("to-folder"), std::string(p("file.md")) + '\0'}}}),
            Json({false, true, false}));
}
