// The page's font lists trimmed to the installed families, and fontconfig's answer of a family.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "shell/font_stacks.hpp"
#include "temp_folder.hpp"

namespace {

std::string page(const std::string& css) {
  return "<head><style>p{font-family:Nope}</style><style id=\"ql-font-stacks\">" + css + "</style></head>";
}

TEST(FontStacks, TrimsTheListsToTheFamiliesInstalled) {
  const std::set<std::string> installed = {"DejaVu Sans", "Noto Sans CJK JP"};
  auto has = [&](std::string_view f) { return installed.count(std::string(f)) > 0; };
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      // Missing names go, generic families stay, quotes as written.
      {":root{--ql-font-text:-apple-system, BlinkMacSystemFont, 'Segoe UI', \"DejaVu Sans\", sans-serif}",
       ":root{--ql-font-text:\"DejaVu Sans\", sans-serif}"},
      {":root{--ql-font-sans:ui-sans-serif, system-ui, sans-serif, \"Noto Color Emoji\";--ql-font-code:ui-monospace, Menlo, monospace}",
       ":root{--ql-font-sans:ui-sans-serif, system-ui, sans-serif;--ql-font-code:ui-monospace, monospace}"},
      // An unquoted name of several words, spaced as it likes.
      {":root{--ql-font-text:  Noto   Sans CJK JP ,serif}", ":root{--ql-font-text:Noto   Sans CJK JP, serif}"},
      // A list that would keep nothing, a quote left open, a function: as written.
      {":root{--ql-font-text:Segoe UI, Roboto}", ":root{--ql-font-text:Segoe UI, Roboto}"},
      {":root{--ql-font-text:'Segoe UI, sans-serif}", ":root{--ql-font-text:'Segoe UI, sans-serif}"},
      {":root{--ql-font-text:var(--x), Roboto, serif}", ":root{--ql-font-text:var(--x), Roboto, serif}"},
      // Other properties, other style blocks and a block without lists are left alone.
      {":root{--other:Roboto, serif;--ql-font-mono:Menlo, monospace}", ":root{--other:Roboto, serif;--ql-font-mono:monospace}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::trim_font_stacks(page(c.in), has), page(c.out)) << c.in;
  EXPECT_EQ(shell::trim_font_stacks("<style>--ql-font-text:Roboto, serif</style>", has),
            "<style>--ql-font-text:Roboto, serif</style>");
}

// A configuration of its own: the system's fonts and two aliases of a made-up family.
class FontconfigFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "fonts.conf")
        << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\"><fontconfig>"
           "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
           "<alias binding=\"same\"><family>Quillory Metric Alias</family><accept><family>DejaVu Sans</family></accept></alias>"
           "<alias><family>Quillory Weak Alias</family><accept><family>DejaVu Sans</family></accept></alias>"
           // A metric alias of Courier only: Courier New reaches it as the engine's other name.
           "<alias binding=\"same\"><family>Courier</family><accept><family>DejaVu Sans Mono</family></accept></alias>"
           "</fontconfig>";
    before_ = FcConfigReference(nullptr);
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>((dir_ / "fonts.conf").c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    ASSERT_TRUE(FcConfigSetCurrent(config));
    FcConfigDestroy(config);
  }
  void TearDown() override {
    FcConfigSetCurrent(before_);
    FcConfigDestroy(before_);
  }
  TempFolder dir_;
  FcConfig* before_ = nullptr;
};

TEST_F(FontconfigFamilies, AnInstalledFamilyOrAStrongAliasOfOneIsKept) {
  EXPECT_TRUE(shell::fontconfig_has_family("DejaVu Sans"));
  EXPECT_TRUE(shell::fontconfig_has_family("dejavu sans"));
  EXPECT_TRUE(shell::fontconfig_has_family("Quillory Metric Alias"));
  EXPECT_FALSE(shell::fontconfig_has_family("Quillory Weak Alias"));
  EXPECT_TRUE(shell::fontconfig_has_family("Courier New"));
  EXPECT_FALSE(shell::fontconfig_has_family("Quillory No Such Family"));
  EXPECT_FALSE(shell::fontconfig_has_family(""));
}

}  // namespace
