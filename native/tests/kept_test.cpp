/*
 * Checks the records that keep a document's unsaved text, or the path of a copy made of it, as
 * JSON files in a folder. Each test makes records with keep_unsaved, lists them with kept_texts,
 * and ends them through restore_kept or drop_kept, which take a record's id.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kept.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {
// Permission bits only, without the file type; 0 when the path cannot be read.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST(KeptText, IsPrivateReplacesTheDocumentsEarlierTextAndIsWrittenWhereAskedThenForgotten) {
  TempFolder t;
  const fs::path dir = t / "state" / "com.vantor.quillory" / "unsaved";
  const std::string doc = (t / "a.md").string();
  ASSERT_TRUE(keep_unsaved(dir, doc, std::string("first"), std::nullopt, false).ok());
  // The line ending and the trailing byte order mark have to come back unchanged from the restore
  // below.
  auto id = keep_unsaved(dir, doc, std::string("second\r\n\xef\xbb\xbf"), std::nullopt, true);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  // The parent folder did not exist either, and it must be created just as private.
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / (*id + ".json")), 0600u);
  auto kept = kept_texts(dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, doc);
  EXPECT_TRUE(kept[0].conflict);
  EXPECT_FALSE(kept[0].copy);
  ASSERT_TRUE(restore_kept(dir, *id, (t / "a 2.md").string()).ok());
  EXPECT_EQ(read_text(t / "a 2.md"), "second\r\n\xef\xbb\xbf");
  EXPECT_TRUE(kept_texts(dir).empty());
  EXPECT_FALSE(fs::exists(dir / (*id + ".json")));
}

TEST(KeptText, AWriteThatFailsKeepsTheText) {
  TempFolder t;
  const fs::path dir = t / "unsaved";
  auto id = keep_unsaved(dir, "/x/a.md", std::string("text"), std::nullopt, false);
  ASSERT_TRUE(id.ok());
  // A regular file where a folder is needed makes the write fail for any user, even one whom
  // permission bits would not stop.
  write_text(t / "not-a-folder", "");
  auto r = restore_kept(dir, *id, (t / "not-a-folder" / "a.md").string());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(kept_texts(dir).size(), 1u);
}

TEST(KeptText, CopiesAreNamedEachOnceAndStrangeFilesAndIdsAreLeftAlone) {
  TempFolder t;
  const fs::path dir = t / "unsaved";
  // Two copies of one document stay as two records, whereas a second text replaces the first.
  ASSERT_TRUE(keep_unsaved(dir, "/n/a.md", std::nullopt, std::string("/n/a 2.md"), false).ok());
  ASSERT_TRUE(keep_unsaved(dir, "/n/a.md", std::nullopt, std::string("/n/a 3.md"), false).ok());
  EXPECT_FALSE(keep_unsaved(dir, "/n/a.md", std::nullopt, std::nullopt, false).ok());
  write_text(dir / "garbage.json", "{not json");
  write_text(dir / "0123.json", R"({"path": 4})");
  auto kept = kept_texts(dir);
  ASSERT_EQ(kept.size(), 2u);
  // The order of the list is not fixed, so this looks at whichever record is not "a 2.md".
  EXPECT_EQ(*kept[0].copy == "/n/a 2.md" ? *kept[1].copy : *kept[0].copy, "/n/a 3.md");
  for (const char* id : {"../x", "", "ABC", "a/b"}) {
    EXPECT_FALSE(drop_kept(dir, id).ok()) << id;
    EXPECT_FALSE(restore_kept(dir, id, (t / "out.md").string()).ok()) << id;
  }
  // A copy's record has no text to write.
  EXPECT_FALSE(restore_kept(dir, kept[0].id, (t / "out.md").string()).ok());
  EXPECT_FALSE(fs::exists(t / "out.md"));
  ASSERT_TRUE(drop_kept(dir, kept[0].id).ok());
  EXPECT_EQ(kept_texts(dir).size(), 1u);
}
