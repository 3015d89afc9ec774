// The asset scheme's scope: real paths, whole components, nothing before a grant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/asset_scope.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the asset scope against a real folder tree with links pointing into and out of the granted
// part. Each test starts with an empty scope_, adds a grant, then asks about paths under root_, so
// a refusal comes from the rules and not from an earlier test. The same grants are asked in three
// ways: allows for a plain path, resolve_request for a URL path, and missing_within for a file
// that is not there. Links matter throughout, because the answer follows the real location and not
// the spelling.
class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillory-asset-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, which would make the link
    // creation below fail.
    fs::remove_all(root_);
    // Folders come first because an ofstream does not create the parents of its file.
    for (auto d : {"notes/img/deep", "notes-old", "other"}) fs::create_directories(root_ / d);
    for (auto f : {"notes/a.md", "notes/img/p.png", "notes/img/deep/q.png", "notes-old/x.png", "other/secret.txt",
                   "notes/100% real.png", "notes/名前.png"})
      std::ofstream(root_ / f) << "data";
    fs::create_symlink(root_ / "other/secret.txt", root_ / "notes/link-out.txt");
    fs::create_symlink(root_ / "other", root_ / "notes/dir-out");
    fs::create_symlink(root_ / "notes/a.md", root_ / "other/link-in.md");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string p(const char* rel) { return (root_ / rel).string(); }
  fs::path root_;
  shell::AssetScope scope_;
};

TEST_F(Scope, RefusesEveryFileBeforeAGrant) {
  EXPECT_FALSE(scope_.allows(p("notes/a.md")));
  EXPECT_FALSE(scope_.allows(p("other/secret.txt")));
}

TEST_F(Scope, AFolderGrantCoversItsTreeByWholeComponents) {
  // A grant returns an error if it fails, so false here means it succeeded. An ASSERT is used
  // because the rows below mean nothing without the grant.
  ASSERT_FALSE(scope_.grant_dir(root_ / "notes", true));
  struct {
    const char* rel;
    bool allowed;
  } cases[] = {
      {"notes/a.md", true},
      {"notes/img/p.png", true},
      {"notes/img/deep/q.png", true},
      {"notes/名前.png", true},
      {"notes-old/x.png", false},          // shares the text prefix "notes"
      {"other/secret.txt", false},
      {"notes/../other/secret.txt", false},  // ".." is refused outright
      {"notes/img/../a.md", false},
      {"notes/link-out.txt", false},       // a link out of the scope
      {"notes/dir-out/secret.txt", false},
      {"other/link-in.md", true},          // its real path lies inside
      {"notes/img", false},                // a folder is not a file
      {"notes/missing.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_.allows(p(c.rel)), c.allowed) << c.rel;
  EXPECT_FALSE(scope_.allows("notes/a.md"));  // relative
  // The zero byte is added as a counted string, since a literal would end at it. A C file call
  // would stop there too and open notes/a.md, while the name seems to end in .png.
  EXPECT_FALSE(scope_.allows(fs::path(std::string(p("notes/a.md")) + std::string(1, '\0') + ".png")));
}

TEST_F(Scope, AFolderGrantWithoutRecursionCoversItsOwnFilesOnly) {
  ASSERT_FALSE(scope_.grant_dir(root_ / "notes", false));
  EXPECT_TRUE(scope_.allows(p("notes/a.md")));
  EXPECT_FALSE(scope_.allows(p("notes/img/p.png")));
}

TEST_F(Scope, AFileGrantCoversThatFileAlone) {
  ASSERT_FALSE(scope_.grant_file(root_ / "notes/img/p.png"));
  EXPECT_TRUE(scope_.allows(p("notes/img/p.png")));
  EXPECT_FALSE(scope_.allows(p("notes/img/deep/q.png")));
  EXPECT_FALSE(scope_.allows(p("notes/a.md")));
  // A grant needs an existing file: a missing one answers an error.
  EXPECT_TRUE(scope_.grant_file(root_ / "missing.png").has_value());
}

TEST_F(Scope, AGrantThroughALinkGrantsTheRealFolder) {
  // The grant is given by the link's name but lands on "other", so the folder that holds the link
  // gains nothing.
  ASSERT_FALSE(scope_.grant_dir(root_ / "notes/dir-out", true));
  EXPECT_TRUE(scope_.allows(p("other/secret.txt")));
  EXPECT_FALSE(scope_.allows(p("notes/a.md")));
}

TEST_F(Scope, ResolvesAssetUrlPaths) {
  ASSERT_FALSE(scope_.grant_dir(root_ / "notes", true));
  // Percent-encodes byte by byte, slashes included, so a whole path becomes a single URL
  // component.
  auto encode = [](const std::string& s) {
    std::string out;
    // Unsigned matters for UTF-8 names: a negative char is not valid input for isalnum and would
    // print as more than two hex digits.
    for (unsigned char c : s) {
      if (isalnum(c) || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        // Room for the percent sign, two hex digits and the closing zero.
        char buf[4];
        snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  };
  // As the page's convertFileSrc writes it: "/" + the whole path encoded.
  auto real = scope_.resolve_request("/" + encode(p("notes/100% real.png")));
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, fs::canonical(root_ / "notes/100% real.png"));
  EXPECT_TRUE(scope_.resolve_request(p("notes/a.md")));  // unencoded path
  EXPECT_FALSE(scope_.resolve_request("/" + encode(p("notes/a.md")) + "%00.png"));
  // The dots pass through the encoder, so this decodes to notes/../other/secret.txt and must be
  // refused after decoding, not before.
  EXPECT_FALSE(scope_.resolve_request("/" + encode(p("notes")) + "%2F..%2F" + encode("other/secret.txt")));
  // "zz" is not a pair of hex digits, so the escape cannot be decoded and the request is refused.
  EXPECT_FALSE(scope_.resolve_request("/%zz"));
  EXPECT_FALSE(scope_.resolve_request("/" + encode(p("other/secret.txt"))));
}

}  // namespace

namespace {

TEST_F(Scope, AMissingFileWhereAFolderGrantReachesIsMissingNotRefused) {
  ASSERT_FALSE(scope_.grant_dir(root_ / "notes", true));
  struct {
    const char* rel;
    bool missing_within;
  } cases[] = {
      {"notes/missing.png", true},
      {"notes/img/deep/none/gone.png", true},  // missing folders on the way
      {"notes/dir-out/missing.png", false},    // through a link out of the scope
      {"notes-old/missing.png", false},
      {"other/missing.png", false},
      {"notes/../notes/missing.png", false},
      {"notes/a.md", false},                   // there
      {"notes/link-out.txt", false},
  };
  // True needs both halves: nothing exists at the path, and a folder grant would have covered it.
  // A file that is there answers false whether or not it may be read.
  for (const auto& c : cases) EXPECT_EQ(scope_.missing_within(p(c.rel)), c.missing_within) << c.rel;
  EXPECT_FALSE(scope_.missing_within("notes/missing.png"));
  // A second scope keeps the recursive grant above out of these checks. Without recursion the
  // reach ends at the folder's own files.
  shell::AssetScope flat;
  ASSERT_FALSE(flat.grant_dir(root_ / "notes", false));
  EXPECT_TRUE(flat.missing_within(p("notes/missing.png")));
  EXPECT_FALSE(flat.missing_within(p("notes/img/missing.png")));
}

}  // namespace
