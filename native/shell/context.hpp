#pragma once
// The application context: the compiled-in configuration and what the shell is built from.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/frontend_assets.hpp"
#include "shell/json.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quillory";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool drag_drop_enabled = true;  // false: the shell takes no drops, HTML drag and drop reaches the page
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;          // "Quillory"
  std::string version;       // "0.15.6"
  SemVer semver;
  std::string crate_name = "quillory";
  std::string authors = "vantor";
  std::string description = "A desktop editor and viewer for Markdown files";
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_scope;  // the initial scope (empty)
  UpdaterConfig updater;
  PackageInfo package;
  std::span<const std::uint8_t> default_icon;  // 32 x 32 RGBA, rows from the top
  const EmbeddedTable* frontend = nullptr;
};

// Parses "MAJOR.MINOR.PATCH"; nothing when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// Builds the context from the compiled-in configuration document. Throws when the
// document does not hold what the program needs (a build fault, never a user's).
std::unique_ptr<Context> build_context();
// The same over another document and frontend (tests).
std::unique_ptr<Context> build_context_from(std::string_view document, const EmbeddedTable& frontend);

// The default window icon, decoded at build time from the first image of icons/icon.ico.
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace shell

namespace config {
// The configuration document's text, byte for byte.
std::string_view config_text();
}  // namespace config
