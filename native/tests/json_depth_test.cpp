// JSON from outside is refused beyond a fixed nesting depth, before it is parsed: copying or
// printing a deeper value recurses past the stack.
#include <gtest/gtest.h>

#include <string>

#include "shell/json.hpp"

namespace {
// All the opening brackets, then as many closing ones: nested(2) is "[[]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}
}  // namespace

TEST(JsonDepth, RefusedOnlyBeyondTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool too_deep;
  };
  // The 513 is written out rather than taken from kMaxJsonDepth, so the row below holds only while
  // the limit is under 513.
  const std::string objects = [] {
    std::string t;
    for (int i = 0; i < 513; ++i) t += "{\"a\":";
    t += "1";
    t += std::string(513, '}');
    return t;
  }();
  // Brackets count only outside strings. In the escaped-backslash row the string is a single
  // backslash and ends there, so the 600 arrays after it do count.
  const Case cases[] = {
      {"arrays at the limit", nested(shell::kMaxJsonDepth), false},
      {"arrays one deeper", nested(shell::kMaxJsonDepth + 1), true},
      {"objects one deeper", objects, true},
      {"brackets inside a string", "[\"" + std::string(100000, '[') + "\"]", false},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(600) + "]", true},
      {"closing brackets alone", std::string(100000, ']'), false},
      {"a million unclosed", std::string(1000000, '['), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::json_too_deep(c.text), c.too_deep) << c.name;
    shell::Json v = shell::parse_outside_json(c.text);
    // Texts within the limit are not checked for parsing, as one of them, the closing brackets
    // alone, is not valid JSON.
    if (c.too_deep) EXPECT_TRUE(v.is_discarded()) << c.name;
  }
  EXPECT_EQ(shell::parse_outside_json(nested(shell::kMaxJsonDepth)).dump(), nested(shell::kMaxJsonDepth));
}
