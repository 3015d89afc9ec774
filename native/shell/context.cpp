#include "shell/context.hpp"

namespace shell {

std::unique_ptr<Context> build_context() {
  auto ctx = std::make_unique<Context>();
  ctx->config = Json::parse(config::config_text());
  if (ctx->config.contains("productName")) ctx->product_name = ctx->config["productName"].get<std::string>();
  if (ctx->config.contains("version")) ctx->version = ctx->config["version"].get<std::string>();
  if (ctx->config.contains("identifier")) ctx->identifier = ctx->config["identifier"].get<std::string>();
  const auto& app = ctx->config.value("app", Json::object());
  for (const auto& w : app.value("windows", Json::array())) {
    WindowConfig wc;
    wc.label = w.value("label", wc.label);
    wc.url = w.value("url", wc.url);
    wc.title = w.value("title", wc.title);
    wc.width = w.value("width", wc.width);
    wc.height = w.value("height", wc.height);
    wc.min_width = w.value("minWidth", wc.min_width);
    wc.min_height = w.value("minHeight", wc.min_height);
    wc.center = w.value("center", wc.center);
    wc.drag_drop_enabled = w.value("dragDropEnabled", wc.drag_drop_enabled);
    ctx->windows.push_back(wc);
  }
  return ctx;
}

}  // namespace shell
