/*
 * Judges a path by the extension of its last segment alone, in upper or lower case, and leaves the
 * file itself unread.
 */
#include "standins.hpp"

#include <cctype>
#include <string>

namespace standin {

bool opens_as_image(std::string_view path) {
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A dot in a folder name does not count: "a.png/notes" gives false.
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : {"png", "jpg", "jpeg", "gif", "webp", "svg"})
    if (ext == e) return true;
  return false;
}

}  // namespace standin
