/*
 * Checks how a path is sorted into listed or not, and into image or document, by its extension.
 * The expected answers come from JSON files in the source tree, read at run time, so the compiled
 * code is held to the same data. A last table pins down how the extension itself is cut from a
 * path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qlr-proto/opens_as.hpp"
#include "shell/json.hpp"
#include "test_paths.hpp"

namespace {
shell::Json read_json(const char* rel) {
  std::ifstream in(std::string(QUILLORY_SOURCE_DIR) + "/" + rel);
  return shell::Json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
}  // namespace

// The cases the frontend is tested with too: both sides answer alike.
TEST(OpensAs, SharedCasesListAndOpenAlike) {
  auto cases = read_json("native/tests/opens_as_cases.json");
  // Guards the loop below, which would pass without checking anything if the list were empty.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    std::string path = c["path"];
    SCOPED_TRACE(path);
    EXPECT_EQ(is_listed(path), c["listed"].get<bool>());
    EXPECT_EQ(opens_as_image(path) ? "image" : "document", c["opensAs"].get<std::string>());
  }
}

TEST(OpensAs, TheCompiledTableIsTheSharedFile) {
  auto file = read_json("native/qlr-proto/opens_as.json");
  const auto& t = opens_as_table();
  EXPECT_EQ(shell::Json(t.document), file["document"]);
  EXPECT_EQ(shell::Json(t.image), file["image"]);
}

// A final dot gives an empty extension, while a leading dot gives none; a trailing slash or \"/.\"
// is ignored. Only ASCII letters are lowered, so \"ÄB\" becomes \"Äb\", and bytes that are not
// UTF-8 give none.
TEST(OpensAs, ExtensionTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b.MD", "md"},        {"b.Tar.GZ", "gz"},  {"/a/notes.", ""},       {"/a/.md", std::nullopt},
      {"/a/..", std::nullopt},  {"/", std::nullopt}, {"", std::nullopt},      {"/a/b.md/", "md"},
      {"/a/b.md/.", "md"},      {"/a.b/c", std::nullopt}, {"/a/\xC3\x84.\xC3\x84" "B", "\xC3\x84" "b"},
      {"/a/x.m\xff", std::nullopt},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension_lower(path), ext) << path;
  EXPECT_FALSE(is_listed("/a/\xff.md\xff"));
}
