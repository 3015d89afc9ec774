// The permission table of window `main`: which plugin requests pass, and the refusal text.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/permissions.hpp"

namespace {
using shell::PageOrigin;

// One request and whether it should pass. The key is the full command text, \"plugin:\", the
// plugin's name, \"|\" and the command.
struct AclCase {
  const char* window;
  const char* key;
  PageOrigin origin;
  bool admitted;
};

// GoogleTest takes only ASCII letters, digits and underscores in the name of a parameterised test,
// so the colon, bar and space become underscores. The cast is needed because isalnum is undefined
// for negative char values.
std::string case_name(const AclCase& c) {
  std::string text = std::string(c.window) + "_" + c.key + (c.origin == PageOrigin::Local ? "_local" : "_remote");
  for (auto& ch : text)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

class Acl : public ::testing::TestWithParam<AclCase> {};

TEST_P(Acl, AdmitsOnlyTheGrantedCommandsOfMainFromLocalPages) {
  const auto& c = GetParam();
  // An empty optional means that the request is admitted; otherwise it holds the text of the
  // refusal.
  auto refusal = shell::plugin_refusal(c.window, c.key, c.origin);
  if (c.admitted) {
    EXPECT_FALSE(refusal.has_value()) << c.key;
  } else {
    ASSERT_TRUE(refusal.has_value()) << c.key;
    // The message repeats the key exactly as it was sent, including a trailing space or a key that
    // is no more than \"plugin:\".
    EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
  }
}

constexpr auto L = PageOrigin::Local;
constexpr auto R = PageOrigin::Remote;
// The refused rows change one thing at a time from a granted request: the command, the letter
// case, a trailing space, the origin or the window label. Together they show that the key and the
// label are matched whole, as \"main2\" is refused where \"main\" passes. The index in front of
// each name keeps names unique, which GoogleTest requires, even if two keys turn into the same
// text.
INSTANTIATE_TEST_SUITE_P(
    Requests, Acl,
    ::testing::Values(AclCase{"main", "plugin:window|close", L, true}, AclCase{"main", "plugin:dialog|open", L, true},
                      AclCase{"main", "plugin:window|internal_toggle_maximize", L, true},
                      AclCase{"main", "plugin:window|set_always_on_top", L, true},
                      AclCase{"main", "plugin:webview|set_webview_zoom", L, true},
                      AclCase{"main", "plugin:app|version", L, true},
                      AclCase{"main", "plugin:path|resolve_directory", L, true},
                      AclCase{"main", "plugin:event|listen", L, true},
                      AclCase{"main", "plugin:image|from_path", L, true},
                      AclCase{"main", "plugin:window|minimize", L, false},
                      AclCase{"main", "plugin:window|toggle_maximize", L, false},
                      AclCase{"main", "plugin:window|maximize", L, false},
                      AclCase{"main", "plugin:window|set_fullscreen", L, false},
                      AclCase{"main", "plugin:window|destroy", L, false},
                      AclCase{"main", "plugin:dialog|message", L, false},
                      AclCase{"main", "plugin:dialog|save", L, false},
                      AclCase{"main", "plugin:log|log", L, false},
                      AclCase{"main", "plugin:opener|open_url", L, false},
                      AclCase{"main", "plugin:updater|check", L, false},
                      AclCase{"main", "plugin:Window|close", L, false},        // letter case matters
                      AclCase{"main", "plugin:window|close ", L, false},
                      AclCase{"main", "plugin:window|", L, false},
                      AclCase{"main", "plugin:", L, false},
                      AclCase{"main", "plugin:window|close", R, false},       // a page of another origin
                      AclCase{"main", "plugin:app|version", R, false},
                      AclCase{"settings", "plugin:window|close", L, false},   // another window's label
                      AclCase{"main2", "plugin:app|version", L, false},
                      AclCase{"", "plugin:app|version", L, false}),
    [](const auto& info) { return std::to_string(info.index) + "_" + case_name(info.param); });

TEST(Acl, HoldsTheHundredAndOneKeysInByteOrderPerPlugin) {
  auto all = shell::allowed_commands();
  // The total is the sum of the counts per plugin below, so a command added or removed has to be
  // changed in both places. It is an ASSERT because the later checks mean little for a table of
  // another size.
  ASSERT_EQ(all.size(), 101u);
  std::map<std::string, int> per_plugin;
  for (size_t i = 0; i < all.size(); ++i) {
    // The first entry has none before it to compare with. Strictly less also rules out the same
    // key standing twice.
    if (i) {
      EXPECT_LT(all[i - 1].key, all[i].key);
    }
    EXPECT_EQ(all[i].grant.window_pattern, "main");
    EXPECT_EQ(all[i].grant.origin, PageOrigin::Local);
    std::string key(all[i].key);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // \"plugin:\" is 7 characters long, so the name runs from there to the bar: in
    // plugin:window|close the bar is at 13, and substr(7, 6) gives \"window\". The ASSERT above
    // makes sure of the prefix first.
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"dialog", 1}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                    {"webview", 5}, {"window", 35}}));
}

// The prefix must stand at the very start and in lower case. Other commands, such as read_file,
// are not plugin requests.
TEST(Acl, OnlyPluginRequestsAreChecked) {
  EXPECT_TRUE(shell::is_plugin_request("plugin:window|close"));
  EXPECT_FALSE(shell::is_plugin_request("read_file"));
  EXPECT_FALSE(shell::is_plugin_request("Plugin:window|close"));
  EXPECT_FALSE(shell::is_plugin_request("xplugin:window|close"));
}

}  // namespace
