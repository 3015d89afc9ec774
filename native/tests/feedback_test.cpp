/*
 * Covers the text that names the operating system and the feedback_context command that reports
 * it. The first test feeds fixed kernel releases to feedback_os; the second writes a settings
 * file, starts InvokeProcess on that folder and compares the whole answer with a release read
 * separately through uname.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "feedback.hpp"
#include "invoke_process.hpp"
#include "temp_folder.hpp"

TEST(FeedbackOs, KernelReleaseTrimmedOrLinuxAlone) {
  // Trimming touches only the ends: "6.8.0 #1 SMP" keeps its inner spaces, while a release of
  // white space alone also loses the space after "Linux".
  const struct {
    std::optional<std::string> release;
    const char* want;
  } cases[] = {
      {"6.1.0-18-amd64", "Linux 6.1.0-18-amd64"},
      {"  5.15.0-91-generic\n", "Linux 5.15.0-91-generic"},
      {"6.8.0 #1 SMP", "Linux 6.8.0 #1 SMP"},
      {"", "Linux"},
      {" \t\r\n", "Linux"},
      {std::nullopt, "Linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(feedback_os(c.release), c.want) << (c.release ? *c.release : "(none)");
}

namespace {

std::string uname_r() {
  std::string out;
  FILE* p = ::popen("uname -r", "r");
  if (!p) return out;
  char buf[256];
  // A short read does not end the loop, only a read of 0 does, so output longer than the buffer is
  // joined from pieces.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

// The real command through the lane, with the language stored in the settings file.
TEST(FeedbackContextInvoke, AnswersTheFourKeysInOrder) {
  TempFolder t;
  std::filesystem::create_directories(t / "config/com.vantor.quillory");
  write_text(t / "config/com.vantor.quillory/settings.json", R"({"language": "ja"})");
  // LANG says Korean while the settings file says Japanese, so "ja" in the answer shows that the
  // stored choice wins.
  invoke_test::InvokeProcess p(t.path(), {{"LANG", "ko_KR.UTF-8"}});
  auto line = p.call("feedback_context");
  ASSERT_TRUE(line.contains("ok")) << line.dump();
  const std::string release = uname_r();
  // uname_r gives an empty string when popen fails, and the expected text would then end in a
  // stray space.
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(line["ok"].dump(), shell::Json({{"version", "0.15.6"},
                                            {"os", "Linux " + release},
                                            {"channel", "release"},
                                            {"language", "ja"}})
                                   .dump());
  EXPECT_EQ(p.finish(), 0);
}
