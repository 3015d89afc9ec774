// Which input method module the window is given, from what the session offers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_names.hpp"
#include "shell/input_method.hpp"

namespace {

using shell::input_method::Session;

// Session is filled by position: the user's own module if one is set, the XMODIFIERS text, the XIM
// servers that are running, then the names on the bus.
struct ModuleCase {
  const char* what;
  Session session;
  std::optional<std::string> module;  // nothing: GTK's own choice
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ModuleCase;
// a failing row then prints its description.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.what; }

class InputMethodModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(InputMethodModule, NamesTheModuleOfTheFrameworkThatAnswers) {
  EXPECT_EQ(shell::input_method::module_for(GetParam().session), GetParam().module);
}

const std::vector<std::string> kPlainBus = {"org.freedesktop.DBus", ":1.0", "org.a11y.Bus"};

// Bus names are matched as frameworks, not by loose prefix: both Fcitx names give "fcitx", while
// the longer IBus panel name gives the simple context. An empty result has two causes, a module
// set by the user or a running XIM server that XMODIFIERS names.
INSTANTIATE_TEST_SUITE_P(Cases, InputMethodModule, ::testing::Values(
  ModuleCase{"nothing at all", {std::nullopt, "", {}, kPlainBus}, "gtk-im-context-simple"},
  ModuleCase{"the user's own module stands", {"xim", "", {}, kPlainBus}, std::nullopt},
  ModuleCase{"the user's simple context stands", {"gtk-im-context-simple", "", {}, {"org.freedesktop.IBus"}}, std::nullopt},
  ModuleCase{"IBus on the bus", {std::nullopt, "@im=ibus", {}, {":1.3", "org.freedesktop.IBus"}}, "ibus"},
  ModuleCase{"Fcitx 5 on the bus", {std::nullopt, "", {}, {"org.fcitx.Fcitx5"}}, "fcitx"},
  ModuleCase{"Fcitx 4 on the bus", {std::nullopt, "", {}, {"org.fcitx.Fcitx-0"}}, "fcitx"},
  ModuleCase{"an IBus panel alone is no IBus", {std::nullopt, "", {}, {"org.freedesktop.IBus.Panel.Extension.Gtk3"}}, "gtk-im-context-simple"},
  ModuleCase{"the XIM server XMODIFIERS names", {std::nullopt, "@im=kinput2", {"kinput2"}, kPlainBus}, std::nullopt},
  ModuleCase{"XMODIFIERS names a server that is not there", {std::nullopt, "@im=ibus", {"kinput2"}, kPlainBus}, "gtk-im-context-simple"},
  ModuleCase{"an XIM server XMODIFIERS does not name", {std::nullopt, "", {"ibus"}, kPlainBus}, "gtk-im-context-simple"},
  ModuleCase{"XMODIFIERS says none", {std::nullopt, "@im=none", {"none"}, kPlainBus}, "gtk-im-context-simple"}),
  name_by_what);

// The name runs from "@im=" to the next "@", with its case kept, so "@im=SCIM@foo=bar" gives
// "SCIM". "none" reads as no name, which is why a listed server called "none" is not chosen above.
TEST(XimName, ReadsTheImModifier) {
  EXPECT_EQ(shell::input_method::xim_name("@im=fcitx"), "fcitx");
  EXPECT_EQ(shell::input_method::xim_name("@im=SCIM@foo=bar"), "SCIM");
  EXPECT_EQ(shell::input_method::xim_name(""), "");
  EXPECT_EQ(shell::input_method::xim_name("@im=none"), "");
}

}  // namespace
