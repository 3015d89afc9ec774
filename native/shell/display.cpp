/*
 * Picks the GDK backends and the activation text for the kind of display, checks such text, and
 * reads the time out of an X11 startup id.
 */
#include "shell/display.hpp"

#include <charconv>

namespace shell::display {

std::string gdk_backends(std::string_view wayland_display) {
  return wayland_display.empty() ? "x11,*" : "wayland,x11,*";
}

std::string activation_for(const Activation& a, bool wayland) {
  const std::string& first = wayland ? a.token : a.startup_id;
  const std::string& other = wayland ? a.startup_id : a.token;
  return first.empty() ? other : first;
}

bool valid_activation(std::string_view text) {
  if (text.empty() || text.size() > 1024) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

std::optional<std::uint32_t> startup_time(std::string_view startup_id) {
  constexpr std::string_view mark = "_TIME";
  // The last mark counts, since the text before it may hold one too: "a_TIME5_TIME77" gives 77.
  auto at = startup_id.rfind(mark);
  if (at == std::string_view::npos) return std::nullopt;
  auto digits = startup_id.substr(at + mark.size());
  std::uint32_t t = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
  // All the rest must be digits that fit 32 bits; trailing text, overflow and 0 give no time.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || t == 0) return std::nullopt;
  return t;
}

}  // namespace shell::display
