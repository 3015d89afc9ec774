/*
 * Exercises resolve_symlinks and save_atomic against real files in a temporary folder. Seen from
 * outside, a save follows links to the final target, creates a temporary file in the target's
 * folder, asks an optional check, and renames the temporary over the target; where that cannot
 * work it may write in place. The tests observe these stages through contents, modes, links, error
 * codes and file events, and many end by looking for leftover temporary files. Tests that need a
 * file size limit or another user fork a child, which reports through its exit status, so the test
 * process keeps its own limits and rights.
 */
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fs_commands.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Looks at the direct entries of one folder and does not descend, so a test that saves into a
// subfolder has to pass that subfolder.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n.size() >= 7 && n.ends_with(".ql-tmp")) names.push_back(n);
  }
  return names;
}

// Follows links and keeps the set-id and sticky bits beside the permissions. The struct starts
// zeroed, so a failed stat shows up as mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(ResolveSymlinks, FollowsChainsRelativeAndAbsoluteAndStopsAfterFortyHops) {
  TempFolder t;
  write_text(t / "real.md", "x");
  fs::create_directory(t / "sub");
  fs::create_symlink("../real.md", t / "sub" / "rel");  // relative to the link's folder
  fs::create_symlink(t / "sub" / "rel", t / "abs");
  // The link's text is joined to the link's folder without being normalised. Paths compare element
  // by element, so the expected value has to keep the "..".
  EXPECT_EQ(resolve_symlinks(t / "abs"), t / "sub" / ".." / "real.md");
  EXPECT_EQ(resolve_symlinks(t / "real.md"), t / "real.md");
  EXPECT_EQ(resolve_symlinks(t / "missing"), t / "missing");

  // A link whose target is missing still resolves to the place it names, which lets a save create
  // the file there.
  fs::create_symlink("gone.md", t / "dangling");
  EXPECT_EQ(resolve_symlinks(t / "dangling"), t / "gone.md");

  // l0 -> l1 -> ... -> l41 -> end: after 40 hops the path reached is l40.
  for (int i = 0; i <= 41; ++i) fs::create_symlink(i == 41 ? "end" : "l" + std::to_string(i + 1), t / ("l" + std::to_string(i)));
  EXPECT_EQ(resolve_symlinks(t / "l0"), t / "l40");
  // From l2 the chain is exactly 40 links, l2 to l41, so the last permitted hop still reaches the
  // end.
  EXPECT_EQ(resolve_symlinks(t / "l2"), t / "end");

  fs::create_symlink("b", t / "a");
  fs::create_symlink("a", t / "b");
  EXPECT_EQ(resolve_symlinks(t / "a"), t / "a");  // an even number of hops lands on a again
}

struct SaveCase {
  const char* name;
  std::string path;     // relative to the folder; "" marks a bare name
  const char* code;     // "" for success
  const char* param;    // expected "path" param, relative ("" when none)
};

TEST(SaveAtomic, TableOfTargets) {
  const std::vector<SaveCase> cases = {
      {"plain new file", "new.md", "", ""},
      {"missing folders are created", "a/b/c/new.md", "", ""},
      {"trailing separator names the file", "slash.md/", "", ""},
      {"path under a regular file", "file.md/inner.md", "CREATE_DIR_FAILED", "file.md"},
      {"ends in ..", "a/..", "INVALID_PATH", "a/.."},
      {"existing folder as target", "folder", "SAVE_FAILED", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so what one target creates cannot help or block the next.
    TempFolder t;
    write_text(t / "file.md", "keep");
    fs::create_directory(t / "folder");
    write_text(t / "folder" / "inside", "x");
    auto r = save_atomic(t / c.path, "hello");
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(r.ok()) << r.error().debug();
      std::string written = c.path;
      // The row "slash.md/" is saved as slash.md, so the separator has to go before the file is
      // read back.
      if (written.ends_with('/')) written.pop_back();
      EXPECT_EQ(read_text(t / written), "hello");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.code);
      // The path reported can be shorter than the one asked for: for file.md/inner.md it is
      // file.md, the part that stands in the way.
      EXPECT_EQ(r.error().params.at("path"), (t / c.param).string());
      EXPECT_EQ(read_text(t / "file.md"), "keep");
      // INVALID_PATH comes without a detail, while the other failures in the table carry one.
      EXPECT_EQ(r.error().params.count("detail"), r.error().code == "INVALID_PATH" ? 0u : 1u);
    }
    EXPECT_TRUE(leftovers(t.path()).empty());
  }
}

TEST(SaveAtomic, BareNameAndRootAreInvalidAndCreateNothing) {
  // Each of these lacks either a parent folder or a file name: "note.md" and "." have no folder
  // part, and "/" names no file.
  for (const char* p : {"note.md", "/", "."}) {
    SCOPED_TRACE(p);
    auto r = save_atomic(p, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "INVALID_PATH");
    EXPECT_EQ(r.error().params.at("path"), p);
  }
  // Relative to the working directory, which is where a bare name would have landed.
  EXPECT_FALSE(fs::exists("note.md"));
}

TEST(SaveAtomic, SavingThroughLinksWritesTheFinalTargetAndKeepsTheLinks) {
  TempFolder t;
  write_text(t / "real.md", "old");
  fs::create_symlink("real.md", t / "hop2");
  fs::create_symlink("hop2", t / "hop1");
  // A rename onto hop1 itself would turn the link into a file and leave real.md old, so the chain
  // has to be resolved first.
  ASSERT_TRUE(save_atomic(t / "hop1", "new").ok());
  EXPECT_EQ(read_text(t / "real.md"), "new");
  EXPECT_TRUE(fs::is_symlink(t / "hop1"));
  EXPECT_TRUE(fs::is_symlink(t / "hop2"));

  // A link to a file that does not exist yet creates it, folders included.
  fs::create_symlink("later/dir/made.md", t / "dangling");
  ASSERT_TRUE(save_atomic(t / "dangling", "made").ok());
  EXPECT_EQ(read_text(t / "later" / "dir" / "made.md"), "made");
  EXPECT_TRUE(fs::is_symlink(t / "dangling"));
}

TEST(SaveAtomic, ACycleOfLinksIsReplacedByARegularFileWhereTheHopsEnd) {
  TempFolder t;
  fs::create_symlink("b", t / "a");
  fs::create_symlink("a", t / "b");
  // Forty hops from a end on a itself, so the rename replaces that link. The link b is not touched
  // and now leads to the written file.
  ASSERT_TRUE(save_atomic(t / "a", "broken").ok());
  EXPECT_FALSE(fs::is_symlink(t / "a"));
  EXPECT_EQ(read_text(t / "a"), "broken");
  EXPECT_TRUE(fs::is_symlink(t / "b"));
}

TEST(SaveAtomic, EmptyContentGivesAnEmptyFile) {
  TempFolder t;
  write_text(t / "doc.md", "something");
  ASSERT_TRUE(save_atomic(t / "doc.md", "").ok());
  EXPECT_TRUE(fs::exists(t / "doc.md"));
  EXPECT_EQ(fs::file_size(t / "doc.md"), 0u);
}

TEST(SaveAtomic, ContentIsWrittenByteForByte) {
  TempFolder t;
  std::string bytes;
  // 196615 bytes, 7 more than a multiple of 64 KiB, so writing in blocks of that size ends in a
  // partial one. Since 31 is odd, i * 31 runs through all 256 byte values, zero and newline
  // included.
  for (int i = 0; i < 3 * 65536 + 7; ++i) bytes.push_back(static_cast<char>(i * 31));
  ASSERT_TRUE(save_atomic(t / "bin", bytes).ok());
  EXPECT_EQ(read_text(t / "bin"), bytes);
}

TEST(SaveAtomic, AnExistingFileKeepsItsModeAndANewFileGetsTheUmaskMode) {
  TempFolder t;
  // A rename needs write permission on the folder, not on the file, so a 0444 file can be saved as
  // well and stays 0444.
  for (mode_t m : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(m);
    write_text(t / "f", "old");
    fs::permissions(t / "f", static_cast<fs::perms>(m));
    ASSERT_TRUE(save_atomic(t / "f", "new").ok());
    EXPECT_EQ(mode_of(t / "f"), m);
    EXPECT_EQ(read_text(t / "f"), "new");
  }
  // The umask is read once per process; the test runs with the process's own.
  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(save_atomic(t / "fresh.md", "x").ok());
  // With a umask of 022, for example, this expects 0666 & ~022 = 0644.
  EXPECT_EQ(mode_of(t / "fresh.md"), 0666 & ~mask);
}

// A conflict copy made while its document was 0644 is written again after another program made
// the document private: the copy is narrowed with it, replaced or written in place, and never
// widened.
TEST(SaveAtomic, ACopyIsNoWiderThanItsDocumentIsNow) {
  TempFolder t;
  struct Case {
    mode_t doc;  // 0: the document is gone
    mode_t copy, want;
  };
  // Bits that only the copy has are dropped: 0664 beside a 0640 document becomes 0640, while 0600
  // beside 0644 stays 0600. The copy's owner keeps read and write even beside a 0400 document, and
  // with no document the result is 0600.
  const Case cases[] = {{0600, 0644, 0600}, {0640, 0664, 0640}, {0644, 0600, 0600}, {0, 0644, 0600}, {0400, 0644, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.doc << " " << c.copy);
    // Removing the document gives the row with mode 0 its missing file and lets the other rows
    // start from a new one.
    fs::remove(t / "a.md");
    if (c.doc != 0) {
      write_text(t / "a.md", "doc");
      ::chmod((t / "a.md").c_str(), c.doc);
    }
    write_text(t / "a 2.md", "");
    ::chmod((t / "a 2.md").c_str(), c.copy);
    ASSERT_TRUE(save_atomic(t / "a 2.md", "mine", {}, no_wider_than(t / "a.md", 0600)).ok());
    EXPECT_EQ(mode_of(t / "a 2.md"), c.want);
    EXPECT_EQ(read_text(t / "a 2.md"), "mine");
    // Another name of the copy makes it a write in place: narrowed all the same, before its text.
    fs::create_hard_link(t / "a 2.md", t / "link");
    ::chmod((t / "a 2.md").c_str(), c.copy);
    ASSERT_TRUE(save_atomic(t / "a 2.md", "mine again", {}, no_wider_than(t / "a.md", 0600)).ok());
    // Checked through the second name on purpose: a rename would have given "a 2.md" a new inode
    // and left the old mode and text under link.
    EXPECT_EQ(mode_of(t / "link"), c.want);
    EXPECT_EQ(read_text(t / "link"), "mine again");
    // Has to go before the next row, which creates the same link again and needs a copy with a
    // single name for its first save.
    fs::remove(t / "link");
  }
  EXPECT_TRUE(leftovers(t.path()).empty());
}

TEST(SaveAtomic, TemporaryNamesCountUpAndAreCreatedNew) {
  TempFolder t;
  // Non-blocking, so if no file was created the read fails and the list stays empty, where a
  // blocking read would hang.
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  // A rename into the folder is reported as a move, not a creation. Each save therefore adds one
  // event, for its temporary file, and n.md itself does not appear.
  ASSERT_GE(::inotify_add_watch(in, t.path().c_str(), IN_CREATE), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_atomic(t / "n.md", std::to_string(i)).ok());
  std::vector<std::string> created;
  alignas(inotify_event) char buf[4096];
  ssize_t len = ::read(in, buf, sizeof buf);
  ::close(in);
  for (ssize_t off = 0; off < len;) {
    auto* ev = reinterpret_cast<inotify_event*>(buf + off);
    // The length counts the zero bytes that pad the name, so the name is read as a C string while
    // the step to the next record uses the full length.
    if (ev->len) created.emplace_back(ev->name);
    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
  }
  ASSERT_EQ(created.size(), 3u);
  const std::string prefix = ".n.md." + std::to_string(::getpid()) + "-";
  std::vector<unsigned long> counters;
  for (const auto& name : created) {
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".ql-tmp")) << name;
    // stoul stops at the first character that is not a digit, so the suffix after the counter
    // needs no cutting.
    counters.push_back(std::stoul(name.substr(prefix.size())));
  }
  // Earlier saves in this process have already moved the counter, so the test checks the steps
  // between values and not where they start.
  EXPECT_EQ(counters[1], counters[0] + 1);
  EXPECT_EQ(counters[2], counters[1] + 1);
  EXPECT_TRUE(leftovers(t.path()).empty());
  EXPECT_EQ(read_text(t / "n.md"), "2");

  // The next name taken by something else: the save refuses to reuse it and the target stays.
  const fs::path taken = t / (prefix + std::to_string(counters[2] + 1) + ".ql-tmp");
  // This works because no other save runs in between: the name is predicted from the last counter
  // seen. The file inside shows afterwards that the folder was not cleared away.
  fs::create_directory(taken);
  write_text(taken / "keep", "k");
  auto r = save_atomic(t / "n.md", "3");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "WRITE_FAILED");
  // Error 17 is EEXIST, which shows that the temporary file is created exclusively. A plain open
  // for writing would have reported a directory instead.
  EXPECT_EQ(r.error().params.at("detail"), "File exists (os error 17)");
  EXPECT_EQ(read_text(t / "n.md"), "2");
  EXPECT_EQ(read_text(taken / "keep"), "k");
}

TEST(SaveAtomic, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  // File size limit in a child: the write fails with EFBIG, which root cannot bypass.
  TempFolder t;
  write_text(t / "doc.md", "old content");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ has to be ignored by now, or its default action would kill the child before the
    // write could return an error. With 4096 bytes allowed, a 10000-byte save cannot complete.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = save_atomic(t / "doc.md", std::string(10000, 'z'));
    // Error 27 is EFBIG. A failed expectation in the child would not reach the parent's results,
    // so the checks are folded into one exit status.
    bool right = !r.ok() && r.error().code == "WRITE_FAILED" && r.error().params.at("path") == (t / "doc.md").string() &&
                 r.error().params.at("detail").find("(os error 27)") != std::string::npos;
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(t / "doc.md"), "old content");
  EXPECT_TRUE(leftovers(t.path()).empty());
}

TEST(SaveAtomic, RefusesWhatIsNotARegularFileAlsoThroughALinkAndReplacesNothing) {
  TempFolder t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  // Character device 1:3 is the Linux null device. Writing to it would succeed and lose the text,
  // so the save has to refuse it by file type.
  ASSERT_EQ(::mknod((t / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  fs::create_directory(t / "folder");
  fs::create_symlink(t / "fifo", t / "to-fifo");
  fs::create_symlink("null", t / "to-null");
  // A blocking open of a fifo for writing waits for a reader, and there is none here, so the type
  // has to be known before such an open.
  for (const char* name : {"fifo", "null", "folder", "to-fifo", "to-null"}) {
    SCOPED_TRACE(name);
    auto r = save_atomic(t / name, "text");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "SAVE_FAILED");
    EXPECT_EQ(r.error().params.at("detail"), "not a regular file");
  }
  struct stat st {};
  // lstat does not follow links, so this shows that the nodes themselves are still there and no
  // regular file has taken their place.
  ASSERT_EQ(::lstat((t / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((t / "null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(t / "to-fifo"));
  EXPECT_TRUE(fs::is_symlink(t / "to-null"));
  EXPECT_TRUE(leftovers(t.path()).empty());
}

TEST(SaveAtomic, KeepsTheOwnerAndGroupOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempFolder t;
  write_text(t / "theirs.md", "old");
  // User and group ids differ, so swapping them would be noticed. Without a handover, a
  // replacement created by root would belong to root.
  ASSERT_EQ(::chown((t / "theirs.md").c_str(), 4321, 4322), 0);
  ::chmod((t / "theirs.md").c_str(), 0640);
  ASSERT_TRUE(save_atomic(t / "theirs.md", "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat((t / "theirs.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_text(t / "theirs.md"), "new");
}

TEST(SaveAtomic, WritesInPlaceWhereNoTemporaryFileCanBeMadeButTheFileIsWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the save as another user";
  TempFolder t;
  fs::create_directory(t / "locked");
  // Longer than the new text, so a write in place that forgot to truncate would leave a visible
  // tail.
  write_text(t / "locked" / "doc.md", "old content that is longer");
  write_text(t / "locked" / "ro.md", "read-only");
  ::chown((t / "locked" / "doc.md").c_str(), 65534, 65534);
  ::chmod((t / "locked").c_str(), 0755);  // root's: nobody may not create files in it
  ::chmod(t.path().c_str(), 0755);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, since after setuid the process no longer has the right to
    // change it. Status 2 tells a failed setup from a failed check.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto in_place = save_atomic(t / "locked" / "doc.md", "new");
    // This file still belongs to root in a folder nobody cannot write, so neither a rename nor a
    // write in place is possible.
    auto refused = save_atomic(t / "locked" / "ro.md", "x");
    bool right = in_place.ok() && !refused.ok() && refused.error().code == "WRITE_FAILED";
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(t / "locked" / "doc.md"), "new");
  EXPECT_EQ(read_text(t / "locked" / "ro.md"), "read-only");
  EXPECT_TRUE(leftovers(t / "locked").empty());
}

TEST(SaveAtomic, ACheckThatRefusesJustBeforeTheReplaceLeavesTheFileAndNoTemporary) {
  TempFolder t;
  write_text(t / "doc.md", "old");
  fs::path asked;
  // The check is given the target path, and an error it returns ends the save and becomes its
  // result.
  auto r = save_atomic(t / "doc.md", "new", [&](const fs::path& target) -> std::optional<CmdError> {
    asked = target;
    write_text(target, "outside");  // another program's write while the temporary was written
    return CmdError("FILE_CHANGED").with_param("path", target);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "FILE_CHANGED");
  EXPECT_EQ(asked, t / "doc.md");
  // The other program's text has to survive: neither the new content nor the old one may be put
  // over it.
  EXPECT_EQ(read_text(t / "doc.md"), "outside");
  EXPECT_TRUE(leftovers(t.path()).empty());
}
