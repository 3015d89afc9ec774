// The embedded frontend: the serving order of the app scheme and the generated lookup table.
#include <gtest/gtest.h>

#include <set>

#include "shell/frontend_assets.hpp"

namespace shell {
// Declared here instead of through a header. The tests lean on its contents: the digest test, for
// one, needs it to hold exactly one ".js" entry.
const EmbeddedTable& fixture_frontend();
}

namespace {
using shell::EmbeddedTable;

struct ServeCase {
  const char* request;
  const char* key;  // the entry served; null: nothing
};

class ServingOrder : public ::testing::TestWithParam<ServeCase> {};

// Traces the tries one request goes through. "/docs/" loses its slash, matches neither "/docs" nor
// "/docs.html", and is found as "/docs/index.html"; a path that matches nothing ends at
// "/index.html".
TEST_P(ServingOrder, ServesTheEntryTheOrderFinds) {
  const auto& c = GetParam();
  auto served = shell::serve_embedded(shell::fixture_frontend(), c.request);
  ASSERT_TRUE(served.has_value()) << c.request;
  // An answer alone proves little, since unknown paths get the entry page as well. The key tells a
  // real hit from that fallback.
  EXPECT_EQ(served->key, c.key) << c.request;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServingOrder,
    ::testing::Values(ServeCase{"/", "/index.html"}, ServeCase{"", "/index.html"},
                      ServeCase{"/index.html", "/index.html"},
                      ServeCase{"/index.html/", "/index.html"},                  // one trailing slash dropped
                      ServeCase{"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
                      ServeCase{"/notes%20one.txt", "/notes one.txt"},           // decoded before the lookup
                      ServeCase{"/guide", "/guide.html"},                        // + ".html"
                      ServeCase{"/docs", "/docs/index.html"},                    // + "/index.html"
                      ServeCase{"/docs/", "/docs/index.html"},
                      ServeCase{"/logo.png", "/index.html"},                     // letter case matters
                      ServeCase{"/Logo.png", "/Logo.png"},
                      ServeCase{"/INDEX.HTML", "/index.html"},
                      ServeCase{"/workspace/notes/today", "/index.html"},        // a route of the page
                      ServeCase{"/assets/%ff%fe.js", "/index.html"},             // bad UTF-8 replaced, not found
                      ServeCase{"/assets/app-1a2b.js//", "/index.html"}),        // only one slash is dropped
    [](const auto& info) {
      // The index keeps names distinct where replaced characters would make two requests read
      // alike, as "/a.b" and "/a/b" would, and it gives the empty request a name, "1_".
      std::string text = std::to_string(info.index) + "_" + info.param.request;
      for (auto& ch : text)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return text;
    });

TEST(ServingOrder, ServesTheDecompressedBytesWithTheirContentType) {
  const auto& t = shell::fixture_frontend();
  struct {
    const char* request;
    const char* mime;
    const char* body;
  } cases[] = {
      {"/", "text/html", "<!doctype html><title>entry</title>\n"},
      {"/assets/app-1a2b.js", "text/javascript", "export const app = 1;\n"},
      {"/assets/style-3c4d.css", "text/css", "body{margin:0}\n"},
      {"/notes%20one.txt", "text/plain", "a note with a space in its name\n"},
  };
  // Comparing whole bodies shows that the bytes come out decompressed and complete, not merely
  // that an entry was found.
  for (const auto& c : cases) {
    auto served = shell::serve_embedded(t, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
    EXPECT_EQ(served->body, c.body) << c.request;
  }
  auto png = shell::serve_embedded(t, "/Logo.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, "image/png");
  // A PNG file starts with the byte 0x89 and then these three letters, so the check begins at
  // offset 1.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
}

TEST(EmbeddedTable, FindsEveryKeyExactlyAndNothingElse) {
  // The same rules are run on the small fixture and on the frontend that is really embedded.
  for (const EmbeddedTable* t : {&shell::fixture_frontend(), &shell::embedded_frontend()}) {
    // Without this an empty table would pass, as the loop below would check nothing.
    ASSERT_FALSE(t->files.empty());
    for (const auto& f : t->files) {
      const auto* found = shell::find_embedded(*t, f.key);
      ASSERT_NE(found, nullptr) << f.key;
      // A non-null answer could still be some other entry, so the key is compared too.
      EXPECT_EQ(found->key, f.key);
      EXPECT_TRUE(shell::decompress(*found).has_value()) << f.key;
      std::string upper(f.key);
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // A key without lower-case letters equals its upper-case form and would rightly be found, so
      // it is left out.
      if (upper != f.key) EXPECT_EQ(shell::find_embedded(*t, upper), nullptr) << upper;
      EXPECT_EQ(shell::find_embedded(*t, std::string(f.key) + "x"), nullptr);
    }
    EXPECT_NE(shell::find_embedded(*t, "/index.html"), nullptr);
    EXPECT_EQ(shell::find_embedded(*t, "index.html"), nullptr);
    // Lookup is exact: serve_embedded turns "" into the entry page, but find_embedded does not.
    EXPECT_EQ(shell::find_embedded(*t, ""), nullptr);
  }
}

TEST(EmbeddedTable, RecordsOneDigestPerScriptModule) {
  for (const EmbeddedTable* t : {&shell::fixture_frontend(), &shell::embedded_frontend()}) {
    size_t scripts = 0;
    // The bool adds 0 or 1, which counts the keys ending in ".js".
    for (const auto& f : t->files) scripts += f.key.ends_with(".js");
    ASSERT_EQ(t->script_digests.size(), scripts);
    std::set<std::string_view> unique;
    for (auto d : t->script_digests) {
      // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters ending in one "=".
      // With "sha256-" (7) and the two quotes that makes 53, the quoted form a
      // Content-Security-Policy takes.
      EXPECT_EQ(d.size(), 53u) << d;
      EXPECT_TRUE(d.starts_with("'sha256-")) << d;
      EXPECT_TRUE(d.ends_with("='")) << d;
      unique.insert(d);
    }
  }
  // sha256 of "export const app = 1;\n", base64.
  ASSERT_EQ(shell::fixture_frontend().script_digests.size(), 1u);
  EXPECT_EQ(shell::fixture_frontend().script_digests[0], "'sha256-9hUkC99LmuWJ2mDhpwJyjcZbNK4XTtI6nwfmFzIjLsU='");
}

TEST(EmbeddedTable, AStreamThatDoesNotDecodeCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  static const shell::EmbeddedFile files[] = {{"/index.html", "text/html", garbage, sizeof garbage}};
  // The smallest table: one seed and one slot that points at entry 0. The lookup therefore
  // succeeds and only decoding can fail.
  static const std::uint32_t seeds[] = {0};
  static const std::int32_t slots[] = {0};
  EmbeddedTable broken{files, seeds, slots, {}};
  ASSERT_NE(shell::find_embedded(broken, "/index.html"), nullptr);
  EXPECT_FALSE(shell::decompress(files[0]).has_value());
  // The fallback is this same broken entry, so nothing is left to serve and the answer is empty.
  EXPECT_FALSE(shell::serve_embedded(broken, "/").has_value());
}

TEST(PercentDecoding, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(shell::percent_decode_lossy("a%20b"), "a b");
  // Three escapes make one character, so UTF-8 can be judged only after all the bytes are decoded.
  EXPECT_EQ(shell::percent_decode_lossy("%E2%9C%93"), "\xE2\x9C\x93");
  EXPECT_EQ(shell::percent_decode_lossy("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode_lossy("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
  // A percent sign without two hex digits after it is kept as written, at the end of the text as
  // well as before "zz".
  EXPECT_EQ(shell::percent_decode_lossy("100%"), "100%");
  EXPECT_EQ(shell::percent_decode_lossy("%zz"), "%zz");
}

}  // namespace
