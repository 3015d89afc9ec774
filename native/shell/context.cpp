/*
 * Turns the JSON configuration document into the Context a shell is built from. build_context_from
 * parses the text, demands a product name, version and identifier, lets the other settings fall
 * back on defaults, and finishes with the parsed version, the icon and the frontend table. Bad
 * JSON, a missing required field or a malformed version leaves by exception, so a caller gets a
 * whole context or none.
 */
#include "shell/context.hpp"

#include <charconv>
#include <stdexcept>

namespace shell {

// Reads three numbers with a dot after the first two and nothing after the third: "0.15.6" gives
// 0, 15 and 6, while "1.2" and "1.2.3-beta" give nothing.
std::optional<SemVer> parse_semver(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    // from_chars takes no sign or blank for an unsigned, and a number too large for the type fails
    // with an error code too.
    if (ec != std::errc() || next == p) return std::nullopt;
    if (next - p > 1 && *p == '0') return std::nullopt;  // no leading zeros
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

namespace {
WindowConfig window_from(const Json& w) {
  WindowConfig wc;
  // The fallback is wc's own current value, so a key left out keeps the default declared in
  // WindowConfig.
  wc.label = w.value("label", wc.label);
  wc.url = w.value("url", wc.url);
  wc.title = w.value("title", wc.title);
  wc.width = w.value("width", wc.width);
  wc.height = w.value("height", wc.height);
  // There is no fallback here: without the key the optional stays empty, which tells "no minimum"
  // from a minimum of 0.
  if (w.contains("minWidth")) wc.min_width = w["minWidth"].get<int>();
  if (w.contains("minHeight")) wc.min_height = w["minHeight"].get<int>();
  wc.center = w.value("center", wc.center);
  wc.drag_drop_enabled = w.value("dragDropEnabled", wc.drag_drop_enabled);
  wc.create = w.value("create", wc.create);
  wc.visible = w.value("visible", wc.visible);
  wc.focus = w.value("focus", wc.focus);
  wc.decorations = w.value("decorations", wc.decorations);
  wc.resizable = w.value("resizable", wc.resizable);
  wc.fullscreen = w.value("fullscreen", wc.fullscreen);
  wc.maximized = w.value("maximized", wc.maximized);
  wc.always_on_top = w.value("alwaysOnTop", wc.always_on_top);
  wc.zoom_hotkeys_enabled = w.value("zoomHotkeysEnabled", wc.zoom_hotkeys_enabled);
  wc.incognito = w.value("incognito", wc.incognito);
  return wc;
}
}  // namespace

std::unique_ptr<Context> build_context_from(std::string_view document, const EmbeddedTable& frontend) {
  const Json doc = Json::parse(document);
  auto ctx = std::make_unique<Context>();
  ctx->product_name = doc.at("productName").get<std::string>();
  ctx->version = doc.at("version").get<std::string>();
  ctx->identifier = doc.at("identifier").get<std::string>();
  const Json build = doc.value("build", Json::object());
  ctx->dev_url = build.value("devUrl", std::string());
  const Json app = doc.value("app", Json::object());
  for (const auto& w : app.value("windows", Json::array())) ctx->windows.push_back(window_from(w));
  const Json security = app.value("security", Json::object());
  // A null or other non-string policy counts as none, where get<std::string> would throw.
  if (security.contains("csp") && security["csp"].is_string()) ctx->csp = security["csp"].get<std::string>();
  const Json asset = security.value("assetProtocol", Json::object());
  ctx->asset_protocol_enabled = asset.value("enable", false);
  for (const auto& s : asset.value("scope", Json::array())) ctx->asset_scope.push_back(s.get<std::string>());
  const Json updater = doc.value("plugins", Json::object()).value("updater", Json::object());
  for (const auto& e : updater.value("endpoints", Json::array())) ctx->updater.endpoints.push_back(e.get<std::string>());
  ctx->updater.pubkey = updater.value("pubkey", std::string());

  ctx->package.name = ctx->product_name;
  ctx->package.version = ctx->version;
  auto semver = parse_semver(ctx->version);
  if (!semver) throw std::runtime_error("the configured version is not a semantic version");
  ctx->package.semver = *semver;
  ctx->default_icon = default_window_icon_rgba();
  // Only the address is kept, so the table must outlive the context.
  ctx->frontend = &frontend;
  return ctx;
}

std::unique_ptr<Context> build_context() { return build_context_from(config::config_text(), embedded_frontend()); }

}  // namespace shell
