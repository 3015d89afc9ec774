#pragma once
// Which GTK input method the window uses. In a Chinese, Japanese or Korean locale GTK picks its
// XIM module by itself, and with no XIM server to answer the window paints once and never again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::input_method {

// What the session offers, read before GTK starts.
struct Session {
  std::optional<std::string> gtk_im_module;  // GTK_IM_MODULE, when set and not empty
  std::string xmodifiers;                    // XMODIFIERS as set
  std::vector<std::string> xim_servers;      // the root window's XIM_SERVERS, "@server=" dropped
  std::vector<std::string> bus_names;        // the names owned on the session bus
};

// "@im=fcitx" → "fcitx"; empty when the modifiers name no input method.
std::string xim_name(std::string_view xmodifiers);

// The module to set in GTK_IM_MODULE, or nothing to leave GTK's own choice: the user's choice
// stands; IBus or Fcitx on the session bus is used through its module; an XIM server named by
// XMODIFIERS through GTK's own choice; and with none of them, GTK's simple context.
std::optional<std::string> module_for(const Session& session);

}  // namespace shell::input_method
