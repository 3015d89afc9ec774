/*
 * Turns JSON values into text and outside text into values. Printing goes through one recursive
 * writer that lays out objects and arrays itself, so that floating-point numbers at every depth
 * get the same form, and leaves the other values to the library. Parsing measures the nesting
 * first, because that recursion would otherwise go as deep as the input asks.
 */
#include "shell/json.hpp"

#include <charconv>
#include <cmath>

namespace shell {

std::string number_text(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  // Below 1e16 the fixed form has at most 16 digits and a sign, well inside the buffer: 3 gives
  // "3.0", while 1e16 takes the general form below and gives "1e+16".
  if (v == std::trunc(v) && std::fabs(v) < 1e16) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr) + ".0";
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool json_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With a limit of 2, "[[[" is refused at its third bracket, without reading the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return false;
}

Json parse_outside_json(std::string_view text) {
  // Malformed text takes the same way out as deep text: the last argument of parse turns
  // exceptions off, so callers test for a discarded value.
  if (json_too_deep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

namespace {

class Writer {
 public:
  Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object: return container(v, depth, '{', '}', true);
      case Json::value_t::array: return container(v, depth, '[', ']', false);
      case Json::value_t::number_float: out_ += number_text(v.get<double>()); return;
      // Without the replace handler, dump throws on a string that is not valid UTF-8.
      default: out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

 private:
  void container(const Json& v, int depth, char open, char close, bool members) {
    out_ += open;
    if (v.empty()) {
      out_ += close;
      return;
    }
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      if (members) {
        out_ += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out_ += indent_ < 0 ? ":" : ": ";
      }
      value(it.value(), depth + 1);
    }
    newline(depth);
    out_ += close;
  }

  void newline(int depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
  }

  std::string& out_;
  int indent_;
};

}  // namespace

std::string json_text(const Json& v, int indent) {
  std::string out;
  Writer(out, indent).value(v, 0);
  return out;
}

}  // namespace shell
