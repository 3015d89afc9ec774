// Attachments: names made from the bytes, safe extensions, files written once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

#include "attachments.hpp"
#include "shell/asset_scope.hpp"
#include "headless_app.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {
// Pastes pictures beside a document and checks the name, the bytes, the link and the file mode
// that result. The name comes from a hash of the bytes plus an extension taken from a hint, so
// equal pictures meet at one file and differing content under that name must move on to a numbered
// one. The pure naming functions are tested first; the fixture then runs write_attachment on a
// real folder with a shared headless app and its own watch state. Links are relative to the
// document's folder, which is why the tests join them to root / "notes".
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(AttachmentName, Fnv1a64MatchesThePublishedValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  // Empty bytes keep the hash's starting value from the first check, so the name shows it
  // unchanged, with png as the extension when there is no hint.
  EXPECT_EQ(attachment_name("", std::nullopt), "img-cbf29ce484222325.png");
}

TEST(AttachmentName, ExtensionFromTheHint) {
  // Hints are file names or media types. A file name counts from its last dot, in lower case:
  // "archive.tar.GZ" gives gz. Both spellings of JPEG become jpg, and an unusable hint falls back
  // to png instead of failing.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"image.png", "png"},
      {"Photo.JPEG", "jpg"},
      {"image/svg+xml", "svg"},
      {"image/gif", "gif"},
      {"image/jpeg", "jpg"},
      {"image/PNG", "png"},
      {"  image/webp\n", "webp"},
      {"scan.tiff2x", "png"},  // six characters after the dot
      {std::nullopt, "png"},
      {"", "png"},
      {"noext", "png"},
      {"trailing.", "png"},
      {"a.b-c", "png"},
      {"archive.tar.GZ", "gz"},
      // Whatever follows "image/" goes into a file name: only a short [a-z0-9] text may.
      {"image/../../evil", "png"},
      {"image/x/../../y", "png"},
      {"image/", "png"},
      {"image/x-icon", "png"},
      {"image/vnd.microsoft.icon", "png"},
      {std::string("image/pn\0g", 10), "png"},
      {"image/heic", "heic"},
      {"image/abcdef", "png"},
  };
  for (const auto& [hint, ext] : cases) {
    EXPECT_EQ(attachment_extension(hint), ext) << (hint ? *hint : "null");
  }
}

class Attachments : public ::testing::Test {
 protected:
  TempFolder tmp;
  // The members are built in this order and each uses the one above. Resolving the folder first
  // keeps paths comparable where the temporary folder itself lies behind a link.
  fs::path root = fs::canonical(tmp.path());
  fs::path doc = root / "notes" / "a.md";
  WatchState watch{[](const FileChanged&) {}};
  void SetUp() override { fs::create_directories(root / "notes"); }
};

TEST_F(Attachments, SameBytesGiveOneFileAndTheSameLink) {
  auto png = bytes_of("\x89PNG fake picture");
  auto first = write_attachment(headless_app(), watch, doc.string(), png, std::string("image.png"));
  ASSERT_TRUE(first.ok()) << first.error().debug();
  EXPECT_TRUE(std::regex_match(*first, std::regex("attachments/img-[0-9a-f]{16}\\.png"))) << *first;
  fs::path file = root / "notes" / *first;
  EXPECT_EQ(read_text(file), "\x89PNG fake picture");
  // The write is recorded under the file's full path, and the next check shows that the app's
  // asset scope allows it without a grant made by this test.
  EXPECT_TRUE(watch.has_own_write(file));
  EXPECT_TRUE(headless_app().asset_scope().allows(file));

  // The hint names another file with the same extension. Only the extension reaches the name, so
  // the link is the same.
  auto again = write_attachment(headless_app(), watch, doc.string(), png, std::string("other-name.png"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  // The empty braces are the end iterator, so the distance is the number of entries in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "notes" / "attachments"), {}), 1);
}

TEST_F(Attachments, AFileOfThatNameIsSharedOnlyWhileItHoldsTheBytes) {
  const std::string name = attachment_name("picture", std::string("image/gif"));
  // Cuts the four characters of ".gif" so that a number can go between the hash and the extension,
  // as in stem-2.gif.
  const std::string stem = name.substr(0, name.size() - 4);
  const fs::path dir = root / "notes" / "attachments";
  struct Case {
    const char* what;
    std::function<void()> make;  // what stands in attachments/ before the paste
    std::string link;            // the paste's link
  };
  const std::vector<Case> cases = {
      {"the same bytes", [&] { write_text(dir / name, "picture"); }, name},
      {"the file edited in place", [&] { write_text(dir / name, "picture, edited"); }, stem + "-2.gif"},
      {"edited, and the next name taken by other bytes",
       [&] {
         write_text(dir / name, "picture, edited");
         write_text(dir / (stem + "-2.gif"), "another");
       },
       stem + "-3.gif"},
      {"edited, and the bytes under the next name",
       [&] {
         write_text(dir / name, "picture, edited");
         write_text(dir / (stem + "-2.gif"), "picture");
       },
       stem + "-2.gif"},
      {"a longer file that starts with the bytes", [&] { write_text(dir / name, "pictures"); }, stem + "-2.gif"},
      {"a folder", [&] { fs::create_directory(dir / name); }, stem + "-2.gif"},
      {"a link to the bytes",
       [&] {
         write_text(root / "elsewhere.gif", "picture");
         fs::create_symlink(root / "elsewhere.gif", dir / name);
       },
       name},
      {"a dangling link", [&] { fs::create_symlink(root / "gone.gif", dir / name); }, stem + "-2.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows all paste the same bytes and so want the same name. Each needs an empty folder, or
    // the file from the row before would decide the result.
    fs::remove_all(dir);
    fs::remove(root / "elsewhere.gif");
    fs::create_directories(dir);
    c.make();
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir)) {
      // Asks about the entry itself and not its target, so links are left out; reading a dangling
      // one would have nothing to return.
      if (fs::is_regular_file(e.symlink_status())) before[e.path().filename()] = read_text(e.path());
    }
    auto r = write_attachment(headless_app(), watch, doc.string(), bytes_of("picture"), std::string("image/gif"));
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(*r, "attachments/" + c.link);
    EXPECT_EQ(read_text(dir / c.link), "picture");
    // Nothing that was there is changed.
    for (const auto& [file, text] : before) EXPECT_EQ(read_text(dir / file), text) << file;
  }
}

TEST_F(Attachments, BadDocumentPathsAndBadHints) {
  // A relative path, a path with no file name, and a path with a zero byte inside. The last is
  // built with an explicit length of 2, because a plain literal would end before the x.
  for (const std::string& path : {std::string("a.md"), std::string("/"), doc.string() + std::string("\0x", 2)}) {
    auto r = write_attachment(headless_app(), watch, path, bytes_of("x"), std::nullopt);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().code, "INVALID_PATH");
    EXPECT_EQ(r.error().params.at("path"), path);
  }
  // A bad hint is no error, unlike a bad path: the result equals the name made with no hint at
  // all.
  auto r = write_attachment(headless_app(), watch, doc.string(), bytes_of("x"), std::string("image/../../../evil"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "attachments/" + attachment_name("x", std::nullopt));
  std::vector<std::string> written;
  // The walk starts above the document's folder, so anything the refused paths or the dotted hint
  // had left elsewhere under root would be counted too.
  for (const auto& e : fs::recursive_directory_iterator(root)) written.push_back(e.path().string());
  EXPECT_EQ(written.size(), 3u) << "notes, attachments and the one picture";
  // A write failure answers the write's error.
  write_text(root / "blocker", "");
  // "blocker" is a plain file, so no attachments folder can be created below it.
  auto blocked = write_attachment(headless_app(), watch, (root / "blocker" / "a.md").string(), bytes_of("y"), std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, "CREATE_DIR_FAILED");
}

TEST_F(Attachments, APictureIsNeverReadableByMoreThanItsDocument) {
  const mode_t usual = [] {
    // The umask can only be read by setting it, so a value is put in and the old one restored at
    // once. With 022 the usual mode is 0666 & ~022 = 0644.
    mode_t m = ::umask(022);
    ::umask(m);
    return 0666 & ~m;
  }();
  struct Case {
    mode_t doc;
    mode_t picture;
  };
  // With a usual mode of 0644, a 0640 document gives a 0640 picture and a 0666 one gives 0644. A
  // read-only 0400 document still gives 0600, as the owner's write bit is kept. That row is last,
  // so no later row has to rewrite a read-only document.
  for (const Case& c : {Case{0600, 0600 & usual}, Case{0640, 0640 & usual}, Case{0666, usual}, Case{0400, 0600 & usual}}) {
    SCOPED_TRACE(c.doc);
    write_text(doc, "text");
    ::chmod(doc.c_str(), c.doc);
    // The mode goes into the bytes to give each row a new file, for example "picture 384" for
    // 0600. Equal bytes would share the first row's file and its mode.
    auto bytes = bytes_of("picture " + std::to_string(c.doc));
    auto r = write_attachment(headless_app(), watch, doc.string(), bytes, std::string("image.png"));
    ASSERT_TRUE(r.ok()) << r.error().debug();
    struct stat st {};
    ASSERT_EQ(::stat((root / "notes" / *r).c_str(), &st), 0);
    // The mask drops the file type bits, which stat reports in the same field.
    EXPECT_EQ(st.st_mode & 07777, c.picture);
  }
}
