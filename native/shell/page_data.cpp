/*
 * Places a JSON text into the page's HTML at the marker, as a script element the page can read.
 * The provider is asked only once the marker is found, and its answer is escaped before insertion.
 */
#include "shell/page_data.hpp"

namespace shell {

std::string escape_script_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    // U+2028 and U+2029 (E2 80 A8/A9): E2 only ever leads a sequence in UTF-8.
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

std::string splice_first_note(std::string html, const PageDataProvider& provide, std::string_view theme) {
  const auto at = html.find(kFirstNoteMarker);
  if (at == std::string::npos || !provide) return html;
  std::optional<std::string> json = provide();
  if (!json) return html;
  std::string element = "<script type=\"application/json\" id=\"ql-first-note\"";
  // Other values are dropped, so no unescaped text reaches the attribute.
  if (theme == "light" || theme == "dark") element.append(" data-theme=\"").append(theme).append("\"");
  element += ">";
  element += escape_script_json(*json);
  element += "</script>";
  html.replace(at, kFirstNoteMarker.size(), element);
  return html;
}

}  // namespace shell
