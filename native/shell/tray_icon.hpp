#pragma once
// The notification-area icon as the program sees it: a menu of entries with ids, an image,
// and two handlers. GTK builds it on AppIndicator; the headless shell keeps the last menu only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class App;

struct TrayMenuNode {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::vector<TrayMenuNode> children;  // Submenu only

  bool operator==(const TrayMenuNode&) const = default;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TrayIconSetup {
  std::string id;
  std::vector<TrayMenuNode> menu;
  std::vector<std::uint8_t> icon_png;
  bool menu_on_left_click = false;
  // The item a middle click activates where the platform has no left click (AppIndicator).
  std::string secondary_activate_id;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the whole menu. Answers the platform's error, if any.
  virtual std::optional<std::string> set_menu(const std::vector<TrayMenuNode>& menu) = 0;
  // Replaces the image (PNG bytes). Answers the decoder's or the platform's error, if any.
  virtual std::optional<std::string> set_icon(const std::vector<std::uint8_t>& png) = 0;
};

}  // namespace shell
