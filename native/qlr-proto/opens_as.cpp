/*
 * Decides from a path's text alone, without touching the disk, whether its extension is in the
 * document or the image list. Both queries take the lower-cased extension from
 * path_extension_lower and compare it exactly with the lists, which read_list lower-cases while
 * the table is built. A defect in the built-in table aborts the process instead of giving an empty
 * list.
 */
#include "qlr-proto/opens_as.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "error.hpp"
#include "shell/json.hpp"

namespace opens_as_text {
std::string_view text();  // generated from opens_as.json
}

namespace {

[[noreturn]] void defective(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::vector<std::string> read_list(const shell::Json& table, const char* key) {
  auto it = table.find(key);
  if (it == table.end() || !it->is_array()) defective(std::string("opens_as.json has a `") + key + "` array");
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) defective("extensions are strings");
    out.push_back(e.get<std::string>());
    ascii_lower(out.back());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

const OpensAsTable& opens_as_table() {
  static const OpensAsTable table = [] {
    auto text = opens_as_text::text();
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    shell::Json j = shell::Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) defective("opens_as.json is valid JSON");
    OpensAsTable t;
    t.document = read_list(j, "document");
    t.image = read_list(j, "image");
    return t;
  }();
  return table;
}

std::optional<std::string> path_extension_lower(const std::filesystem::path& path) {
  std::string_view p(path.native());
  // The last component; trailing separators and "." components name the folder before them.
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // For "/a/b.md/./" the slash goes first, then "/.", leaving "/a/b.md" and so the extension
    // "md". A lone "/" is kept and yields an empty name below.
    if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(2);
      continue;
    }
    break;
  }
  std::string_view name = p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Only the part after the last dot counts: "a.tar.GZ" gives "gz" once lower-cased.
  std::string ext(name.substr(dot + 1));
  if (lossy_utf8(ext) != ext) return std::nullopt;
  ascii_lower(ext);
  return ext;
}

bool is_listed(const std::filesystem::path& path) {
  auto ext = path_extension_lower(path);
  if (!ext) return false;
  const auto& t = opens_as_table();
  return contains(t.document, *ext) || contains(t.image, *ext);
}

bool opens_as_image(const std::filesystem::path& path) {
  auto ext = path_extension_lower(path);
  // A path without an extension is answered before the table is consulted.
  return ext && contains(opens_as_table().image, *ext);
}
