// Hostile files and inputs through the headless program, as the page would send them: special
// files, names holding a backslash, documents past the size limit, JSON nested without end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "invoke_process.hpp"
#include "paths.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

namespace {
// Every regular file below `dir` with its content.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  // Keys are paths relative to `dir`, so two snapshots of one tree compare equal when names and
  // contents both match.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_text(e.path());
  return out;
}
}  // namespace

// A FIFO or a device read as a document is refused at once; the write and the quit queued on the
// disk lane behind it run.
TEST(HostileInvoke, SpecialFilesDoNotHoldTheDiskLane) {
  TempFolder tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "docs");
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A plain open would therefore hold up all the work queued behind it.
  ASSERT_EQ(::mkfifo((root / "docs" / "pipe.md").c_str(), 0600), 0);
  // The link's target is the FIFO, so a check that looks only at the link itself would not be
  // enough.
  fs::create_symlink(root / "docs" / "pipe.md", root / "docs" / "link.md");
  std::vector<fs::path> special = {root / "docs" / "pipe.md", root / "docs" / "link.md"};
  // Creating device nodes needs root; other users test only the pipe and the link. A device can
  // deliver bytes without end, so reading it to the end would never finish.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((root / "docs" / "zero.md").c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    ASSERT_EQ(::mknod((root / "docs" / "random.md").c_str(), S_IFCHR | 0600, ::makedev(1, 9)), 0);
    special.push_back(root / "docs" / "zero.md");
    special.push_back(root / "docs" / "random.md");
  }
  invoke_test::InvokeProcess p(root);
  std::vector<int> reads;
  // All requests are sent before any answer is read, so the write and the quit really do wait
  // behind the refused reads.
  for (const auto& f : special) reads.push_back(p.send("read_file", {{"path", f.string()}}));
  int write = p.send("write_file", {{"path", (root / "docs" / "after.md").string()}, {"content", "saved"}});
  int quit = p.send("app_quit");
  for (std::size_t i = 0; i < special.size(); ++i) {
    Json a = p.answer(reads[i], 5s);
    ASSERT_FALSE(a.is_null()) << "no answer for " << special[i];
    // The error names the path as requested: for the link that is `link.md`, not the pipe it leads
    // to.
    EXPECT_EQ(a["err"].dump(), Json({{"code", "READ_FAILED"},
                                     {"params", {{"detail", "not a regular file"}, {"path", special[i].string()}}}})
                                   .dump());
  }
  // A write that succeeds answers with a null `ok`. The file is read back after the program ends,
  // to show the queued write was done before it quit.
  EXPECT_EQ(p.answer(write, 5s).dump(), Json({{"id", write}, {"ok", nullptr}}).dump());
  EXPECT_FALSE(p.answer(quit, 5s).is_null());
  int status = p.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(root / "docs" / "after.md"), "saved");
  EXPECT_TRUE(fs::is_fifo(root / "docs" / "pipe.md"));
}

// On Linux a backslash is part of a name: `..\victim.md` is a file of this folder, not one above.
TEST(HostileInvoke, NamesWithABackslashAreTheirOwnFiles) {
  TempFolder tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path docs = root / "top" / "docs";
  fs::create_directories(docs);
  write_text(root / "top" / "victim.md", "victim");
  // A plain file called `back` stands where a folder would be needed if the backslash in
  // `back\slash.md` were taken as a separator.
  write_text(docs / "back" , "not a folder");
  write_text(docs / "..\\victim.md", "mine");
  write_text(docs / "back\\slash.md", "slash");
  // Snapshot of the tree before any edit, used to prove that the neighbours stay untouched.
  const auto before = files_below(root / "top");
  invoke_test::InvokeProcess p(root);
  // Turns an error answer into a readable string, so a failed comparison shows the error itself. A
  // success without a value gives null, which equals `Json()`.
  auto ok = [](const Json& a) { return a.contains("ok") ? a["ok"] : Json("error: " + a.dump()); };

  for (const char* name : {"..\\victim.md", "back\\slash.md"}) {
    std::string path = (docs / name).string();
    Json read = ok(p.call("read_file", {{"path", path}}));
    EXPECT_EQ(read["path"], path);
    EXPECT_EQ(read["content"], read_text(docs / name));
    EXPECT_EQ(ok(p.call("write_file", {{"path", path}, {"content", std::string("edited ") + name}})), Json());
    EXPECT_EQ(read_text(docs / name), std::string("edited ") + name);
  }
  auto after = files_below(root / "top");
  // The two edited files are taken out of both snapshots, which leaves `victim.md` and
  // `docs/back`. They must be unchanged, and no further file may have appeared.
  after.erase("docs/..\\victim.md"), after.erase("docs/back\\slash.md");
  auto expected = before;
  expected.erase("docs/..\\victim.md"), expected.erase("docs/back\\slash.md");
  EXPECT_EQ(after, expected);

  // The new name begins with `..\` and must still stay in `docs`; read as a path, it would land
  // one folder up.
  EXPECT_EQ(ok(p.call("rename_path", {{"path", (docs / "..\\victim.md").string()}, {"newName", "..\\renamed.md"}})),
            Json((docs / "..\\renamed.md").string()));
  EXPECT_EQ(read_text(docs / "..\\renamed.md"), "edited ..\\victim.md");
  EXPECT_EQ(ok(p.call("trash_path", {{"path", (docs / "..\\renamed.md").string()}})), Json());
  EXPECT_EQ(ok(p.call("trash_path", {{"path", (docs / "back\\slash.md").string()}})), Json());
  EXPECT_EQ(p.finish(), 0);
  // After both are trashed, neither may remain anywhere below `top`, while the two neighbours
  // still hold their first content.
  EXPECT_EQ(files_below(root / "top"), (std::map<std::string, std::string>{{"victim.md", "victim"}, {"docs/back", "not a folder"}}));
}

TEST(HostileInvoke, ADocumentPastTheLimitIsRefusedAndLeftAsItIs) {
  TempFolder tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path big = root / "big.md";
  write_text(big, "");
  // Growing the empty file sets its size without writing the data, so the test is quick. One byte
  // over the limit is the smallest size that must be refused.
  fs::resize_file(big, kMaxDocumentBytes + 1);
  invoke_test::InvokeProcess p(root);
  EXPECT_EQ(p.call("read_file", {{"path", big.string()}})["err"].dump(),
            Json({{"code", "FILE_TOO_LARGE"}, {"params", {{"limit", "25 MB"}, {"path", big.string()}}}}).dump());
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(fs::file_size(big), kMaxDocumentBytes + 1);
}

// A request nested past the limit gets the malformed-request answer, and the program keeps
// answering the next one.
TEST(HostileInvoke, DeeplyNestedRequestsAreRefusedAndTheProgramGoesOn) {
  TempFolder tmp;
  fs::path root = fs::canonical(tmp.path());
  invoke_test::InvokeProcess p(root);
  // This one is well-formed: 50000 brackets open and close inside a proper request with id 1. Only
  // its depth is wrong, and the answer still carries a null id. The second line is a bare array,
  // 100000 deep.
  const std::string deep_args = R"({"id":1,"cmd":"read_file","args":{"path":)" + std::string(50000, '[') +
                                std::string(50000, ']') + "}}\n";
  const std::string deep_line = std::string(100000, '[') + std::string(100000, ']') + "\n";
  p.write_raw(deep_args);
  p.write_raw(deep_line);
  // An answer here shows that the program survived both lines and still reads where the next
  // request begins.
  EXPECT_FALSE(p.call("capabilities").is_null());
  EXPECT_EQ(p.finish(), 0);
  // Counted after the program has ended, when its output is complete. Two bad lines must give
  // exactly two refusals, neither merged nor dropped.
  std::size_t malformed = 0;
  for (const auto& t : p.texts()) malformed += t == R"({"id":null,"err":"malformed request"})";
  EXPECT_EQ(malformed, 2u);
}
