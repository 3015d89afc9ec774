/*
 * Runs a HeadlessApp in a child process and checks the exact bytes that write_line puts on its
 * standard output when a string is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "dispatch_support.hpp"
#include "shell/headless/headless_app.hpp"

TEST(InvokeWriter, FileNamesThatAreNotUtf8CrossAsReplacementCharacters) {
  auto run = dispatch_test::run_child([] {
    char arg0[] = "quillory-invoke";
    char* argv[] = {arg0, nullptr};
    shell::headless::HeadlessApp app(1, argv);
    shell::Json line = shell::Json::object();
    line["id"] = 1;
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD (EF BF BD).
    line["ok"] = shell::Json::array({std::string("/notes/\xff\xfe.md"), "fine.md"});
    app.write_line(line);
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":[\"/notes/\xEF\xBF\xBD\xEF\xBF\xBD.md\",\"fine.md\"]}\n");
}
