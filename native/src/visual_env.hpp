#pragma once
// The $VISUAL/$EDITOR hand-off to the companion tool: a managed block in the shell start-up
// files, and the agents' own editor settings (~/.claude/settings.json, ~/.codex/.env).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

inline constexpr std::string_view VISUAL_BEGIN = "# >>> Quillory VISUAL >>>";
inline constexpr std::string_view VISUAL_END = "# <<< Quillory VISUAL <<<";
inline constexpr std::string_view VISUAL_VALUE = "qlr --wait --source claude";

// The managed block, every line LF-ended; the EDITOR line only when asked for.
std::string visual_block(bool with_editor);

// Byte range [first, second) of the first managed block, its end marker's LF included. A begin
// marker inside an open block starts the block anew there, so a stray one above the user's lines
// never pulls them into the block.
std::optional<std::pair<std::size_t, std::size_t>> find_visual_block(std::string_view text);

// Whether a line outside the managed block assigns the variable ("NAME=" or "export NAME=").
bool find_user_export(std::string_view text, std::string_view name);

// "~/" and the path below the home folder, else the whole path.
std::string display_path(const std::filesystem::path& home, const std::filesystem::path& path);

struct VisualStatus {
  std::string state;  // "configured", "occupied", "not_configured"
  std::vector<std::string> paths;
};
void to_json(shell::Json& j, const VisualStatus& v);

VisualStatus visual_state(const std::filesystem::path& home);

Status install_visual(shell::App& app);
Result<std::vector<std::string>> uninstall_visual(shell::App& app);
VisualStatus visual_status(shell::App& app);

// ---- The agents' own editor settings ----

struct AgentEditorStatus {
  std::string id;
  std::string state;                  // "absent", "configured", "occupied", "not_configured"
  std::optional<std::string> reason;  // for occupied: "own_value", "unreadable", "shell_visual", "app_path"
  std::string path;                   // display path of the agent's file
};
void to_json(shell::Json& j, const AgentEditorStatus& v);

// Whether a VISUAL value names the companion tool (first word's stem `qlr`, at least two words)
// with "--source" and the agent's id.
bool is_own_visual(std::string_view value, std::string_view agent);

// A dotenv line's key and value (trimmed, one pair of matching quotes taken off the value);
// nothing for a blank line, a comment or a line without "=".
std::optional<std::pair<std::string, std::string>> dotenv_assignment(std::string_view line);

std::vector<AgentEditorStatus> agent_editor_status(shell::App& app);
// Never succeeds on this build: no companion tool lies beside the program.
Result<std::vector<AgentEditorStatus>> agent_editor_enable(shell::App& app);
Result<std::vector<AgentEditorStatus>> agent_editor_disable(shell::App& app);
