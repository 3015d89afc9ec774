// The daily scratch note and the welcome note in the default home.
#include <gtest/gtest.h>

#include <time.h>

#include "headless_app.hpp"
#include "notes.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

TEST(ScratchNoteName, IsTheLocalDateAroundMidnight) {
  struct Case {
    const char* tz;
    std::time_t utc;
    const char* name;
  };
  // 2025-03-06 14:59:59 UTC is 23:59:59 in Tokyo; 05:00:00 UTC is midnight in New York (EST).
  const Case cases[] = {
      {"UTC0", 1741273199, "2025-03-06.md"},      // 2025-03-06 14:59:59 UTC
      {"JST-9", 1741273199, "2025-03-06.md"},     // 23:59:59 local
      {"JST-9", 1741273200, "2025-03-07.md"},     // 00:00:00 local
      {"EST5", 1741237199, "2025-03-05.md"},      // 23:59:59 local
      {"EST5", 1741237200, "2025-03-06.md"},      // 00:00:00 local
      {"UTC0", 1735689599, "2024-12-31.md"},      // the year turns
      {"UTC0", 1735689600, "2025-01-01.md"},
      {"<+0545>-5:45", 1741285800, "2025-03-07.md"},  // 00:15 in Kathmandu, 18:30 UTC the day before
  };
  for (const auto& c : cases) {
    // The guard sets TZ for one turn of the loop, and tzset makes the C library read it again.
    // After the last turn the guard has put the old value back, and the closing tzset picks that
    // up for later tests.
    ScopedEnv tz("TZ", c.tz);
    ::tzset();
    EXPECT_EQ(scratch_note_name(c.utc), c.name) << c.tz << " " << c.utc;
  }
  ::tzset();
}

// The members depend on their order: root needs tmp, and home and quillory need root. Nothing here
// creates the `me` folder, so a test that finds files below it shows that the code under test made
// the folders too.
class Notes : public ::testing::Test {
 protected:
  TempFolder tmp;
  // The canonical form resolves symbolic links in the temporary path, so that paths built from it
  // can be compared as strings with the ones the code returns.
  fs::path root = fs::canonical(tmp.path());
  ScopedEnv home{"HOME", (root / "me").string()};
  WatchState watch{[](const FileChanged&) {}};
  fs::path quillory = root / "me" / "Quillory";
};

// An empty folder setting means Quillory under HOME. The text written between the two calls is the
// proof: a second call that created the note again would return empty content in place of \"typed
// today\".
TEST_F(Notes, ScratchNoteIsCreatedOnceAndNeverRewritten) {
  auto first = open_scratch_note(headless_app(), "", watch);
  ASSERT_TRUE(first.ok()) << first.error().debug();
  fs::path note = quillory / scratch_note_name(std::time(nullptr));
  EXPECT_EQ(first->path, note.string());
  EXPECT_EQ(first->content, "");
  EXPECT_TRUE(watch.has_own_write(note));

  write_text(note, "typed today");
  auto second = open_scratch_note(headless_app(), "", watch);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(second->content, "typed today");
}

TEST_F(Notes, ScratchFolderFromTheSettingIsCreatedWithItsAncestors) {
  fs::path dir = root / "a" / "b" / "daily";
  // The spaces around the setting must be trimmed, since the note is looked for in the folder
  // without them. None of a, b and daily exists beforehand.
  auto r = open_scratch_note(headless_app(), "  " + dir.string() + " ", watch);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_TRUE(fs::is_regular_file(dir / scratch_note_name(std::time(nullptr))));
}

TEST_F(Notes, ScratchNoteErrors) {
  // A regular file as the parent makes creating the folder fail. The error names the whole folder
  // that was asked for, not the file that stands in its way.
  write_text(root / "file", "");
  auto r = open_scratch_note(headless_app(), (root / "file" / "daily").string(), watch);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "CREATE_DIR_FAILED");
  EXPECT_EQ(r.error().params.at("path"), (root / "file" / "daily").string());

  // Something that is not a readable text stands where today's note goes.
  fs::create_directories(quillory / scratch_note_name(std::time(nullptr)));
  // The folder now exists and so does an entry with today's name, but it is a directory. The call
  // must report the failed read and not treat the note as missing.
  auto unreadable = open_scratch_note(headless_app(), "", watch);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().code, "READ_FAILED");
  EXPECT_EQ(unreadable.error().params.at("path"), (quillory / scratch_note_name(std::time(nullptr))).string());
}

TEST_F(Notes, WelcomeNoteIsWrittenWithBothImages) {
  auto r = open_welcome_note(headless_app(), "", watch);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r->path, (quillory / "Welcome.md").string());
  EXPECT_EQ(r->content, welcome_assets::text());
  EXPECT_EQ(read_text(quillory / "attachments" / "command-palette.png"), welcome_assets::command_palette_png());
  EXPECT_EQ(read_text(quillory / "attachments" / "window.png"), welcome_assets::window_png());
  EXPECT_TRUE(watch.has_own_write(quillory / "Welcome.md"));
  // The guide links both pictures, and they are real PNG files.
  EXPECT_NE(r->content.find("](attachments/command-palette.png)"), std::string::npos);
  EXPECT_NE(r->content.find("](attachments/window.png)"), std::string::npos);
  // These eight bytes are the PNG signature. None of them is zero, so a plain string literal holds
  // the whole of it.
  EXPECT_EQ(welcome_assets::window_png().substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(welcome_assets::command_palette_png().substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The note and each image are looked at separately: a file that exists is left as it is, even when
// another one beside it has to be written.
TEST_F(Notes, TheUsersChangesToTheWelcomeNoteAndItsImagesAreKept) {
  fs::create_directories(quillory / "attachments");
  write_text(quillory / "Welcome.md", "my own notes");
  write_text(quillory / "attachments" / "window.png", "my picture");
  auto r = open_welcome_note(headless_app(), "", watch);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->content, "my own notes");
  EXPECT_EQ(read_text(quillory / "attachments" / "window.png"), "my picture");
  // The missing one is written.
  EXPECT_EQ(read_text(quillory / "attachments" / "command-palette.png"), welcome_assets::command_palette_png());
  EXPECT_FALSE(is_earlier_welcome_text("my own notes"));
}

TEST_F(Notes, WelcomeNoteErrors) {
  // A directory under the note's own name makes the read fail, and the detail carries the system's
  // text for error 21, EISDIR.
  fs::create_directories(quillory / "Welcome.md");
  auto r = open_welcome_note(headless_app(), "", watch);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "READ_FAILED");
  EXPECT_EQ(r.error().params.at("path"), (quillory / "Welcome.md").string());
  EXPECT_EQ(r.error().params.at("detail"), "Is a directory (os error 21)");

  write_text(root / "file", "");
  // Here the configured folder itself is a regular file, so the call fails before there is a note
  // to read.
  auto blocked = open_welcome_note(headless_app(), (root / "file").string(), watch);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, "CREATE_DIR_FAILED");
}

// The order of the two loops matters. Revisions 2 and 3 must leave the Quillory folder absent,
// which could not be checked once revision 0 had created it.
TEST_F(Notes, WelcomeStartupSeedsOnlyBelowRevisionTwo) {
  for (std::int64_t rev : {2, 3}) {
    auto r = welcome_startup(headless_app(), rev, "", watch);
    ASSERT_TRUE(r.ok());
    // The result has two layers: ok with an empty optional means that there is no note to open,
    // which is not an error.
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_FALSE(fs::exists(quillory)) << "no file touched";
  // Revision 1 runs with the note from revision 0 already in place, and must still return it to be
  // opened.
  for (std::int64_t rev : {0, 1}) {
    auto r = welcome_startup(headless_app(), rev, "", watch);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->path, (quillory / "Welcome.md").string());
  }
}
