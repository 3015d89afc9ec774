// The configuration document and the context built from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/context.hpp"
#include "shell/json.hpp"
#include "test_paths.hpp"

namespace {
using shell::Json;

// Checks the embedded configuration text first, then the context that shell::build_context makes
// from it, so a wrong value can be traced to the document or to its reading. The key lists
// returned here are compared in order, which works only while Json keeps the order of the document
// instead of sorting its keys. The later tests cover version parsing and the updater settings.
// Files are looked up from QUILLORY_SOURCE_DIR, so the tests need the source tree and not just the
// binary.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Configuration, IsEmbeddedByteForByte) {
  // Binary mode keeps line endings as they are on disk; a translated newline would break a byte
  // comparison.
  std::ifstream in(std::string(QUILLORY_SOURCE_DIR) + "/native/config/quillory.conf.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(config::config_text(), ss.str());
}

TEST(Configuration, HoldsEveryKeyInItsOrder) {
  Json doc = Json::parse(config::config_text());
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"$schema", "productName", "version", "identifier", "build", "app",
                                                 "bundle", "plugins"}));
  EXPECT_EQ(keys(doc["build"]),
            (std::vector<std::string>{"beforeDevCommand", "devUrl", "beforeBuildCommand", "frontendDist"}));
  EXPECT_EQ(doc["build"]["frontendDist"], "../../dist");
  EXPECT_EQ(keys(doc["app"]), (std::vector<std::string>{"windows", "security"}));
  // The dump compares nested values and their key order at once. A null csp is a present key, and
  // the context turns it into an empty optional.
  EXPECT_EQ(doc["app"]["security"].dump(), R"({"csp":null,"assetProtocol":{"enable":true,"scope":[]}})");
  EXPECT_EQ(keys(doc["bundle"]), (std::vector<std::string>{"active", "createUpdaterArtifacts", "targets", "externalBin",
                                                           "fileAssociations", "icon", "macOS"}));
  EXPECT_EQ(doc["bundle"]["fileAssociations"].dump(),
            R"([{"ext":["md","markdown"],"name":"Markdown","description":"Markdown document","role":"Editor","mimeType":"text/markdown"}])");
  EXPECT_EQ(doc["bundle"]["macOS"]["dmg"].dump(),
            R"({"background":"dmg/background.tiff","windowSize":{"width":660,"height":400},"appPosition":{"x":180,"y":170},"applicationFolderPosition":{"x":480,"y":170}})");
  const Json& w = doc["app"]["windows"][0];
  EXPECT_EQ(keys(w), (std::vector<std::string>{"label", "title", "width", "height", "minWidth", "minHeight", "center",
                                               "dragDropEnabled", "titleBarStyle", "hiddenTitle",
                                               "trafficLightPosition"}));
  for (const auto& icon : doc["bundle"]["icon"]) {
    // Icon paths are relative to the configuration's own folder. Opening the file is the whole
    // check; its content is not read.
    std::ifstream f(std::string(QUILLORY_SOURCE_DIR) + "/native/config/" + icon.get<std::string>());
    EXPECT_TRUE(f.good()) << icon;
  }
}

TEST(Context, CarriesWindowMainPackageAndIcon) {
  auto ctx = shell::build_context();
  // Must stop here on failure, because the next line takes the first window by index.
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillory");
  // The window in the document has no url key, so this is a default filled in while the context is
  // built. The same goes for the zoom, incognito, create, visible, resizable and decorations
  // values below.
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 600);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_TRUE(w.create && w.visible && w.resizable && w.decorations);
  EXPECT_EQ(ctx->identifier, "com.vantor.quillory");
  EXPECT_EQ(ctx->package.name, "Quillory");
  EXPECT_EQ(ctx->package.version, "0.15.6");
  EXPECT_EQ(ctx->package.semver.minor, 15u);
  EXPECT_FALSE(ctx->csp.has_value());
  EXPECT_TRUE(ctx->asset_protocol_enabled);
  EXPECT_TRUE(ctx->asset_scope.empty());
  EXPECT_EQ(ctx->dev_url, "http://localhost:1420");
  // 32 by 32 pixels of four bytes each make 4096.
  ASSERT_EQ(ctx->default_icon.size(), 4096u);
  // Opaque in the middle of the artwork, transparent in the corner.
  EXPECT_EQ(ctx->default_icon[(16 * 32 + 16) * 4 + 3], 255);
  // Byte 3 is the alpha of the very first pixel, the top left corner.
  EXPECT_EQ(ctx->default_icon[3], 0);
  ASSERT_NE(ctx->frontend, nullptr);
}

TEST(Context, SemanticVersions) {
  EXPECT_TRUE(shell::parse_semver("0.15.6"));
  EXPECT_TRUE(shell::parse_semver("10.0.123"));
  // Exactly three plain numbers are accepted. A lone 0 is fine, as in 10.0.123, but 01 is refused,
  // and so are an empty part, a sign and a trailing space.
  for (const char* bad : {"", "0.15", "0.15.6.0", "0.15.x", "01.2.3", "1..2", "-1.2.3", "1.2.3 "})
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}

TEST(Updater, TheConfiguredEndpointsArePlaceholdersThatNeverResolve) {
  Json doc = Json::parse(config::config_text());
  const Json& u = doc["plugins"]["updater"];
  ASSERT_EQ(u["endpoints"].size(), 2u);
  EXPECT_EQ(u["endpoints"][0], "https://mirror.quillory.invalid/latest-v2.json");
  // Only the two ends of the second address are fixed, so the part between them may change without
  // touching this test.
  EXPECT_TRUE(u["endpoints"][1].get<std::string>().ends_with("/releases/latest/download/latest-v2.json"));
  EXPECT_TRUE(u["endpoints"][1].get<std::string>().starts_with("https://releases.quillory.invalid/"));
  // Only the length is compared, which notices a key that was cut short or gained a line break,
  // but not one replaced by another of equal length.
  EXPECT_EQ(u["pubkey"].get<std::string>().size(), 152u);
}

}  // namespace
