// Moving to the freedesktop trash through the headless program, checked with trash-cli.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "invoke_process.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {
// Only standard output is kept and the exit status is dropped, so a command that fails to start
// looks like one that printed nothing.
std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}
}  // namespace

TEST(TrashInvoke, FilesAndFoldersGoToTheTrashWithTheirInfo) {
  TempFolder tmp;
  // Symbolic links are resolved so that the paths compared below match the real ones.
  fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "docs" / "folder" / "inner");
  write_text(root / "docs" / "a.md", "keep me");
  write_text(root / "docs" / "folder" / "inner" / "b.md", "b");
  fs::path trash = root / "data" / "Trash";
  {
    invoke_test::InvokeProcess p(root);
    // The whole reply is compared, so the ids matter: the first call of this process answers with
    // 1, the second with 2.
    EXPECT_EQ(p.call("trash_path", {{"path", (root / "docs" / "a.md").string()}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(p.call("trash_path", {{"path", (root / "docs" / "folder").string()}}).dump(), R"({"id":2,"ok":null})");
    auto missing = p.call("trash_path", {{"path", (root / "docs" / "gone.md").string()}});
    EXPECT_EQ(missing["err"]["code"], "TRASH_FAILED");
    EXPECT_EQ(missing["err"]["params"]["path"], (root / "docs" / "gone.md").string());
    EXPECT_FALSE(missing["err"]["params"]["detail"].get<std::string>().empty());
    EXPECT_EQ(p.finish(), 0);
  }
  EXPECT_FALSE(fs::exists(root / "docs" / "a.md"));
  EXPECT_FALSE(fs::exists(root / "docs" / "folder"));
  EXPECT_EQ(read_text(trash / "files" / "a.md"), "keep me");
  EXPECT_EQ(read_text(trash / "files" / "folder" / "inner" / "b.md"), "b");
  // Trash info files percent-encode paths, so this plain comparison holds while the temporary path
  // has no characters that need escaping.
  EXPECT_NE(read_text(trash / "info" / "a.md.trashinfo").find("Path=" + (root / "docs" / "a.md").string()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "info" / "folder.trashinfo"));

  // Both variables point trash-list at the test's own trash instead of the user's. Without
  // trash-list installed the output is empty and the checks below fail.
  std::string listed = run_capture("HOME='" + (root / "home").string() + "' XDG_DATA_HOME='" +
                                   (root / "data").string() + "' trash-list 2>/dev/null");
  EXPECT_NE(listed.find((root / "docs" / "a.md").string()), std::string::npos) << listed;
  EXPECT_NE(listed.find((root / "docs" / "folder").string()), std::string::npos) << listed;
}
