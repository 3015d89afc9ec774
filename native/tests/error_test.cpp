/*
 * Checks how an error record is built and written out. Each test chains with_param calls onto a
 * CmdError, which turn strings, paths, error codes, exceptions and numbers into text as they are
 * stored, and then reads params directly or through one of two written forms: the JSON the page
 * receives, or the debug text with its own escapes. The last test leaves CmdError aside and holds
 * valid_utf8 and lossy_utf8 against each other over generated strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"

// The path is added first, yet "detail" is written first, and a record without parameters still
// has an empty object.
TEST(CmdError, WireFormOrdersParamsByKeyAndAlwaysHasParams) {
  auto e = CmdError("SAVE_FAILED").with_param("path", "/a/b.md").with_param("detail", "disk full");
  EXPECT_EQ(into_invoke_error(e).dump(), R"({"code":"SAVE_FAILED","params":{"detail":"disk full","path":"/a/b.md"}})");
  EXPECT_EQ(into_invoke_error(CmdError("CONFIG_DIR_FAILED")).dump(), R"({"code":"CONFIG_DIR_FAILED","params":{}})");
}

TEST(CmdError, DebugFormEscapesQuotesAndControls) {
  auto e = CmdError("READ_FAILED").with_param("path", "a\"b\\c\n");
  EXPECT_EQ(e.debug(), R"(CmdError { code: "READ_FAILED", params: {"path": "a\"b\\c\n"} })");
  EXPECT_EQ(CmdError("X").debug(), R"(CmdError { code: "X", params: {} })");
}

TEST(CmdError, SameKeyTwiceKeepsTheLaterText) {
  auto e = CmdError("X").with_param("path", "a").with_param("path", "b");
  EXPECT_EQ(e.params.size(), 1u);
  EXPECT_EQ(e.params.at("path"), "b");
}

// The lone byte 0xFF becomes U+FFFD, the three bytes EF BF BD, already when it is stored.
TEST(CmdError, NonUtf8PathBytesBecomeReplacementCharacter) {
  auto e = CmdError("X").with_param("path", std::filesystem::path("/tmp/\xff.md"));
  EXPECT_EQ(e.params.at("path"), "/tmp/\xEF\xBF\xBD.md");
}

TEST(CmdError, BackslashesAndQuotesAreEscapedInBothForms) {
  auto e = CmdError("READ_FAILED").with_param("path", R"(C:\notes\"a".md)");
  EXPECT_EQ(e.to_json().dump(), R"({"code":"READ_FAILED","params":{"path":"C:\\notes\\\"a\".md"}})");
  EXPECT_EQ(e.debug(), R"(CmdError { code: "READ_FAILED", params: {"path": "C:\\notes\\\"a\".md"} })");
}

TEST(CmdError, DebugFormEscapesOtherControlsAsCodePoints) {
  // The length 11 keeps the text from ending at the inner NUL; é and U+0085 count two bytes each.
  // The literal is split after \x01 and \x7f because b and c would be read as further hex digits.
  auto e = CmdError("X").with_param("detail", std::string("a\x01" "b\x7f" "c\0d\xc2\x85" "é", 11));
  EXPECT_EQ(e.debug(), R"(CmdError { code: "X", params: {"detail": "a\u{1}b\u{7f}c\0d\u{85}é"} })");
  auto f = CmdError("X").with_param("detail", "a\u200bb\u2028c\ufeff");
  EXPECT_EQ(f.debug(), R"(CmdError { code: "X", params: {"detail": "a\u{200b}b\u{2028}c\u{feff}"} })");
}

TEST(CmdError, InvalidUtf8NeverBreaksEitherForm) {
  // Replacement goes per bad byte here: two stray bytes give two U+FFFD.
  auto e = CmdError("LIST_DIR_FAILED").with_param("path", std::string("/h/\xff\xfe.md")).with_param("detail", "x");
  EXPECT_EQ(e.to_json().dump(), "{\"code\":\"LIST_DIR_FAILED\",\"params\":{\"detail\":\"x\",\"path\":\"/h/\xEF\xBF\xBD\xEF\xBF\xBD.md\"}}");
  EXPECT_EQ(e.debug(), "CmdError { code: \"LIST_DIR_FAILED\", params: {\"detail\": \"x\", \"path\": \"/h/\xEF\xBF\xBD\xEF\xBF\xBD.md\"} }");
}

TEST(CmdError, ValuesOfOtherKindsBecomeTheirText) {
  auto io = CmdError("WRITE_FAILED").with_param("detail", std::error_code(ENOSPC, std::generic_category()));
  EXPECT_EQ(io.params.at("detail"), "No space left on device (os error 28)");
  std::string reader_text;
  try {
    // The unclosed brace makes the parser throw. If it did not, reader_text would stay empty and
    // the "parse error" check would fail.
    auto never = shell::Json::parse("{");
    (void)never;
  } catch (const std::exception& ex) {
    reader_text = CmdError("INVALID_SETTINGS").with_param("detail", ex).params.at("detail");
  }
  // The JSON library starts its messages with a bracketed exception id; that prefix must be gone
  // while the explanation stays.
  EXPECT_EQ(reader_text.find("[json.exception"), std::string::npos) << reader_text;
  EXPECT_NE(reader_text.find("parse error"), std::string::npos) << reader_text;
  EXPECT_EQ(CmdError("X").with_param("detail", 42u).params.at("detail"), "42");
}

// The quick check must agree with the replacing walk, the stray byte at every place around the
// eight-byte runs the check skips through.
TEST(Utf8, ValidExactlyWhenLossyFormIsTheSame) {
  // Among these are overlong forms, a surrogate (ED A0 80 is U+D800), a value past U+10FFFF (F4 90
  // 80 80 is U+110000) and sequences cut short.
  const std::vector<std::string> faults = {
      "\xff",          "\x80",         "\xc0\xaf",         "\xc2",             "\xe0\x80\xaf", "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82", "\xf0\x9f\x99", "\xc3\x28",
  };
  // EF BF BD is U+FFFD itself: text that already holds it is valid and must not count as repaired.
  const std::vector<std::string> fine = {"", "a", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x99\x82", "\xef\xbf\xbd",
                                         std::string("\0", 1), "\xf4\x8f\xbf\xbf"};
  // Up to 17 bytes in front put the piece at each offset of an eight-byte run; with 7, a two-byte
  // é straddles the first boundary. No bytes after it leaves a cut sequence at the very end.
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after : {0u, 1u, 9u}) {
      for (bool valid : {false, true}) {
        for (const auto& piece : valid ? fine : faults) {
          std::string text = std::string(before, 'x') + piece + std::string(after, 'y');
          EXPECT_EQ(valid_utf8(text), valid) << before << " " << after << " " << piece.size();
          EXPECT_EQ(lossy_utf8(text) == text, valid) << before << " " << after << " " << piece.size();
        }
      }
    }
  }
}
