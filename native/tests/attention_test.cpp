// Attention rows as the tray and the page see them: the snapshot order, a seen report and what
// it sets off, and the two commands through the headless runner.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "attention.hpp"
#include "dispatch_support.hpp"
#include "lifecycle_support.hpp"
#include "tray.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Follows attention rows from the shared store to the two places that show them, the page and the
// tray. The tests put rows in and report them seen, then read the effects from a fake app that
// records emitted events, menus and icons. Changes go through functions that take both the app and
// the store, so one call updates the rows, sends the event and rebuilds the menu. The last test
// runs the same commands in a child process and reads its answers as lines of JSON.
struct Harness {
  lifecycle_test::FakeApp app;
  std::shared_ptr<Attention> attention = std::make_shared<Attention>();
  std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();
  Harness() {
    // build_tray receives only the app, so the rows and the tray state are handed to the app
    // before it runs. The shared pointers let a test inspect the same objects afterwards.
    app.states().manage(attention);
    app.states().manage(tray);
    EXPECT_FALSE(build_tray(app, "en"));
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& c : app.calls)
      if (c.rfind("emit ", 0) == 0) out.push_back(c);
    return out;
  }
  // The ids of the "Needs You" rows of the last menu the tray was given.
  std::vector<std::string> need_ids() const {
    std::vector<std::string> out;
    // Asking an empty list for its last menu would be undefined, so no menu means no ids.
    if (app.tray->menus.empty()) return out;
    // The prefix has no colon on purpose: it matches the header "tray-needs" as well as rows such
    // as "tray-need:2".
    for (const auto& item : app.tray->menus.back())
      if (item.id.rfind("tray-need", 0) == 0) out.push_back(item.id);
    return out;
  }
};

// The home and the name derive from the terminal number, so a row can be recognised in the output.
// The need codes 0, 1 and 2 appear there as replied, done and exited.
AttentionRow row(std::uint64_t terminal, std::uint64_t seq, std::uint8_t need = 0) {
  return AttentionRow{terminal, "/h" + std::to_string(terminal), "agent " + std::to_string(terminal), need, seq};
}

TEST(AttentionSnapshot, StartsEmptyAtVersionZero) {
  Attention a;
  EXPECT_EQ(Json(session_attention(a)).dump(), R"({"version":0,"rows":[]})");
}

TEST(AttentionSnapshot, RowsAreNewestFirstWithTheirKeysInOrder) {
  Harness h;
  put_attention_row(h.app, *h.attention, row(1, 5, 0));
  put_attention_row(h.app, *h.attention, row(2, 9, 1));
  put_attention_row(h.app, *h.attention, row(3, 7, 2));
  // Put with seqs 5, 9 and 7, the rows come out as 9, 7, 5, which is terminals 2, 3, 1. The
  // version is 3 because each put raised it by one.
  EXPECT_EQ(Json(session_attention(*h.attention)).dump(),
            R"({"version":3,"rows":[{"terminal":2,"home":"/h2","fullName":"agent 2","need":"done","seq":9},)"
            R"({"terminal":3,"home":"/h3","fullName":"agent 3","need":"exited","seq":7},)"
            R"({"terminal":1,"home":"/h1","fullName":"agent 1","need":"replied","seq":5}]})");
  // Each put told the page and rebuilt the tray.
  EXPECT_EQ(h.events().size(), 3u);
}

TEST(AttentionSnapshot, EqualSeqsKeepTheirCollectedOrderAboveTwentyRowsToo) {
  // Common std::sort implementations handle short ranges by insertion, which happens to keep equal
  // items in order. Thirty rows are enough to expose a sort that is not stable.
  for (std::uint64_t n : {3u, 30u}) {
    Attention a;
    // Even terminals get 10 and odd ones 4, so there are many ties. With three rows the expected
    // order is 2, 1, 3.
    for (std::uint64_t t = 1; t <= n; ++t) a.put(row(t, t % 2 == 0 ? 10 : 4));
    auto rows = a.snapshot().rows;
    ASSERT_EQ(rows.size(), n);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_GE(rows[i - 1].seq, rows[i].seq);
      if (rows[i - 1].seq == rows[i].seq) EXPECT_LT(rows[i - 1].terminal, rows[i].terminal) << n;
    }
  }
}

TEST(AttentionSeen, APresentRowGoesOnceWithOneEventOneRebuildAndTheNormalIconAfterTheLast) {
  Harness h;
  put_attention_row(h.app, *h.attention, row(4, 1));
  put_attention_row(h.app, *h.attention, row(5, 2));
  ASSERT_EQ(h.tray->icon_state(), TrayState::Attention);
  // The counts are taken after the puts and the call log is cleared, so the checks below measure
  // the seen reports alone.
  const auto menus = h.app.tray->menus.size();
  const auto icons = h.app.tray->icons.size();
  h.app.calls.clear();

  session_attention_seen(h.app, *h.attention, 5);
  auto snap = session_attention(*h.attention);
  // Two puts and one removal make 3. The event must carry this same snapshot, so it is sent after
  // the change and not before it.
  EXPECT_EQ(snap.version, 3u);
  ASSERT_EQ(h.events().size(), 1u);
  EXPECT_EQ(h.events()[0], "emit ql:session-attention " + Json(snap).dump());
  EXPECT_EQ(h.app.tray->menus.size(), menus + 1);
  EXPECT_EQ(h.app.tray->icons.size(), icons);  // one row left: still the attention image

  session_attention_seen(h.app, *h.attention, 4);
  EXPECT_TRUE(h.attention->snapshot().rows.empty());
  EXPECT_EQ(h.tray->icon_state(), TrayState::Normal);
  ASSERT_EQ(h.app.tray->icons.size(), icons + 1);
  EXPECT_EQ(h.app.tray->icons.back(), tray_icon_png(false));
  EXPECT_TRUE(h.need_ids().empty());  // no "Needs You" header or row left
}

TEST(AttentionSeen, AnAbsentRowChangesNothingAndSendsNothing) {
  Harness h;
  put_attention_row(h.app, *h.attention, row(4, 1));
  h.app.calls.clear();
  const auto menus = h.app.tray->menus.size();
  // Terminal 7 was never put, so the version stays at the 1 left by the single put.
  session_attention_seen(h.app, *h.attention, 7);
  EXPECT_EQ(h.attention->snapshot().version, 1u);
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.app.tray->menus.size(), menus);
}

TEST(AttentionSeen, TheRebuiltMenuListsTheRemainingRowsNewestFirst) {
  Harness h;
  put_attention_row(h.app, *h.attention, row(1, 5));
  put_attention_row(h.app, *h.attention, row(2, 9));
  put_attention_row(h.app, *h.attention, row(3, 7));
  session_attention_seen(h.app, *h.attention, 3);
  EXPECT_EQ(h.need_ids(), (std::vector<std::string>{"tray-needs", "tray-need:2", "tray-need:1"}));
}

class AttentionInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillory-attention-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(AttentionInvoke, BothCommandsAnswerAndAMissingTerminalIsRejected) {
  auto req = [](int id, const char* cmd, const Json& args) {
    return Json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
  };
  // All five requests go to one child, one JSON object per line, so the last snapshot also shows
  // what the calls between left behind. Request 4 sends the terminal as text, which is rejected
  // and not converted.
  auto child = dispatch_test::run_invoke(root_, req(1, "session_attention", Json::object()) +
                                                    req(2, "session_attention_seen", {{"terminal", 7}}) +
                                                    req(3, "session_attention_seen", Json::object()) +
                                                    req(4, "session_attention_seen", {{"terminal", "7"}}) +
                                                    req(5, "session_attention", Json::object()));
  // The exit code means something only after a normal exit, so that is tested first.
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  std::vector<std::string> lines;
  std::istringstream in(child.out);
  // Lines that do not start with a brace are skipped as other output of the child.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{') lines.push_back(line);
  // Answers are matched by id, so their order does not matter. A line without an id yields null,
  // which equals no number, and "none" makes an absent answer visible in the failed comparison.
  auto answer = [&](int id) {
    for (const auto& l : lines) {
      auto j = Json::parse(l);
      if (j.value("id", Json()) == Json(id)) return l;
    }
    return std::string("none");
  };
  EXPECT_EQ(answer(1), R"({"id":1,"ok":{"version":0,"rows":[]}})");
  EXPECT_EQ(answer(2), R"({"id":2,"ok":null})");
  EXPECT_EQ(answer(3),
            R"({"id":3,"err":"invalid args `terminal` for command `session_attention_seen`: command session_attention_seen missing required key terminal"})");
  // Only the start of the message is compared; its ending is left open.
  EXPECT_EQ(answer(4).rfind(R"({"id":4,"err":"invalid args `terminal` for command `session_attention_seen`: invalid type: string)", 0), 0u)
      << answer(4);
  EXPECT_EQ(answer(5), R"({"id":5,"ok":{"version":0,"rows":[]}})");
  // Seeing an absent row must be silent in the real runner too, so the event's name may not appear
  // in any line.
  for (const auto& l : lines) EXPECT_EQ(l.find("ql:session-attention"), std::string::npos) << l;
}

}  // namespace
