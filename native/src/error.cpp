/*
 * Turns errors into JSON for the caller and into a debug text, and holds the UTF-8 walkers both
 * rely on. sequence_at alone judges what is well formed; lossy_utf8, escaped_utf8 and valid_utf8
 * step with it and differ in whether they replace, escape or refuse a bad byte. The with_param
 * overloads here reduce paths, error codes and exceptions to text.
 */
#include "error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace {
// Controls, format characters, separators and private-use code points have no visible form.
bool printable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return false;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF)) return false;
  return true;
}

void append_quoted(std::string& out, std::string_view raw) {
  // Walked as UTF-8; stray bytes show as U+FFFD rather than breaking the walk.
  const std::string text = lossy_utf8(raw);
  std::string_view s = text;
  out += '"';
  // Walk code points so non-printable ones render as \u{hex}.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
      else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
      else len = 4, cp = c & 0x07;
      for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (!printable(cp)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

// The length of the well-formed UTF-8 sequence at `i`, or 0 where the byte there starts none.
size_t sequence_at(std::string_view b, size_t i) {
  unsigned char c = b[i];
  size_t len = 0;
  uint32_t min = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms and F5 upwards would pass 0x10FFFF, so they keep
  // length 0, as does a continuation byte with no lead.
  if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
  if (len == 0 || i + len > b.size()) return 0;
  uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = b[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogate halves
  // are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string lossy_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    if (size_t len = sequence_at(b, i)) {
      out.append(b.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: E2 82 41 gives
      // two replacement marks and then "A".
      i += 1;
    }
  }
  return out;
}

std::string escaped_utf8(std::string_view b) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < b.size()) {
    // Doubling the backslash keeps the result unambiguous: the byte FF becomes \xFF, while those
    // four characters typed as text become \\xFF.
    if (b[i] == '\\') {
      out += "\\\\";
      i += 1;
    } else if (size_t len = sequence_at(b, i)) {
      out.append(b.substr(i, len));
      i += len;
    } else {
      unsigned char c = b[i];
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i += 1;
    }
  }
  return out;
}

bool valid_utf8(std::string_view b) {
  size_t i = 0;
  while (i < b.size()) {
    // Runs of ASCII, eight bytes at a time: most of a document.
    uint64_t word;
    while (i + 8 <= b.size() && (std::memcpy(&word, b.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    // The fast run can stop exactly at the end, where sequence_at would read past the view. A tail
    // of fewer than eight bytes is walked one sequence at a time.
    if (i >= b.size()) break;
    size_t len = sequence_at(b, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string os_error_text(int code) {
  char buf[256];
  // This strerror_r answers a pointer that need not be buf, so the text is taken from msg.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, code);
}

CmdError CmdError::with_param(std::string key, const std::filesystem::path& value) && {
  return std::move(*this).with_param(std::move(key), lossy_utf8(value.native()));
}

// Values of these two categories are errno numbers here; another category's numbers mean something
// else, so its own message is used.
CmdError CmdError::with_param(std::string key, const std::error_code& value) && {
  std::string text = value.category() == std::system_category() || value.category() == std::generic_category()
                         ? os_error_text(value.value())
                         : value.message();
  return std::move(*this).with_param(std::move(key), std::move(text));
}

CmdError CmdError::with_param(std::string key, const std::exception& value) && {
  std::string_view text = value.what();
  // Drops the JSON library's tag: "[json.exception.parse_error.101] parse error" keeps "parse
  // error". Without a closing "] " the text stays whole.
  if (text.rfind("[json.exception.", 0) == 0) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::move(*this).with_param(std::move(key), text);
}

shell::Json CmdError::to_json() const {
  shell::Json j = shell::Json::object();
  j["code"] = code;
  shell::Json p = shell::Json::object();
  // JSON text must be UTF-8, so values are mended here whoever set them; debug() gets the same
  // from append_quoted.
  for (const auto& [k, v] : params) p[k] = lossy_utf8(v);
  j["params"] = std::move(p);
  return j;
}

std::string CmdError::debug() const {
  std::string out = "CmdError { code: ";
  append_quoted(out, code);
  out += ", params: {";
  bool first = true;
  for (const auto& [k, v] : params) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, k);
    out += ": ";
    append_quoted(out, v);
  }
  out += "} }";
  return out;
}

shell::Json into_invoke_error(CmdError err) { return err.to_json(); }
