/*
 * Checks how window and run events become actions, first as a table and then through the handler
 * that carries them out. The table gives decide_run_event one event with the quitting and resident
 * flags and compares the RunAction it returns. The plumbing tests pass events to handle_run_event
 * with a FakeApp and look at what is left behind: the prevented flag, the recorded calls, and the
 * global QUITTING and READY flags. The test that ends in a quit runs its handler in a child
 * process, and the one that sets READY clears it again, because those flags outlive a test.
 */
#include <gtest/gtest.h>

#include "lib.hpp"
#include "lifecycle.hpp"
#include "lifecycle_support.hpp"
#include "settings.hpp"

namespace {
using K = shell::RunEventKind;

// A code of nullopt means the exit request carries none, which differs from code 0: with both
// flags false, 0 passes while nullopt gives HoldAndQuit.
struct Case {
  const char* name;
  K kind;
  std::optional<int> code;
  const char* window;
  bool quitting;
  bool resident;
  RunAction want;
};
// Named by its text, not its bytes (pointers among them), so ctest's names stay from build to build.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RunEvents : public testing::TestWithParam<Case> {};

TEST_P(RunEvents, Decide) {
  const Case& c = GetParam();
  shell::RunEvent ev;
  ev.kind = c.kind;
  ev.exit_code = c.code;
  ev.window = c.window;
  // Resident goes in as a callable, so the decision reads it at the moment it needs it.
  EXPECT_EQ(decide_run_event(ev, c.quitting, [&] { return c.resident; }), c.want) << c.name;
}

// Rows with quitting set expect None, so a quit under way is not held or started twice. The window
// name must match main exactly, in case and length.
INSTANTIATE_TEST_SUITE_P(
    Table, RunEvents,
    testing::Values(
        Case{"exit with a code passes, resident", K::ExitRequested, 0, "", false, true, RunAction::None},
        Case{"exit with a code passes, not resident", K::ExitRequested, 0, "", false, false, RunAction::None},
        Case{"restart code passes", K::ExitRequested, 1, "", true, false, RunAction::None},
        Case{"exit without code while quitting passes", K::ExitRequested, std::nullopt, "", true, true, RunAction::None},
        Case{"exit without code, resident: held", K::ExitRequested, std::nullopt, "", false, true, RunAction::Hold},
        Case{"exit without code, not resident: quit", K::ExitRequested, std::nullopt, "", false, false,
             RunAction::HoldAndQuit},
        Case{"close main, resident: closes after the page saved", K::CloseRequested, std::nullopt, "main", false, true,
             RunAction::FlushThenClose},
        Case{"close main, not resident: held and quits", K::CloseRequested, std::nullopt, "main", false, false,
             RunAction::HoldAndQuit},
        Case{"close main while quitting passes", K::CloseRequested, std::nullopt, "main", true, false, RunAction::None},
        Case{"close Main passes", K::CloseRequested, std::nullopt, "Main", false, false, RunAction::None},
        Case{"close main2 passes", K::CloseRequested, std::nullopt, "main2", false, false, RunAction::None},
        Case{"ready sets READY", K::Ready, std::nullopt, "", false, true, RunAction::SetReady},
        Case{"SIGTERM quits", K::QuitSignal, std::nullopt, "", false, true, RunAction::Quit},
        Case{"SIGTERM while quitting does nothing more", K::QuitSignal, std::nullopt, "", true, true, RunAction::None},
        Case{"other events are ignored", K::Other, std::nullopt, "main", false, false, RunAction::None}));

TEST(RunEventPlumbing, ResidentIsReadAtEachDecisionAndClosingFlushesFirst) {
  lifecycle_test::FakeApp app;
  // Default settings count as resident, as the next test asserts, so closing main here flushes and
  // closes instead of quitting.
  app.states().manage(std::make_shared<SettingsState>(Settings{}));

  shell::RunEvent close;
  close.kind = K::CloseRequested;
  close.window = "main";
  handle_run_event(app, close);
  EXPECT_TRUE(close.prevented);
  // The order is the point: before-quit lets the page save while its window still exists.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"before-quit", "close main"}));
  EXPECT_FALSE(QUITTING.load());

  // The last window gone, resident: the exit request without a code is held back.
  shell::RunEvent exit;
  exit.kind = K::ExitRequested;
  handle_run_event(app, exit);
  EXPECT_TRUE(exit.prevented);
  EXPECT_FALSE(QUITTING.load());
}

TEST(RunEventPlumbing, WithoutATrayHostClosingMainSavesAndQuitsThoughResident) {
  lifecycle_test::FakeApp app;
  app.tray_host = false;
  app.states().manage(std::make_shared<SettingsState>(Settings{}));
  // Guards the premise: the settings alone would keep the program running, so the quit below comes
  // from the missing tray host.
  ASSERT_TRUE(app.states().get<SettingsState>()->resident());
  shell::RunEvent close;
  close.kind = K::CloseRequested;
  close.window = "main";
  // The quit runs the page's before-quit handlers (its saves), then ends with status 0.
  EXPECT_EXIT(
      {
        handle_run_event(app, close);
        std::_Exit(1);  // held back: the program would run on unseen
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunEventPlumbing, ReadyIsSetByTheReadyEvent) {
  lifecycle_test::FakeApp app;
  // Cleared first, so a value left by an earlier test cannot satisfy the check.
  READY.store(false);
  shell::RunEvent ready;
  ready.kind = K::Ready;
  handle_run_event(app, ready);
  EXPECT_TRUE(READY.load());
  READY.store(false);
}

TEST(QuitMode, Texts) {
  EXPECT_EQ(then_text(Then::Exit), "exit");
  EXPECT_EQ(then_text(Then::Restart), "restart");
  EXPECT_EQ(then_text(Then::UpdateRelaunch), "updateRelaunch");
}

}  // namespace
