// Agent command lines: quoting for a POSIX shell, the placeholder, the resume choice, and the
// search-path lookup.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_profiles.hpp"
#include "case_names.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Checks how an agent's command line is built and how its program is found on a search path. The
// first half is pure text: table rows go through build_agent_command, then the built-in profiles
// do. The second half needs real files, so a fixture lays out a temporary tree and program_on_path
// is asked about folders in it. describe_profile comes last because it turns that three-way answer
// into a plain installed flag.
struct CommandCase {
  const char* what;
  const char* launch;
  std::optional<std::string_view> resume;
  const char* prompt;
  bool want_resume;
  const char* command;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

class BuildAgentCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BuildAgentCommand, QuotesThePromptIntoTheChosenTemplate) {
  const auto& c = GetParam();
  // The launch template and the prompt are both C strings side by side in this positional list, so
  // swapping them would still compile. The resume template stays optional: with nullopt, a wanted
  // resume falls back to the launch template.
  AgentProfile p{"x", "X", "x", c.launch, c.prompt, c.resume, std::nullopt};
  // For the prompt it's, the quote ends the quoted text, an escaped quote follows and a new quoted
  // part opens, giving 'it'\''s', which a shell reads back as the one word it's.
  EXPECT_EQ(build_agent_command(p, c.want_resume), c.command) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BuildAgentCommand, ::testing::Values(
  CommandCase{"a single quote is closed, escaped and reopened", "run {prompt}", std::nullopt, "it's", false, R"(run 'it'\''s')"},
  CommandCase{"the shell's other specials stay literal inside quotes", "run {prompt}", std::nullopt, "$HOME `x` \"y\" \\", false, "run '$HOME `x` \"y\" \\'"},
  CommandCase{"two placeholders get the prompt twice", "{prompt} and {prompt}", std::nullopt, "p", false, "'p' and 'p'"},
  CommandCase{"a template without the placeholder is kept", "run", std::nullopt, "p", false, "run"},
  CommandCase{"an empty prompt is two quotes", "run {prompt}", std::nullopt, "", false, "run ''"},
  CommandCase{"resume without a resume template launches", "run {prompt}", std::nullopt, "p", true, "run 'p'"},
  CommandCase{"resume with one uses it", "run {prompt}", "again {prompt}", "p", true, "again 'p'"},
  CommandCase{"a fresh start ignores the resume template", "run {prompt}", "again {prompt}", "p", false, "run 'p'"},
  CommandCase{"a brace that is not the placeholder stays", "run {prompt} {promp}", std::nullopt, "p", false, "run 'p' {promp}"}
), name_by_what);
// clang-format on

TEST(AgentProfileTable, ClaudeResumesWithContinueAndTheOthersEndInTheListeningPrompt) {
  const auto& table = agent_profile_table();
  ASSERT_EQ(table.size(), 4u);
  // The profile is picked by position, so the first place in the table is part of what is tested
  // here.
  EXPECT_EQ(build_agent_command(table[0], true), "claude --continue '/quillory:listen'");
  const std::string quoted = "'" + std::string(LISTEN_PROMPT) + "'";
  for (std::size_t i = 1; i < table.size(); ++i) {
    const std::string cmd = build_agent_command(table[i], true);
    // Stops before the subtraction below, which is unsigned: a shorter command would wrap round to
    // a huge offset and substr would throw.
    ASSERT_GE(cmd.size(), quoted.size());
    EXPECT_EQ(cmd.substr(cmd.size() - quoted.size()), quoted) << table[i].id;
    // For these profiles a resume builds the same text as a fresh start.
    EXPECT_EQ(cmd, build_agent_command(table[i], false)) << table[i].id;
  }
}

class ProgramOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each folder is named after what its "claude" entry is. The name "missing" is used by a row
    // below but is never created.
    fs::create_directories(tmp / "file");
    write_text(tmp / "file" / "claude", "#!/bin/sh\n");
    fs::create_directories(tmp / "folder" / "claude");
    fs::create_directories(tmp / "link");
    fs::create_symlink(tmp / "file" / "claude", tmp / "link" / "claude");
    fs::create_directories(tmp / "dangling");
    // Creating a link does not look at its target, so this works although "nowhere" does not
    // exist.
    fs::create_symlink(tmp / "nowhere", tmp / "dangling" / "claude");
  }
  std::string dir(const char* name) const { return (tmp / name).string(); }
  TempFolder tmp;
};

TEST_F(ProgramOnPath, AnswersFromTheFirstFolderHoldingARegularFileOfThatName) {
  struct Case {
    const char* program;
    // No search path and an empty one are separate inputs with the same answer, Unknown, since
    // neither gives a folder to look in.
    std::optional<std::string> path;
    OnPath want;
  };
  const Case cases[] = {
      {"claude", std::nullopt, OnPath::Unknown},
      {"claude", std::string(), OnPath::Unknown},
      {"claude", dir("file"), OnPath::Yes},
      {"claude", dir("folder"), OnPath::No},  // a same-named folder is not a program
      {"claude", dir("folder") + ":" + dir("file"), OnPath::Yes},
      {"claude", dir("missing") + ":" + dir("link"), OnPath::Yes},  // links are followed
      {"claude", dir("dangling"), OnPath::No},
      {"claude.exe", dir("file"), OnPath::No},  // the name is taken as is
      {"claud", dir("file"), OnPath::No},
      {"claude", ":" + dir("folder"), OnPath::No},  // an empty entry is the working folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_on_path(c.program, c.path), c.want) << c.program << " in " << c.path.value_or("(none)");
  }
}

TEST_F(ProgramOnPath, AProfileIsNotInstalledOnlyWhenTheSearchSaysNo) {
  const AgentProfile& claude = agent_profile_table()[0];
  // Unknown counts as installed: with no search path to judge by, the profile is not reported as
  // absent.
  EXPECT_TRUE(describe_profile(claude, std::nullopt).installed);
  EXPECT_TRUE(describe_profile(claude, dir("file")).installed);
  EXPECT_FALSE(describe_profile(claude, dir("folder")).installed);
}

}  // namespace
