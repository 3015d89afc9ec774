// The document and file commands: their answers and each of their errors, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs_commands.hpp"
#include "paths.hpp"
#include "shell/asset_scope.hpp"
#include "headless_app.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Error details are compared as whole text, the Linux error number included, so a change of
// wording fails these tests too.
const std::string ENOENT_TEXT = "No such file or directory (os error 2)";
const std::string EEXIST_TEXT = "File exists (os error 17)";
const std::string ENOTDIR_TEXT = "Not a directory (os error 20)";
// Carries no error number: a system call would take the NUL as the path's end and could not report
// it.
const std::string NUL_TEXT = "file name contained an unexpected NUL byte";

// The explicit length of 2 keeps the NUL and the "x"; a bare literal would stop at the NUL and add
// nothing. The tail makes a cut visible, since "a.md\0x" cut short names a.md.
std::string with_nul(const fs::path& p) { return p.string() + std::string("\0x", 2); }

struct Expected {
  std::string code;
  std::map<std::string, std::string> params;
};

void expect_error(const CmdError& e, const Expected& want, const std::string& label) {
  EXPECT_EQ(e.code, want.code) << label;
  // The maps are compared whole, so a parameter too many fails just as a missing or wrong one
  // does.
  EXPECT_EQ(e.params, want.params) << label;
}

class FsCommands : public ::testing::Test {
 protected:
  TempFolder tmp;
  // The commands answer resolved paths, so the expected ones must start from a resolved folder
  // even if the temp folder lies behind a link. Members are initialised in the order declared, so
  // tmp must come before root.
  fs::path root = fs::canonical(tmp.path());
  // The callback does nothing because these tests ask only what the state has recorded. Each test
  // gets a fresh one.
  WatchState watch{[](const FileChanged&) {}};
};

}  // namespace

TEST_F(FsCommands, ReadFileAnswersTheTextAsStoredAndTheNormalizedPath) {
  // The "sub" folder has to exist, because the request below steps through it with "..".
  fs::create_directories(root / "notes" / "sub");
  // The byte order mark and the CRLF are there to show that the text is neither stripped nor
  // converted.
  write_text(root / "notes" / "a.md", "\xEF\xBB\xBFhello\r\n");
  auto r = read_file(headless_app(), (root / "notes" / "sub" / ".." / "a.md").string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, (root / "notes" / "a.md").string());
  EXPECT_EQ(r->content, "\xEF\xBB\xBFhello\r\n");
  // The document's folder, with everything below it, is granted to the page.
  write_text(root / "notes" / "sub" / "pic.png", "x");
  // The file exists next to the granted folder, so the later refusal is about scope and not about
  // a missing file.
  write_text(root / "outside.png", "x");
  auto& scope = headless_app().asset_scope();
  EXPECT_TRUE(scope.allows(root / "notes" / "sub" / "pic.png"));
  EXPECT_FALSE(scope.allows(root / "outside.png"));
}

TEST_F(FsCommands, ReadFileErrors) {
  fs::create_directories(root / "folder");
  write_text(root / "latin1.md", "caf\xE9");
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {(root / "missing.md").string(), ENOENT_TEXT},
      {(root / "folder").string(), "Is a directory (os error 21)"},
      {(root / "latin1.md").string(), "stream did not contain valid UTF-8"},
      {with_nul(root / "a.md"), NUL_TEXT},
  };
  for (const auto& c : cases) {
    auto r = read_file(headless_app(), c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    // The path reported is the one the caller passed, with its NUL still in it, so the page can
    // match the error to its request.
    expect_error(r.error(), {"READ_FAILED", {{"path", c.path}, {"detail", c.detail}}}, c.path);
  }
}

// A FIFO's open waits for a writer and a device reads without end: neither is read, and the
// refusal comes at once, through a link too.
TEST_F(FsCommands, ReadFileRefusesWhatIsNotARegularFileWithoutWaiting) {
  // No writer ever opens this pipe, so an ordinary blocking open would hang the test.
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink(root / "pipe.md", root / "to-pipe.md");
  std::vector<fs::path> paths = {root / "pipe.md", root / "to-pipe.md"};
  // Making a device node needs root's rights. Other users run the test with the two pipe paths
  // alone.
  if (::geteuid() == 0) {
    // A zero device of our own, as /dev/zero is.
    ASSERT_EQ(::mknod((root / "zero.md").c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    fs::create_symlink(root / "zero.md", root / "to-zero.md");
    paths.push_back(root / "zero.md");
    paths.push_back(root / "to-zero.md");
  }
  for (const auto& p : paths) {
    // A steady clock is not moved by changes to the system time. Two seconds leaves room for a
    // slow machine while still catching a refusal that waits.
    auto t0 = std::chrono::steady_clock::now();
    auto r = read_file(headless_app(), p.string());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << p;
    ASSERT_FALSE(r.ok()) << p;
    expect_error(r.error(), {"READ_FAILED", {{"path", p.string()}, {"detail", "not a regular file"}}}, p.string());
  }
}

TEST_F(FsCommands, ReadFileOpensDocumentsUpToTheLimitAndRefusesLongerOnes) {
  // Sparse files: zero bytes are valid UTF-8, so only the size decides.
  auto sized = [&](const char* name, std::size_t size) {
    fs::path p = root / name;
    // resize_file needs an existing file. It then extends this one with zeros that take up hardly
    // any disk space.
    write_text(p, "");
    fs::resize_file(p, size);
    return p.string();
  };
  // The limit itself is allowed: kMaxDocumentBytes opens and one byte more does not.
  std::string at_limit = sized("limit.md", kMaxDocumentBytes);
  std::string over = sized("over.md", kMaxDocumentBytes + 1);
  auto r = read_file(headless_app(), at_limit);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r->content.size(), kMaxDocumentBytes);
  auto big = read_file(headless_app(), over);
  ASSERT_FALSE(big.ok());
  expect_error(big.error(), {"FILE_TOO_LARGE", {{"path", over}, {"limit", "25 MB"}}}, over);
  // The refused file keeps its full length; it is not cut down to fit.
  EXPECT_EQ(fs::file_size(over), kMaxDocumentBytes + 1);
}

// A folder reached through a link whose target's name text cannot carry: the answer's path would
// name another file, so the read is refused.
TEST_F(FsCommands, ReadFileRefusesADocumentWhoseFolderNameIsNotUtf8) {
  // The byte E9 is a letter in Latin-1 but not valid UTF-8 by itself. Linux accepts it in a name
  // all the same.
  fs::create_directories(root / "caf\xE9");
  write_text(root / "caf\xE9" / "a.md", "text");
  fs::create_symlink(root / "caf\xE9", root / "link");
  auto r = read_file(headless_app(), (root / "link" / "a.md").string());
  ASSERT_FALSE(r.ok());
  // The error must itself be valid text, so the bad byte shows as U+FFFD (EF BF BD) in the
  // resolved folder's name.
  expect_error(r.error(), {"NAME_NOT_UTF8", {{"path", (root / "caf\xEF\xBF\xBD" / "a.md").string()}}}, "link");
}

TEST_F(FsCommands, WriteFileRecordsTheOwnWriteForTheLinkAndItsTarget) {
  fs::create_directories(root / "real");
  // The link's target does not exist yet, so the write has to create it through the link.
  fs::create_symlink(root / "real" / "doc.md", root / "link.md");
  ASSERT_TRUE(write_file((root / "link.md").string(), "text", watch).ok());
  EXPECT_EQ(read_text(root / "real" / "doc.md"), "text");
  // Writing by renaming a new file over the path given would replace the link itself and leave the
  // target unwritten.
  EXPECT_TRUE(fs::is_symlink(root / "link.md"));
  // Recorded under both paths, so a change reported for either one can be matched to this write.
  EXPECT_TRUE(watch.has_own_write(root / "link.md"));
  EXPECT_TRUE(watch.has_own_write(root / "real" / "doc.md"));
  // Missing folders are created first.
  ASSERT_TRUE(write_file((root / "x" / "y" / "z.md").string(), "", watch).ok());
  EXPECT_TRUE(fs::is_regular_file(root / "x" / "y" / "z.md"));
}

TEST_F(FsCommands, WriteFileErrors) {
  write_text(root / "file", "");
  struct Case {
    std::string path;
    Expected want;
  };
  // A relative path and one with a NUL are turned away as invalid. The last case uses a plain file
  // as a folder, and its error names that folder, not the document.
  const Case cases[] = {
      {"a.md", {"INVALID_PATH", {{"path", "a.md"}}}},
      {with_nul(root / "a.md"), {"INVALID_PATH", {{"path", with_nul(root / "a.md")}}}},
      {(root / "file" / "a.md").string(),
       {"CREATE_DIR_FAILED", {{"path", (root / "file").string()}, {"detail", ENOTDIR_TEXT}}}},
  };
  for (const auto& c : cases) {
    auto r = write_file(c.path, "x", watch);
    ASSERT_FALSE(r.ok()) << c.path;
    expect_error(r.error(), c.want, c.path);
  }
  // The NUL cut nothing short: no file named after the part before it.
  EXPECT_FALSE(fs::exists(root / "a.md"));
}

TEST_F(FsCommands, CreateNoteMakesAnEmptyFileOnlyWhereNoneIs) {
  fs::path note = root / "deep" / "er" / "n.md";
  ASSERT_TRUE(create_note(note.string()).ok());
  EXPECT_TRUE(fs::is_regular_file(note));
  EXPECT_EQ(fs::file_size(note), 0u);
  // create_note is given no WatchState, so making a note leaves no own-write record.
  EXPECT_FALSE(watch.has_own_write(note));

  // Real content, so that a create that emptied an existing file would show in the check at the
  // end.
  write_text(root / "kept.md", "mine");
  write_text(root / "file", "");
  struct Case {
    std::string path;
    Expected want;
  };
  const Case cases[] = {
      {(root / "kept.md").string(), {"CREATE_FAILED", {{"path", (root / "kept.md").string()}, {"detail", EEXIST_TEXT}}}},
      // The folder's failure names the note, not the folder.
      {(root / "file" / "n.md").string(),
       {"CREATE_DIR_FAILED", {{"path", (root / "file" / "n.md").string()}, {"detail", ENOTDIR_TEXT}}}},
      {with_nul(root / "n2.md"), {"CREATE_FAILED", {{"path", with_nul(root / "n2.md")}, {"detail", NUL_TEXT}}}},
  };
  for (const auto& c : cases) {
    auto r = create_note(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    expect_error(r.error(), c.want, c.path);
  }
  EXPECT_EQ(read_text(root / "kept.md"), "mine");
  // A path cut at its NUL would have left this file behind.
  EXPECT_FALSE(fs::exists(root / "n2.md"));
}

TEST_F(FsCommands, CreateFolderMakesExactlyThatFolder) {
  ASSERT_TRUE(create_folder((root / "a").string()).ok());
  EXPECT_TRUE(fs::is_directory(root / "a"));
  struct Case {
    std::string path;
    std::string detail;
  };
  // Only the last folder is made, unlike in write_file and create_note, so "x/y/z" fails while "x"
  // is missing.
  const Case cases[] = {
      {(root / "a").string(), EEXIST_TEXT},
      {(root / "x" / "y" / "z").string(), ENOENT_TEXT},
      {with_nul(root / "b"), NUL_TEXT},
  };
  for (const auto& c : cases) {
    auto r = create_folder(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    expect_error(r.error(), {"CREATE_FOLDER_FAILED", {{"path", c.path}, {"detail", c.detail}}}, c.path);
  }
  // The failed request must leave no part of its path behind.
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(root / "b"));
}

TEST_F(FsCommands, RenamePathAnswersTheNewPathWithACanonicalFolder) {
  fs::create_directories(root / "d" / "sub");
  write_text(root / "d" / "a.md", "a");
  // The new name is a bare name, not a path. It is joined to the resolved folder, so "d/sub/.."
  // becomes "d" in the answer.
  auto r = rename_path((root / "d" / "sub" / ".." / "a.md").string(), "b.md");
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(*r, (root / "d" / "b.md").string());
  EXPECT_EQ(read_text(root / "d" / "b.md"), "a");
  // Folders too, and a new name differing only in letter case is a new name here.
  ASSERT_TRUE(rename_path((root / "d" / "sub").string(), "Sub").ok());
  EXPECT_TRUE(fs::is_directory(root / "d" / "Sub"));
  ASSERT_TRUE(rename_path((root / "d" / "b.md").string(), "B.md").ok());
}

TEST_F(FsCommands, RenamePathErrorsAndNothingIsReplaced) {
  write_text(root / "a.md", "a");
  write_text(root / "taken.md", "taken");
  // Its target is missing, so a check that follows links would call the name free.
  fs::create_symlink(root / "nowhere", root / "dangling");
  std::string a = (root / "a.md").string();
  struct Case {
    std::string path;
    std::string name;
    Expected want;
  };
  // The first four cases pair a good path with a bad name; the colon is refused although Linux
  // allows it. "/" has no name of its own to change. The name ".." is found as an entry already
  // there, so it answers NAME_EXISTS and not INVALID_NAME.
  const Case cases[] = {
      {a, "", {"INVALID_NAME", {{"name", ""}}}},
      {a, "x/y.md", {"INVALID_NAME", {{"name", "x/y.md"}}}},
      {a, "x:y.md", {"INVALID_NAME", {{"name", "x:y.md"}}}},
      {a, std::string("x\0y", 3), {"INVALID_NAME", {{"name", std::string("x\0y", 3)}}}},
      {"a.md", "b.md", {"INVALID_PATH", {{"path", "a.md"}}}},
      {"/", "b", {"INVALID_PATH", {{"path", "/"}}}},
      {with_nul(root / "a.md"), "b.md", {"INVALID_PATH", {{"path", with_nul(root / "a.md")}}}},
      {a, "taken.md", {"NAME_EXISTS", {{"name", "taken.md"}}}},
      // A link that points nowhere is still an entry.
      {a, "dangling", {"NAME_EXISTS", {{"name", "dangling"}}}},
      {a, "..", {"NAME_EXISTS", {{"name", ".."}}}},
      {(root / "missing.md").string(), "c.md",
       {"RENAME_FAILED", {{"path", (root / "missing.md").string()}, {"detail", ENOENT_TEXT}}}},
  };
  for (const auto& c : cases) {
    auto r = rename_path(c.path, c.name);
    ASSERT_FALSE(r.ok()) << c.path << " -> " << c.name;
    expect_error(r.error(), c.want, c.path + " -> " + c.name);
  }
  // A plain rename on Linux silently replaces a file at the new name, so both files are read again
  // to show that neither was moved or lost.
  EXPECT_EQ(read_text(root / "a.md"), "a");
  EXPECT_EQ(read_text(root / "taken.md"), "taken");
  EXPECT_TRUE(fs::is_symlink(root / "dangling"));
}

TEST_F(FsCommands, GitRootOfFindsTheInnermostRepository) {
  fs::create_directories(root / "repo" / ".git");
  fs::create_directories(root / "repo" / "src" / "deep");
  fs::create_directories(root / "repo" / "vendor" / "lib");
  // An entry named .git counts whether it is a folder or a file, so this inner one hides the outer
  // repository from everything in "lib".
  write_text(root / "repo" / "vendor" / "lib" / ".git", "gitdir: elsewhere");  // a worktree's file
  // Gives no root only as long as no folder above the temp folder holds a .git entry.
  fs::create_directories(root / "plain");
  struct Case {
    fs::path path;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {root / "repo" / "src" / "deep" / "a.md", root / "repo"},
      {root / "repo" / "src" / "deep", root / "repo"},
      {root / "repo", root / "repo"},
      {root / "repo" / "vendor" / "lib" / "x.md", root / "repo" / "vendor" / "lib"},
      {root / "plain" / "a.md", std::nullopt},
      {root / "repo" / "missing" / "a.md", root / "repo"},  // a missing folder is walked up too
  };
  for (const auto& c : cases) {
    GitRootResult r = git_root_of(c.path.string());
    EXPECT_EQ(r.path, c.path.string());
    EXPECT_EQ(r.root, c.root ? std::optional(c.root->string()) : std::nullopt) << c.path;
  }
  // A relative path gets no root, even when the tests themselves run inside a repository; it is
  // not looked up from the current folder.
  GitRootResult bare = git_root_of("a.md");
  EXPECT_EQ(bare.path, "a.md");
  EXPECT_EQ(bare.root, std::nullopt);
  // The missing root is written as null and not left out, so the page finds both keys in each
  // answer.
  shell::Json j;
  to_json(j, git_root_of((root / "plain" / "a.md").string()));
  EXPECT_EQ(j.dump(), R"({"path":")" + (root / "plain" / "a.md").string() + R"(","root":null})");
}

TEST_F(FsCommands, DefaultHomeIsTheTrimmedSettingOrQuilloryInTheHomeFolder) {
  // The folder "me" is never made: the answer is built from HOME without needing it on disk.
  ScopedEnv home("HOME", (root / "me").string());
  fs::create_directories(root / "notes");
  struct Case {
    std::string scratch_dir;
    std::string answer;
  };
  // A setting of white space alone counts as unset. The ideographic and no-break spaces are
  // trimmed like ordinary ones, and ".." is resolved although "daily" does not exist.
  const Case cases[] = {
      {"", (root / "me" / "Quillory").string()},
      {"  \t ", (root / "me" / "Quillory").string()},
      {"  " + (root / "notes").string() + "  ", (root / "notes").string()},
      {"\u3000" + (root / "notes").string() + "\u00a0\n", (root / "notes").string()},
      {(root / "notes" / ".." / "notes" / "daily").string(), (root / "notes" / "daily").string()},
  };
  for (const auto& c : cases) {
    auto r = default_home_dir(headless_app(), c.scratch_dir);
    ASSERT_TRUE(r.ok()) << c.scratch_dir;
    EXPECT_EQ(*r, c.answer) << c.scratch_dir;
  }
  EXPECT_FALSE(fs::exists(root / "me" / "Quillory")) << "not created";
  auto bad = default_home_dir(headless_app(), with_nul(root / "n"));
  ASSERT_FALSE(bad.ok());
  // Unlike the other errors here, this one carries no path, only the detail.
  expect_error(bad.error(), {"HOME_DIR_FAILED", {{"detail", NUL_TEXT}}}, "NUL");
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
  // In the fourth pair the em space and line separator go from the front and the two wide spaces
  // from the back, while the no-break space between the letters stays. In the fifth the leading
  // zero-width space stops the trim, so the space after it stays too.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r a", "a"},
      {"\u2003\u2028a\u00a0b\u205f\u3000", "a\u00a0b"},
      {"\u200b a", "\u200b a"},  // a zero-width space is not white space
      {"\u00a0", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST_F(FsCommands, OpenImageGrantsExactlyThatImage) {
  fs::create_directories(root / "pics" / "sub");
  // The upper-case ending shows that letter case does not matter in telling an image by its name.
  write_text(root / "pics" / "x.PNG", "png");
  write_text(root / "pics" / "y.png", "png");
  write_text(root / "pics" / "note.md", "text");
  // A folder named like an image passes the name check and must be stopped by what is on disk.
  fs::create_directories(root / "pics" / "folder.png");
  auto r = open_image(headless_app(), (root / "pics" / "sub" / ".." / "x.PNG").string());
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r->path, (root / "pics" / "x.PNG").string());
  auto& scope = headless_app().asset_scope();
  EXPECT_TRUE(scope.allows(root / "pics" / "x.PNG"));
  // This neighbour exists and is an image too, yet stays closed. Reading a document, by contrast,
  // opens its whole folder.
  EXPECT_FALSE(scope.allows(root / "pics" / "y.png")) << "only the one file";

  struct Case {
    std::string path;
    Expected want;
  };
  std::string md = (root / "pics" / "note.md").string();
  std::string missing = (root / "pics" / "missing.png").string();
  std::string folder = (root / "pics" / "folder.png").string();
  // The ending after the NUL is still ".png", so the path gets past the image check and fails at
  // the lookup instead.
  std::string nul = with_nul(root / "pics" / "y") + ".png";
  // The note exists, so its refusal rests on the name. A missing file, a folder and a path with a
  // NUL share one detail, "not found".
  const Case cases[] = {
      {md, {"NOT_AN_IMAGE", {{"path", md}}}},
      {missing, {"READ_FAILED", {{"path", missing}, {"detail", "not found"}}}},
      {folder, {"READ_FAILED", {{"path", folder}, {"detail", "not found"}}}},
      {nul, {"READ_FAILED", {{"path", nul}, {"detail", "not found"}}}},
  };
  for (const auto& c : cases) {
    auto e = open_image(headless_app(), c.path);
    ASSERT_FALSE(e.ok()) << c.path;
    expect_error(e.error(), c.want, c.path);
  }
}

TEST_F(FsCommands, WriteFileDoesNotReplaceAFileAnotherProgramChangedSinceItWasReadOrWritten) {
  const fs::path doc = root / "doc.md";
  // This write sets the known content to "mine 1"; the next line changes the file without going
  // through the commands.
  ASSERT_TRUE(write_file(doc.string(), "mine 1", watch).ok());
  write_text(doc, "outside");
  auto refused = write_file(doc.string(), "mine 2", watch);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "FILE_CHANGED");
  EXPECT_EQ(refused.error().params.at("path"), doc.string());
  EXPECT_EQ(read_text(doc), "outside");
  // Once read again (and merged), the save goes through.
  ASSERT_TRUE(read_file(headless_app(), doc.string()).ok());
  ASSERT_TRUE(write_file(doc.string(), "merged", watch).ok());
  EXPECT_EQ(read_text(doc), "merged");
  // The same bytes through a new file, or the file gone, are no change to merge.
  write_text(root / "other.md", "merged");
  // The rename puts a different file at the path with the same bytes, so what counts is the
  // content, not the file's identity or times.
  fs::rename(root / "other.md", doc);
  ASSERT_TRUE(write_file(doc.string(), "again", watch).ok());
  // With the file gone there is no content a write could destroy, so the old record must not block
  // it.
  fs::remove(doc);
  ASSERT_TRUE(write_file(doc.string(), "made anew", watch).ok());
  EXPECT_EQ(read_text(doc), "made anew");
  // Through a link the file it points to is what is checked.
  fs::create_symlink(doc, root / "alias.md");
  // The last known content is "made anew", recorded under doc's own path. The write through
  // alias.md has to reach that record to notice the difference.
  write_text(doc, "outside again");
  auto through = write_file((root / "alias.md").string(), "mine 3", watch);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().code, "FILE_CHANGED");
  EXPECT_EQ(read_text(doc), "outside again");
}

TEST_F(FsCommands, ADocumentReadThroughALinkedFolderIsCheckedUnderThePathThePageSavesTo) {
  // The page saves to the path read_file answers, the folder's real one: what another program
  // wrote since the read must be found there too.
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "linked");
  write_text(root / "real" / "doc.md", "as read");
  auto read = read_file(headless_app(), (root / "linked" / "doc.md").string());
  ASSERT_TRUE(read.ok());
  // The rest of the test rests on this: the answered path differs from the one asked for, so a
  // record kept only under "linked" would miss the save below.
  ASSERT_EQ(read->path, (root / "real" / "doc.md").string());
  write_text(root / "real" / "doc.md", "outside");
  auto refused = write_file(read->path, "mine", watch);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "FILE_CHANGED");
  EXPECT_EQ(read_text(root / "real" / "doc.md"), "outside");
}

TEST_F(FsCommands, ANoteMadeAgainWhereAWrittenOneWasDeletedTakesItsFirstWrite) {
  const fs::path copy = root / "a 2.md";
  ASSERT_TRUE(create_note(copy.string()).ok());
  ASSERT_TRUE(write_file(copy.string(), "first copy", watch).ok());
  fs::remove(copy);
  // The new note is empty while the last content written here was "first copy". Unless creating it
  // renews the record, the next write would see a difference and be refused as FILE_CHANGED.
  ASSERT_TRUE(create_note(copy.string()).ok());
  ASSERT_TRUE(write_file(copy.string(), "second copy", watch).ok());
  EXPECT_EQ(read_text(copy), "second copy");
  // Another program's bytes in the note it made are still a change to merge first.
  ASSERT_TRUE(create_note((root / "b.md").string()).ok());
  // The known content after create_note is the empty file, so these bytes are a change the writer
  // has not seen.
  write_text(root / "b.md", "outside");
  auto refused = write_file((root / "b.md").string(), "mine", watch);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "FILE_CHANGED");
}
