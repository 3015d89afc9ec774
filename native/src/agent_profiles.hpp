#pragma once
// Launch profiles of the coding agents that run in a terminal, and their command lines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

// How an agent is hooked up to the companion tool.
struct AgentIntegration {
  enum class Via { Plugin = 0, Mcp = 1 };
  Via via;
  std::string_view name;                     // plugin id or MCP server name
  std::vector<std::string_view> probe;       // argument list that reports the hook-up state
  std::vector<std::string_view> install;     // command lines, in order
  std::vector<std::string_view> enable;      // command lines that switch an installed hook-up on
  std::string_view uninstall;                // the command line that removes it
};

struct AgentProfile {
  std::string_view id;
  std::string_view name;
  std::string_view program;  // looked up on the search path as is, no extension added
  std::string_view launch;   // template with "{prompt}"
  std::string_view prompt;
  std::optional<std::string_view> resume;
  std::optional<AgentIntegration> integration;
};

// The prompt that makes an agent listen on the sidebar through the companion tool.
extern const std::string_view LISTEN_PROMPT;

// The built-in profiles: claude, codex, gemini, opencode.
const std::vector<AgentProfile>& agent_profile_table();

// The hook-up state of a profile; never filled on this build.
struct AgentSetup {
  std::string state;  // "ready", "missing", "disabled", "unknown"
  std::vector<std::string> commands;
  std::optional<std::string> undo;
  std::string via;
};
void to_json(shell::Json& j, const AgentSetup& v);

struct AgentProfileInfo {
  std::string id;
  std::string name;
  std::string kind;  // "agent" or "shell"
  bool installed = true;
  bool resumable = false;
  std::string command;
  std::optional<AgentSetup> setup;
};
void to_json(shell::Json& j, const AgentProfileInfo& v);

// The profile's command line: the resume template when asked for and present, else the launch
// template, with every "{prompt}" replaced by the prompt quoted for a POSIX shell.
std::string build_agent_command(const AgentProfile& profile, bool resume);

enum class OnPath { Yes, No, Unknown };
// Whether a regular file of that name lies in one of the folders of a ':'-separated list.
// Without a list, or with an empty one, nobody knows.
OnPath program_on_path(std::string_view program, const std::optional<std::string>& search_path);

AgentProfileInfo describe_profile(const AgentProfile& profile, const std::optional<std::string>& search_path);

// The four agents in table order, then the plain terminal profile `shell`. Never fails.
std::vector<AgentProfileInfo> agent_profiles();
