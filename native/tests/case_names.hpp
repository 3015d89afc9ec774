#pragma once
// A table row's description as a test name: its words run together, each capitalised.
#include <cctype>
#include <string>
#include <string_view>

inline std::string words_name(std::string_view what) {
  std::string out;
  bool start = true;
  for (unsigned char c : what) {
    if (c == '\'') continue;  // "user's" stays one word
    if (!std::isalnum(c)) {
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    start = false;
  }
  return out;
}

// For INSTANTIATE_TEST_SUITE_P over rows with a `what` member.
inline constexpr auto name_by_what = [](const auto& info) { return words_name(info.param.what); };
