// The module order check against small trees of its own: an include against the order, a file
// without a place and a clean tree; and the program's own tree, which must be clean.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  // Stays -1 when the pipe cannot be opened, and is set to -1 when the shell ends other than by
  // exiting, so such a run matches neither 0 nor 1.
  int status = -1;
  std::string said;  // standard error and output
};

Outcome check(const fs::path& native) {
  // The single quotes carry spaces in either path through the shell that popen starts. The
  // redirection sends standard error down the same pipe, so the tests can compare all the output
  // as one text.
  std::string cmd = "'" + std::string(QUILLORY_SOURCE_DIR) + "/native/tools/module_check.sh' '" + native.string() + "' 2>&1";
  Outcome out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out.said += buf;
  // pclose waits for the child and returns its wait status, not its exit code, which is why the
  // macros unpack it. The loop above has by then read to the end of the output.
  int rc = ::pclose(p);
  out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// An existing file is truncated, which lets a test call this again to replace one file of
// small_tree. The unnamed stream closes at the end of its statement, so the text is on disk before
// the script runs.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A tree of three modules, bottom first: shell/base, src/low, src/high.
void small_tree(const TempFolder& t) {
  // The comment line, the blank line and the trailing comment are there on purpose: the clean tree
  // passes only if the script skips all three.
  put(t / "tools/module_order.txt", "# bottom first\nshell/base\nsrc/low\n\nsrc/high  # the top\n");
  put(t / "shell/base.hpp", "#pragma once\n");
  put(t / "src/low.hpp", "#pragma once\n#include \"shell/base.hpp\"\n#include <vector>\n");
  // No file of this tree has the second name, so the passing test also shows that an include which
  // leads nowhere in the tree is not reported.
  put(t / "src/low.cpp", "#include \"low.hpp\"\n#include \"generated_elsewhere.hpp\"\n");
  put(t / "src/high.hpp", "#pragma once\n#include \"low.hpp\"\n");
  put(t / "src/high.cpp", "#include \"high.hpp\"\n#include \"shell/base.hpp\"\n");
  fs::create_directories(t / "qlr-proto");
}

}  // namespace

TEST(ModuleCheck, ATreeInOrderPasses) {
  TempFolder t;
  small_tree(t);
  auto r = check(t.path());
  EXPECT_EQ(r.status, 0) << r.said;
  EXPECT_EQ(r.said, "");
}

TEST(ModuleCheck, AnIncludeAgainstTheOrderFailsNamingTheTwoFiles) {
  struct Case {
    const char* file;
    const char* text;
    const char* said;
  };
  // In the first case the include is written without its folder, yet the message names
  // src/high.hpp in full. In the second, spaces before and after the # must not hide the include.
  for (const auto& c : std::vector<Case>{
           {"src/low.cpp", "#include \"low.hpp\"\n#include \"high.hpp\"\n",
            "src/low.cpp includes src/high.hpp: src/high comes after src/low in tools/module_order.txt\n"},
           {"shell/base.hpp", "#pragma once\n  #  include \"src/low.hpp\"\n",
            "shell/base.hpp includes src/low.hpp: src/low comes after shell/base in tools/module_order.txt\n"},
       }) {
    TempFolder t;
    small_tree(t);
    put(t / c.file, c.text);
    auto r = check(t.path());
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.said, c.said) << c.file;
  }
}

TEST(ModuleCheck, AFileWithoutAPlaceFails) {
  TempFolder t;
  small_tree(t);
  put(t / "src/stray.hpp", "#pragma once\n");
  auto r = check(t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.said, "src/stray.hpp: no place in tools/module_order.txt\n");
}

TEST(ModuleCheck, AFolderLineHoldsEveryFileOfItAsOneModule) {
  TempFolder t;
  small_tree(t);
  // Replaces the order from small_tree and puts the folder between shell/base and src/low, so its
  // files may include the first but not the second.
  put(t / "tools/module_order.txt", "shell/base\nshell/impl/*\nsrc/low\nsrc/high\n");
  put(t / "shell/impl/one.hpp", "#pragma once\n#include \"shell/impl/two.hpp\"\n");
  put(t / "shell/impl/two.hpp", "#pragma once\n#include \"shell/impl/one.hpp\"\n#include \"shell/base.hpp\"\n");
  EXPECT_EQ(check(t.path()).status, 0);
  put(t / "shell/impl/two.hpp", "#pragma once\n#include \"src/low.hpp\"\n");
  auto r = check(t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.said, "shell/impl/two.hpp includes src/low.hpp: src/low comes after shell/impl/* in tools/module_order.txt\n");
}

TEST(ModuleCheck, TheProgramsOwnTreeIsInOrder) {
  auto r = check(fs::path(QUILLORY_SOURCE_DIR) / "native");
  EXPECT_EQ(r.status, 0) << r.said;
}
