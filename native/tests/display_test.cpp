// Which display the window goes to, and what of a launch's activation reaches the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_names.hpp"
#include "shell/display.hpp"

namespace {

using shell::display::Activation;

// GDK tries the listed backends from left to right, and the star stands for whatever others it
// has. An empty display name leaves wayland out of the explicit list; a bare name and a full
// socket path count alike.
TEST(GdkBackends, WaylandFirstOnlyWhereTheSessionNamesAWaylandDisplay) {
  EXPECT_EQ(shell::display::gdk_backends("wayland-0"), "wayland,x11,*");
  EXPECT_EQ(shell::display::gdk_backends("/run/user/1000/wayland-1"), "wayland,x11,*");
  EXPECT_EQ(shell::display::gdk_backends(""), "x11,*");
}

struct PickCase {
  const char* what;
  // The token comes first and the startup id second, as the cases below fill them.
  Activation given;
  bool wayland;
  std::string used;
};
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.what; }
class ActivationPick : public ::testing::TestWithParam<PickCase> {};
// A missing value gives way to the other kind, so the result is empty only when both are.
TEST_P(ActivationPick, EachDisplayTakesItsOwnAndFallsBackOnTheOther) {
  EXPECT_EQ(shell::display::activation_for(GetParam().given, GetParam().wayland), GetParam().used);
}
INSTANTIATE_TEST_SUITE_P(Cases, ActivationPick, ::testing::Values(
  PickCase{"Wayland takes the token", {"tok", "sn-1_TIME5"}, true, "tok"},
  PickCase{"X11 takes the startup id", {"tok", "sn-1_TIME5"}, false, "sn-1_TIME5"},
  PickCase{"Wayland with only a startup id", {"", "sn-1_TIME5"}, true, "sn-1_TIME5"},
  PickCase{"X11 with only a token", {"tok", ""}, false, "tok"},
  PickCase{"nothing given", {"", ""}, true, ""}),
  name_by_what);

TEST(ValidActivation, PrintableAsciiWithoutSpacesWithinABound) {
  EXPECT_TRUE(shell::display::valid_activation("gnome-shell/Quillory/2245-0-host_TIME1234"));
  // The bound is inclusive: 1024 characters pass and 1025 do not.
  EXPECT_TRUE(shell::display::valid_activation(std::string(1024, 'a')));
  EXPECT_FALSE(shell::display::valid_activation(std::string(1025, 'a')));
  EXPECT_FALSE(shell::display::valid_activation(""));
  EXPECT_FALSE(shell::display::valid_activation("two words"));
  EXPECT_FALSE(shell::display::valid_activation("line\nbreak"));
  // The é is two bytes above the ASCII range, so a value is refused even where it is valid UTF-8.
  EXPECT_FALSE(shell::display::valid_activation("caf\xc3\xa9"));
}

TEST(StartupTime, ReadsTheTimeAfterTheLastTimeMark) {
  EXPECT_EQ(shell::display::startup_time("launcher-12-host-quillory-0_TIME98765"), 98765u);
  EXPECT_EQ(shell::display::startup_time("_TIME42"), 42u);
  // The last mark counts, giving 7 and not 1.
  EXPECT_EQ(shell::display::startup_time("a_TIME1_TIME7"), 7u);
  // The largest 32-bit value, which is the width of an X timestamp; one more, tried below, gives
  // nothing instead of wrapping round to 0.
  EXPECT_EQ(shell::display::startup_time("_TIME4294967295"), 4294967295u);
  EXPECT_EQ(shell::display::startup_time("no-time-here"), std::nullopt);
  EXPECT_EQ(shell::display::startup_time("x_TIME"), std::nullopt);
  // Digits must run to the end of the text: 12 is not salvaged from 12ab.
  EXPECT_EQ(shell::display::startup_time("x_TIME12ab"), std::nullopt);
  EXPECT_EQ(shell::display::startup_time("x_TIME-3"), std::nullopt);
  EXPECT_EQ(shell::display::startup_time("x_TIME4294967296"), std::nullopt);
  // 0 is X's "current time", which would say nothing of the launch.
  EXPECT_EQ(shell::display::startup_time("x_TIME0"), std::nullopt);
}

}  // namespace
