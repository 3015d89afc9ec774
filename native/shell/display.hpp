#pragma once
// Which display the window goes to, and how a later launch's activation reaches it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::display {

// The GDK backends to allow, in order: Wayland's first where the session names a Wayland
// display (a native window, not one through XWayland), X11 first otherwise. GDK_BACKEND, when
// the user sets it, still picks among them.
std::string gdk_backends(std::string_view wayland_display);

// What a launch carries to have its window raised: the Wayland compositor's activation token
// (XDG_ACTIVATION_TOKEN) and the X11 startup notification id (DESKTOP_STARTUP_ID).
struct Activation {
  std::string token;
  std::string startup_id;
};

// The one a display of the kind takes: Wayland the token, X11 the startup id; each falls back on
// the other, as a launcher may set only one of them.
std::string activation_for(const Activation& a, bool wayland);

// Either text can be sent on: printable ASCII without spaces, at most 1,024 bytes.
bool valid_activation(std::string_view text);

// The X server time a startup id carries after its last "_TIME"; none when it has none.
std::optional<std::uint32_t> startup_time(std::string_view startup_id);

}  // namespace shell::display
