// FIFOs and devices where the program reads a file of its own accord (git's files, ignore files,
// the global excludes, settings): the home still lists, each such file is skipped with one log
// line, and no worker is left waiting in an open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "home_support.hpp"
#include "invoke_process.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

namespace {

enum class Kind { Fifo, Device };

struct Place {
  const char* rel;  // below the test's root; home/notes is the home, a git repository
  Kind kind;
  // The one line the log has of it, before and after the path.
  const char* said_before = "skipped ";
  const char* said_after = ": not a regular file";
};

// The settings reader says what it does instead: the defaults.
constexpr const char* kSettingsSaid = "cannot read the settings file ";
constexpr const char* kSettingsSaidAfter = ": not a regular file; using the default settings";

const Place kPlaces[] = {
    {"home/notes/.git/info/exclude", Kind::Fifo},
    {"home/notes/.git/config", Kind::Fifo},
    {"home/notes/.git/commondir", Kind::Fifo},
    {"home/notes/.gitignore", Kind::Fifo},
    {"home/notes/sub/.gitignore", Kind::Fifo},
    {"home/.gitconfig", Kind::Fifo},
    {"config/git/config", Kind::Fifo},
    {"config/git/ignore", Kind::Fifo},
    {"config/com.vantor.quillory/settings.json", Kind::Fifo, kSettingsSaid, kSettingsSaidAfter},
    {"home/notes/.git/info/exclude", Kind::Device},
    {"home/notes/.gitignore", Kind::Device},
    {"config/com.vantor.quillory/settings.json", Kind::Device, kSettingsSaid, kSettingsSaidAfter},
};

std::size_t count_lines_with(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) n++;
  return n;
}

}  // namespace

TEST(SpecialFilesInvoke, TheHomeListsAndEachSpecialFileIsSkippedWithOneLine) {
  for (const auto& place : kPlaces) {
    if (place.kind == Kind::Device && ::geteuid() != 0) continue;
    SCOPED_TRACE(std::string(place.rel) + (place.kind == Kind::Fifo ? " (FIFO)" : " (device)"));
    TempFolder tmp;
    fs::path root = fs::canonical(tmp.path());
    fs::path notes = root / "home" / "notes";
    fs::create_directories(notes);
    home_test::git(notes, {"init", "-q"});
    home_test::write(notes / "a.md");
    home_test::write(notes / "sub" / "b.md");
    fs::path special = root / place.rel;
    fs::create_directories(special.parent_path());
    fs::remove(special);
    if (place.kind == Kind::Fifo)
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    else
      ASSERT_EQ(::mknod(special.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);

    invoke_test::InvokeProcess p(root);
    // More requests than the pool has workers: one held in an open would hold the rest.
    std::vector<int> lists;
    int files = p.send("home_files", {{"root", notes.string()}});
    for (int i = 0; i < 12; i++)
      lists.push_back(p.send("home_list_dir", {{"root", notes.string()}, {"dir", (notes / "sub").string()}}));
    Json got = p.answer(files, 10s);
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["files"].dump(), Json({"a.md", "sub/b.md"}).dump());
    for (int id : lists) {
      Json a = p.answer(id, 10s);
      ASSERT_TRUE(a.contains("ok")) << a.dump();
      ASSERT_EQ(a["ok"].size(), 1u) << a.dump();
      EXPECT_EQ(a["ok"][0]["name"], "b.md");
    }
    int quit = p.send("app_quit");
    EXPECT_FALSE(p.answer(quit, 10s).is_null());
    int status = p.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = read_text(root / "stderr.log");
    EXPECT_EQ(count_lines_with(log, place.said_before + special.string() + place.said_after), 1u) << log;
  }
}
