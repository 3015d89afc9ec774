#pragma once
// The application context: the compiled-in configuration and what the shell builds from it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quillory";
  int width = 1100;
  int height = 760;
  int min_width = 600;
  int min_height = 480;
  bool center = true;
  bool drag_drop_enabled = false;  // native file dropping off: HTML drag and drop reaches the page
};

struct Context {
  std::string product_name = "Quillory";
  std::string version = "0.15.6";
  std::string identifier = "com.vantor.quillory";
  std::vector<WindowConfig> windows;
  Json config;  // the whole configuration document
};

// Builds the context from the compiled-in configuration document.
std::unique_ptr<Context> build_context();

}  // namespace shell

namespace config {
// The configuration document's text, byte for byte.
std::string_view config_text();
}  // namespace config
