// What a save keeps of the file it writes besides its bytes: attributes, ACL, other names,
// another program's open descriptor, and files a new file cannot replace.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fs_commands.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* ACL = "system.posix_acl_access";

// The first call, without a buffer, asks for the size and the second fetches the value, which is
// then cut to the length really read. An empty value comes back as an empty string, while nullopt
// stands for a missing attribute or a failed call.
std::optional<std::string> xattr(const fs::path& p, const char* name) {
  ssize_t n = ::getxattr(p.c_str(), name, nullptr, 0);
  if (n < 0) return std::nullopt;
  std::string v(static_cast<std::size_t>(n), '\0');
  n = ::getxattr(p.c_str(), name, v.data(), v.size());
  if (n < 0) return std::nullopt;
  v.resize(static_cast<std::size_t>(n));
  return v;
}

// The struct starts zeroed, so a failed stat gives zero ids and mode.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// A failed ASSERT leaves only this helper, so the calling test goes on after the failure is
// recorded.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Looks at direct entries only, so each folder that was saved into needs its own call.
bool no_leftovers(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().ends_with(".ql-tmp")) return false;
  }
  return true;
}

// Runs `body` in a child as the user nobody; answers whether it returned true.
template <class F>
bool as_nobody(F body) {
  pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once the user id is given up, the groups can no longer be changed. Root's
    // supplementary groups are dropped too, or they could still grant access.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed setup (status 2) and a child killed by a signal both count as false. The body runs in
  // a copy of the process, so variables it changes stay unchanged in the caller.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(SaveKeeps, UserAttributesAndTheAccessAclOfTheOldFile) {
  TempFolder t;
  const fs::path doc = t / "doc.md";
  write_text(doc, "old");
  ::chmod(doc.c_str(), 0640);
  // The length is given because the value begins with a zero byte, where a plain string
  // constructor would stop.
  const std::string binary("\x00\x01\xff tag", 6);
  ASSERT_EQ(::setxattr(doc.c_str(), "user.xdg.tags", "work", 4, 0), 0) << "no user attributes on this file system";
  ASSERT_EQ(::setxattr(doc.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
  // With an ACL, the group bits of the mode show the mask. The file still reads as 0640 although
  // its owning group has no access, so a save that copied the mode alone would open it to that
  // group.
  sh("setfacl -m u:4321:r--,g::---,m::r-- '" + doc.string() + "'");
  const auto acl = xattr(doc, ACL);
  ASSERT_TRUE(acl);
  const mode_t mode = stat_of(doc).st_mode & 07777;
  // The old file and its replacement exist side by side until the rename, so a replaced file must
  // show a different inode number.
  const ino_t before = stat_of(doc).st_ino;

  ASSERT_TRUE(save_atomic(doc, "new").ok());
  EXPECT_EQ(read_text(doc), "new");
  EXPECT_NE(stat_of(doc).st_ino, before);  // still a replacement, not a write in place
  EXPECT_EQ(xattr(doc, "user.xdg.tags"), "work");
  EXPECT_EQ(xattr(doc, "user.binary"), binary);
  EXPECT_EQ(xattr(doc, ACL), acl);
  EXPECT_EQ(stat_of(doc).st_mode & 07777, mode);
  EXPECT_TRUE(no_leftovers(t.path()));
}

TEST(SaveKeeps, TheFileFlagsAUserSets) {
  TempFolder t;
  const fs::path doc = t / "doc.md";
  write_text(doc, "old");
  if (std::system(("chattr +d +A '" + doc.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system takes no such flags";
  }
  auto flags = [&] {
    int fd = ::open(doc.c_str(), O_RDONLY);
    int f = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &f);
    ::close(fd);
    // File systems set flags of their own, such as the extents flag on ext4, so only the two flags
    // set here are compared.
    return f & (FS_NODUMP_FL | FS_NOATIME_FL);
  };
  ASSERT_EQ(flags(), FS_NODUMP_FL | FS_NOATIME_FL);
  ASSERT_TRUE(save_atomic(doc, "new").ok());
  EXPECT_EQ(read_text(doc), "new");
  EXPECT_EQ(flags(), FS_NODUMP_FL | FS_NOATIME_FL);
}

TEST(SaveKeeps, NoAclTheOldFileDidNotHaveThoughTheFolderGivesNewFilesOne) {
  TempFolder t;
  const fs::path doc = t / "doc.md";
  write_text(doc, "old");
  ::chmod(doc.c_str(), 0600);
  // Files created in the folder inherit this default ACL, the save's temporary file included, so
  // the save has to take it off again before the result matches the old file.
  sh("setfacl -d -m u:4321:rw- '" + t.path().string() + "'");
  ASSERT_TRUE(save_atomic(doc, "new").ok());
  EXPECT_EQ(xattr(doc, ACL), std::nullopt);
  EXPECT_EQ(stat_of(doc).st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(doc), "new");
}

TEST(SaveKeeps, EveryNameOfAHardLinkedFileAndItsAttributes) {
  TempFolder t;
  fs::create_directory(t / "other");
  // Longer than the new text, so a write in place without truncation would show.
  write_text(t / "doc.md", "old text that is longer than the new");
  fs::create_hard_link(t / "doc.md", t / "other" / "same.md");
  ASSERT_EQ(::setxattr((t / "doc.md").c_str(), "user.k", "v", 1, 0), 0);
  const ino_t before = stat_of(t / "doc.md").st_ino;
  ASSERT_TRUE(save_atomic(t / "doc.md", "new").ok());
  EXPECT_EQ(read_text(t / "doc.md"), "new");
  EXPECT_EQ(read_text(t / "other" / "same.md"), "new");
  // A rename would put a new inode under doc.md alone and leave the old text in other/same.md. The
  // unchanged inode shows that the save wrote through the existing file.
  EXPECT_EQ(stat_of(t / "doc.md").st_ino, before);
  EXPECT_EQ(stat_of(t / "doc.md").st_nlink, 2u);
  EXPECT_EQ(xattr(t / "doc.md", "user.k"), "v");
  EXPECT_TRUE(no_leftovers(t.path()));
}

TEST(SaveKeeps, WhatAnotherProgramWritesThroughTheDescriptorItHoldsAfterTheSave) {
  TempFolder t;
  const fs::path doc = t / "doc.md";
  write_text(doc, "head\none\n");
  // Two pipes fix the order: the child reports on done once it has the file open, then waits on go
  // until the save is over.
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = ::open(doc.c_str(), O_WRONLY | O_APPEND);
    char c = 0;
    (void)!::write(done[1], "o", 1);  // holding it
    (void)!::read(go[0], &c, 1);
    (void)!::write(fd, "two\n", 4);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  const ino_t before = stat_of(doc).st_ino;
  ASSERT_TRUE(save_atomic(doc, "mine head\none\n").ok());
  // A rename would leave the writer's descriptor on the removed old file, and its next line would
  // be lost.
  EXPECT_EQ(stat_of(doc).st_ino, before);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ::waitpid(writer, &status, 0);
  // O_APPEND writes at the end as it is at that moment, so the line lands behind the longer new
  // text and not at the old length.
  EXPECT_EQ(read_text(doc), "mine head\none\ntwo\n");
  EXPECT_TRUE(no_leftovers(t.path()));

  // Once nobody holds it, the save replaces it again.
  ASSERT_TRUE(save_atomic(doc, "later").ok());
  // The child's exit closed its descriptor, so nothing ties the save to the old inode any more.
  EXPECT_NE(stat_of(doc).st_ino, before);
  EXPECT_EQ(read_text(doc), "later");
  for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

TEST(SaveKeeps, AFileItsOwnMountInAReadOnlyFolderOrAWritableOneIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempFolder t;
  fs::create_directory(t / "real");
  fs::create_directory(t / "ro");
  write_text(t / "real" / "doc.md", "old");
  write_text(t / "real" / "bound.md", "old too");
  write_text(t / "alone.md", "alone");
  if (::mount((t / "real").c_str(), (t / "ro").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
  }
  // A bind mount takes the read-only flag in a second, remounting call, because the first call
  // ignores it.
  ASSERT_EQ(::mount(nullptr, (t / "ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  // The document bound writable over its read-only self; another bound over a file of a
  // writable folder.
  ASSERT_EQ(::mount((t / "real" / "doc.md").c_str(), (t / "ro" / "doc.md").c_str(), nullptr, MS_BIND, nullptr), 0);
  // A mount point cannot be the target of a rename. The folder would accept a temporary file here,
  // but the save still has to write through the mount.
  ASSERT_EQ(::mount((t / "real" / "bound.md").c_str(), (t / "alone.md").c_str(), nullptr, MS_BIND, nullptr), 0);
  // The results are kept and checked after the unmounts, since a failed ASSERT returns at once and
  // would leave mounts inside the temporary folder.
  auto r1 = save_atomic(t / "ro" / "doc.md", "new");
  auto r2 = save_atomic(t / "alone.md", "bound new");
  auto r3 = save_atomic(t / "ro" / "bound.md", "x");  // read-only, not its own mount
  ::umount2((t / "alone.md").c_str(), MNT_DETACH);
  ::umount2((t / "ro" / "doc.md").c_str(), MNT_DETACH);
  ::umount2((t / "ro").c_str(), MNT_DETACH);
  ASSERT_TRUE(r1.ok()) << r1.error().debug();
  ASSERT_TRUE(r2.ok()) << r2.error().debug();
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().code, "WRITE_FAILED");
  EXPECT_EQ(read_text(t / "real" / "doc.md"), "new");
  EXPECT_EQ(read_text(t / "real" / "bound.md"), "bound new");
  // With the mount gone, the file it covered is visible again and must not have been written.
  EXPECT_EQ(read_text(t / "alone.md"), "alone");
  EXPECT_TRUE(no_leftovers(t.path()));
  EXPECT_TRUE(no_leftovers(t / "real"));
}

TEST(SaveKeeps, TheOwnerOfAFileAnotherUserMayWriteAlsoInAStickyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the save as another user";
  TempFolder t;
  ::chmod(t.path().c_str(), 0755);
  // In the open folder a rename would work, but the new file would belong to nobody, who cannot
  // give it to user 4321. In the sticky folder nobody may not replace another user's file at all.
  // Writing in place keeps the owner in both.
  for (const char* folder : {"open", "sticky"}) {
    SCOPED_TRACE(folder);
    const fs::path dir = t / folder;
    fs::create_directory(dir);
    ::chmod(dir.c_str(), std::string(folder) == "sticky" ? 01777 : 0777);
    const fs::path doc = dir / "theirs.md";
    write_text(doc, "their text");
    ASSERT_EQ(::chown(doc.c_str(), 4321, 65534), 0);
    ::chmod(doc.c_str(), 0660);  // nobody's group may write it
    EXPECT_TRUE(as_nobody([&] { return save_atomic(doc, "nobody's text").ok(); }));
    EXPECT_EQ(read_text(doc), "nobody's text");
    EXPECT_EQ(stat_of(doc).st_uid, 4321u);
    EXPECT_EQ(stat_of(doc).st_gid, 65534u);
    EXPECT_EQ(stat_of(doc).st_mode & 07777, 0660u);
    EXPECT_TRUE(no_leftovers(dir));
  }
}

TEST(SaveKeeps, AnImmutableOrAppendOnlyFileIsRefusedAndUnchanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the file's flags";
  TempFolder t;
  for (const char* flag : {"+i", "+a"}) {
    SCOPED_TRACE(flag);
    const fs::path doc = t / "doc.md";
    write_text(doc, "kept");
    if (std::system(("chattr " + std::string(flag) + " '" + doc.string() + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "this file system takes no such flag";
    }
    auto r = save_atomic(doc, "lost?");
    // The flags come off before any ASSERT can return, since a file that still had them could be
    // neither rewritten in the next round nor deleted with the folder.
    sh("chattr -i -a '" + doc.string() + "'");
    ASSERT_FALSE(r.ok());
    // These flags bind root as well, so running as root does not get the save past them.
    EXPECT_EQ(r.error().code, "SAVE_FAILED");
    EXPECT_EQ(read_text(doc), "kept");
    EXPECT_TRUE(no_leftovers(t.path()));
  }
}

TEST(CreateNoteLike, TakesTheDocumentsOwnerGroupModeAttributesAndAclButNoSetIdBits) {
  TempFolder t;
  const fs::path doc = t / "a.md";
  write_text(doc, "private");
  ::chmod(doc.c_str(), 0600);
  ASSERT_TRUE(create_note((t / "a 2.md").string(), doc.string()).ok());
  EXPECT_EQ(stat_of(t / "a 2.md").st_mode & 07777, 0600u);

  ASSERT_EQ(::setxattr(doc.c_str(), "user.k", "v", 1, 0), 0);
  if (::geteuid() == 0) {
    // The owner is changed before the mode is set, because chown can clear the set-id bits this
    // test needs.
    ASSERT_EQ(::chown(doc.c_str(), 4321, 4322), 0);
  }
  ::chmod(doc.c_str(), 02640);
  sh("setfacl -m u:4321:r--,m::r-- '" + doc.string() + "'");
  ASSERT_TRUE(create_note((t / "a 3.md").string(), doc.string()).ok());
  const auto copy = stat_of(t / "a 3.md");
  // The copy is masked with 07777 and the document with 0777, so a set-group-id bit on the copy
  // fails the test: 02640 has to become 0640.
  EXPECT_EQ(copy.st_mode & 07777, stat_of(doc).st_mode & 0777);
  EXPECT_EQ(copy.st_uid, stat_of(doc).st_uid);
  EXPECT_EQ(copy.st_gid, stat_of(doc).st_gid);
  EXPECT_EQ(xattr(t / "a 3.md", ACL), xattr(doc, ACL));
  EXPECT_EQ(xattr(t / "a 3.md", "user.k"), "v");
  // The note takes over the document's attributes but not its text.
  EXPECT_EQ(fs::file_size(t / "a 3.md"), 0u);

  // A document that is gone leaves the copy private.
  ASSERT_TRUE(create_note((t / "b 2.md").string(), (t / "b.md").string()).ok());
  EXPECT_EQ(stat_of(t / "b 2.md").st_mode & 07777, 0600u);
}

TEST(CreateNoteLike, AsAnotherUserTheCopyOfTheirDocumentStaysPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempFolder t;
  ::chmod(t.path().c_str(), 0777);
  const fs::path doc = t / "theirs.md";
  write_text(doc, "x");
  ASSERT_EQ(::chown(doc.c_str(), 4321, 4321), 0);
  ::chmod(doc.c_str(), 0666);
  // nobody cannot give the new file to user 4321, so the copy has another owner than the document.
  // It then gets 0600 instead of the document's 0666.
  EXPECT_TRUE(as_nobody([&] { return create_note((t / "theirs 2.md").string(), doc.string()).ok(); }));
  EXPECT_EQ(stat_of(t / "theirs 2.md").st_uid, 65534u);
  EXPECT_EQ(stat_of(t / "theirs 2.md").st_mode & 07777, 0600u);
}


TEST(SaveKeeps, AModeAnotherProgramSetsWhileTheSaveWritesIsTheFilesAfterIt) {
  TempFolder t;
  const fs::path doc = t.path() / "doc.md";
  { std::ofstream(doc) << "old"; }
  ASSERT_EQ(::chmod(doc.c_str(), 0664), 0);
  // The check runs between the new file's writing and its rename: the moment another program's
  // chmod would otherwise be undone.
  auto chmod_meanwhile = [&](const fs::path& target) -> std::optional<CmdError> {
    // Stands in for the other program. The change is made on the old file, which is still in place
    // at this point.
    EXPECT_EQ(::chmod(target.c_str(), 0640), 0);
    // No error lets the save go on to its rename.
    return std::nullopt;
  };
  ASSERT_TRUE(save_atomic(doc, "new", chmod_meanwhile).ok());
  // The file began as 0664, so a save that relied on the mode read at its start would hand back
  // the rights just taken away. The mode has to be looked at again after the check.
  EXPECT_EQ(stat_of(doc).st_mode & 07777, 0640u);
  std::ifstream in(doc);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_TRUE(no_leftovers(t.path()));
}
