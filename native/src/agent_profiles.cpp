/*
 * Keeps a fixed table of agent profiles and turns each into a record that to_json can serialize.
 * agent_profiles walks the table through describe_profile, which takes the installed flag from
 * program_on_path and the launch line from build_agent_command, then appends a shell entry. Table
 * entries are views of static text, while the records own copies of their strings.
 */
#include "agent_profiles.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace {

constexpr std::string_view PLACEHOLDER = "{prompt}";

const AgentIntegration CLAUDE_PLUGIN{
    AgentIntegration::Via::Plugin,
    "quillory@quillory",
    {"claude", "plugin", "list", "--json"},
    {"claude plugin marketplace add vantor/quillory", "claude plugin install quillory@quillory"},
    {"claude plugin enable quillory@quillory"},
    "claude plugin uninstall quillory@quillory",
};

const AgentIntegration CODEX_MCP{
    AgentIntegration::Via::Mcp,
    "qlr",
    {"codex", "mcp", "list", "--json"},
    {"codex mcp add qlr -- qlr mcp"},
    {},
    "codex mcp remove qlr",
};

// Single quotes keep everything literal; a quote inside is closed, escaped and reopened.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // For example, it's becomes 'it'\''s', and empty text becomes '', still one argument.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

// stat follows symbolic links, so a link to a regular file counts; a failed stat counts as no
// file.
bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const std::string_view LISTEN_PROMPT =
    "Connect to the qlr MCP server and listen on the Quillory sidebar: call get_context for the folder, then loop "
    "on wait_for_change with that workspace (name yourself), handling each wake as its tool description says and "
    "replying with post_message. Keep listening until I say stop.";

const std::vector<AgentProfile>& agent_profile_table() {
  // Copies CLAUDE_PLUGIN and CODEX_MCP on the first call, so that call must not come from a static
  // initializer that may run before theirs.
  static const std::vector<AgentProfile> table = {
      {"claude", "Claude Code", "claude", "claude {prompt}", "/quillory:listen", "claude --continue {prompt}",
       CLAUDE_PLUGIN},
      {"codex", "Codex", "codex",
       "codex -c 'mcp_servers.qlr.command=\"qlr\"' -c 'mcp_servers.qlr.args=[\"mcp\"]' "
       "-c 'mcp_servers.qlr.env_vars=[\"QLR_SESSION_TOKEN\"]' "
       "-c 'mcp_servers.qlr.default_tools_approval_mode=\"approve\"' {prompt}",
       LISTEN_PROMPT, std::nullopt, CODEX_MCP},
      {"gemini", "Gemini CLI", "gemini", "gemini -i {prompt}", LISTEN_PROMPT, std::nullopt, std::nullopt},
      {"opencode", "opencode", "opencode", "opencode run {prompt}", LISTEN_PROMPT, std::nullopt, std::nullopt},
  };
  return table;
}

void to_json(shell::Json& j, const AgentSetup& v) {
  j = shell::Json::object();
  j["state"] = v.state;
  j["commands"] = v.commands;
  // An absent undo still writes its key, with a default Json value.
  j["undo"] = v.undo ? shell::Json(*v.undo) : shell::Json();
  j["via"] = v.via;
}

void to_json(shell::Json& j, const AgentProfileInfo& v) {
  j = shell::Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["installed"] = v.installed;
  j["resumable"] = v.resumable;
  j["command"] = v.command;
  j["setup"] = v.setup ? shell::Json(*v.setup) : shell::Json();
}

std::string build_agent_command(const AgentProfile& profile, bool resume) {
  // Asking to resume a profile without a resume template, such as codex, gives its launch line.
  std::string_view tmpl = resume && profile.resume ? *profile.resume : profile.launch;
  // The quotes are added here, so a template must leave the placeholder unquoted.
  const std::string quoted = shell_quote(profile.prompt);
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t hit = tmpl.find(PLACEHOLDER, at);
    if (hit == std::string_view::npos) {
      out.append(tmpl.substr(at));
      return out;
    }
    out.append(tmpl.substr(at, hit - at));
    out += quoted;
    // Searching goes on behind the placeholder in the template, so a prompt that itself contains
    // "{prompt}" is not expanded again. In "gemini -i {prompt}" the hit is 10 and at becomes 18,
    // the template's end, leaving an empty rest.
    at = hit + PLACEHOLDER.size();
  }
}

OnPath program_on_path(std::string_view program, const std::optional<std::string>& search_path) {
  if (!search_path || search_path->empty()) return OnPath::Unknown;
  std::string_view list = *search_path;
  for (std::size_t at = 0;;) {
    std::size_t colon = list.find(':', at);
    std::string_view dir = list.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    // An empty entry is the working folder, as the shell reads it.
    if (names_regular_file(std::filesystem::path(dir) / std::filesystem::path(program))) return OnPath::Yes;
    if (colon == std::string_view::npos) return OnPath::No;
    // After a trailing colon this equals the list's length, which substr accepts: "/bin:" gives
    // "/bin", then an empty entry.
    at = colon + 1;
  }
}

AgentProfileInfo describe_profile(const AgentProfile& profile, const std::optional<std::string>& search_path) {
  AgentProfileInfo info;
  info.id = profile.id;
  info.name = profile.name;
  info.kind = "agent";
  // Unknown counts as installed; only a completed search without a match clears the flag.
  info.installed = program_on_path(profile.program, search_path) != OnPath::No;
  info.resumable = profile.resume.has_value();
  info.command = build_agent_command(profile, false);
  return info;
}

std::vector<AgentProfileInfo> agent_profiles() {
  std::vector<AgentProfileInfo> out;
  // No search path is passed: whether an agent is installed is left to the terminal.
  for (const auto& p : agent_profile_table()) out.push_back(describe_profile(p, std::nullopt));
  // Values follow the field order of AgentProfileInfo, so reordering its strings or flags would
  // silently mix them up.
  out.push_back({"shell", "shell", "shell", true, false, "", std::nullopt});
  return out;
}
