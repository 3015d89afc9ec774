#include <gtest/gtest.h>

#include "error.hpp"

TEST(CmdError, WireFormOrdersParamsByKeyAndAlwaysHasParams) {
  auto e = CmdError("SAVE_FAILED").with_param("path", "/a/b.md").with_param("detail", "disk full");
  EXPECT_EQ(into_invoke_error(e).dump(), R"({"code":"SAVE_FAILED","params":{"detail":"disk full","path":"/a/b.md"}})");
  EXPECT_EQ(into_invoke_error(CmdError("CONFIG_DIR_FAILED")).dump(), R"({"code":"CONFIG_DIR_FAILED","params":{}})");
}

TEST(CmdError, DebugFormEscapesQuotesAndControls) {
  auto e = CmdError("READ_FAILED").with_param("path", "a\"b\\c\n");
  EXPECT_EQ(e.debug(), R"(CmdError { code: "READ_FAILED", params: {"path": "a\"b\\c\n"} })");
  EXPECT_EQ(CmdError("X").debug(), R"(CmdError { code: "X", params: {} })");
}

TEST(CmdError, SameKeyTwiceKeepsTheLaterText) {
  auto e = CmdError("X").with_param("path", "a").with_param("path", "b");
  EXPECT_EQ(e.params.size(), 1u);
  EXPECT_EQ(e.params.at("path"), "b");
}

TEST(CmdError, NonUtf8PathBytesBecomeReplacementCharacter) {
  auto e = CmdError("X").with_param("path", std::filesystem::path("/tmp/\xff.md"));
  EXPECT_EQ(e.params.at("path"), "/tmp/\xEF\xBF\xBD.md");
}
