// The path plugin's text operations.
#include <gtest/gtest.h>

#include "shell/path_ops.hpp"

namespace {
using shell::Json;

// A \"..\" removes the part before it if there is one: in a/b/../../.. the first two remove b and
// a, and the third stays. At the root it is dropped, so /../a is /a. An empty result becomes
// \".\".
TEST(PathOps, Normalize) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a/./b/../c", "/a/c"}, {"a//b/", "a/b"}, {"../a/..", ".."}, {"/../a", "/a"},
               {"", "."},           {".", "."},          {"/", "/"},        {"a/b/../../..", ".."}};
  for (const auto& c : cases) EXPECT_EQ(shell::path_ops::normalize(c.in), c.out) << c.in;
}

TEST(PathOps, Operations) {
  // Folds both outcomes into one string. A string result is dumped as JSON and keeps its quotes,
  // so it cannot be mistaken for an error, which starts with \"error: \".
  auto run = [](const char* cmd, Json args) -> std::string {
    auto out = shell::path_ops::run(cmd, args);
    if (auto* e = std::get_if<std::string>(&out)) return "error: " + *e;
    return std::get<Json>(out).dump();
  };
  EXPECT_EQ(run("basename", {{"path", "/notes/today.md"}}), R"("today.md")");
  EXPECT_EQ(run("basename", {{"path", "/notes/today.md"}, {"ext", ".md"}}), R"("today")");
  EXPECT_EQ(run("basename", {{"path", "/notes/"}}), R"("notes")");
  EXPECT_EQ(run("dirname", {{"path", "/notes/today.md"}}), R"("/notes")");
  EXPECT_EQ(run("dirname", {{"path", "/today.md"}}), R"("/")");
  EXPECT_EQ(run("dirname", {{"path", "today.md"}}), R"(".")");
  EXPECT_EQ(run("extname", {{"path", "/a/b.tar.gz"}}), R"("gz")");
  EXPECT_EQ(run("extname", {{"path", "/a/.bashrc"}}), R"(error: the path has no extension)");
  EXPECT_EQ(run("is_absolute", {{"path", "/a"}}), "true");
  EXPECT_EQ(run("is_absolute", {{"path", "a"}}), "false");
  EXPECT_EQ(run("join", {{"paths", {"/a", "b/../c", "d.md"}}}), R"("/a/c/d.md")");
  // An absolute later part is appended below the first; it does not replace it, as the / operator
  // of std::filesystem would.
  EXPECT_EQ(run("join", {{"paths", {"a", "/abs"}}}), R"("a/abs")");
  EXPECT_EQ(run("join", {{"paths", "a"}}), "error: invalid args `paths`: expected a list of strings");
  EXPECT_EQ(run("basename", Json::object()), "error: invalid args `path`: expected a string");
}

}  // namespace
