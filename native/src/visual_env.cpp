/*
 * Manages a marked block of exports in the user's shell startup files, and finds and removes the
 * program's own VISUAL in the settings of two coding agents. Each change reads a whole file, works
 * out its new text and hands that to save_atomic; nothing is kept between calls. find_visual_block
 * supplies the byte range that install and uninstall splice, while is_own_visual decides which
 * agent values belong to the program. A value the user set outside the block is reported as
 * occupied and left in place.
 */
#include "visual_env.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>

#include "fs_commands.hpp"

namespace fs = std::filesystem;

namespace {

// Status and uninstall look at all three, in this order. Install writes only .zshrc and at most
// one of the bash files.
constexpr const char* CANDIDATES[] = {".zshrc", ".bash_profile", ".bashrc"};

// Calls `each(start, line)` for every line, its LF included; the text after the last LF is a
// line when it is not empty.
void for_each_line(std::string_view text, const std::function<void(std::size_t, std::string_view)>& each) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    // Keeping the LF in the line means that joining all lines gives back the exact text. "a\nb"
    // yields (0, "a\n") and (2, "b").
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    each(at, text.substr(at, end - at));
    at = end;
  }
}

// Steps by whole decoded characters, so a multi-byte space is removed entirely. The result is a
// view into s.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = decode_at(s, i);
    if (!is_unicode_space(cp)) break;
    i += len;
  }
  return s.substr(i);
}

// Splits on Unicode spaces only; quotes have no meaning here. The words are views into s and must
// not outlive it.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    if (is_unicode_space(cp)) {
      if (in_word) words.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      start = i, in_word = true;
    }
    i += len;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (in_word) words.push_back(s.substr(start));
  return words;
}

bool is_marker(std::string_view line, std::string_view marker) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // With line ends and outer spaces gone, a marker is still found in a file with CRLF endings or
  // after it was indented.
  return trim_unicode_space(line) == marker;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// stat's answer, links followed: ENOENT and ENOTDIR say there is nothing at the path.
bool nothing_at(const fs::path& p) {
  struct stat st {};
  // Any other failure, such as a denied folder, counts as something being there, so install_visual
  // tries to read it and reports the error.
  return ::stat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool names_directory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text of a file, or nothing when it is missing or cannot be read as UTF-8 text.
std::optional<std::string> readable_text(const fs::path& p) {
  std::string text;
  // read_text answers with its failure, so a true result means there is no usable text.
  if (read_text(p, text)) return std::nullopt;
  return text;
}

std::string write_failure(const fs::path& home, const fs::path& file, const CmdError& err) {
  return display_path(home, file) + ": " + err.debug();
}

}  // namespace

// The LF after the end marker belongs to the block. The range from find_visual_block covers it
// too, so replacing a block with an equal one leaves the text identical.
std::string visual_block(bool with_editor) {
  std::string out;
  out.append(VISUAL_BEGIN).append("\n");
  out.append("export VISUAL=\"").append(VISUAL_VALUE).append("\"\n");
  if (with_editor) out.append("export EDITOR=\"").append(VISUAL_VALUE).append("\"\n");
  out.append(VISUAL_END).append("\n");
  return out;
}

// Gives the first complete block as [start, end), with end just past the end marker's line. An end
// marker without a begin before it is ignored.
std::optional<std::pair<std::size_t, std::size_t>> find_visual_block(std::string_view text) {
  std::optional<std::size_t> begin;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    if (found) return;
    // A later begin marker replaces an earlier one that was never closed, so the text between the
    // two stays outside the range and is not removed with the block.
    if (is_marker(line, VISUAL_BEGIN)) begin = start;
    else if (begin && is_marker(line, VISUAL_END)) found = std::pair{*begin, start + line.size()};
  });
  return found;
}

bool find_user_export(std::string_view text, std::string_view name) {
  const auto block = find_visual_block(text);
  // The "=" is part of the match, so looking for VISUAL does not hit VISUAL_MODE=1.
  const std::string assignment = std::string(name) + "=";
  bool yes = false;
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    // Lines inside the program's own block are skipped; otherwise its own export would pass for
    // the user's.
    if (yes || (block && start >= block->first && start < block->second)) return;
    std::string_view s = trim_start(line);
    if (s.empty() || s.front() == '#') return;
    // Both "export VISUAL=x" and a bare "VISUAL=x" count as the user's setting.
    if (starts_with(s, "export ")) s = trim_start(s.substr(7));
    if (starts_with(s, assignment)) yes = true;
  });
  return yes;
}

std::string display_path(const fs::path& home, const fs::path& path) {
  fs::path base = home;
  // A home written as "/home/u/" ends in an empty path element that would match nothing in the
  // path, so the trailing slash goes. The root "/" has no relative part and is kept.
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  // Compares whole path elements, not characters, so "/home/u2/.zshrc" is not taken to lie under
  // "/home/u". A path outside home is shown in full.
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (base.empty() || b != base.end()) return lossy_utf8(path.native());
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return "~/" + lossy_utf8(rel.native());
}

void to_json(shell::Json& j, const VisualStatus& v) {
  j = shell::Json::object();
  j["state"] = v.state;
  j["paths"] = v.paths;
}

// One configured file outweighs any number of occupied ones, and paths lists only the files of the
// state that is returned. Files that cannot be read are passed over.
VisualStatus visual_state(const fs::path& home) {
  std::vector<std::string> configured, occupied;
  for (const char* name : CANDIDATES) {
    const fs::path file = home / name;
    auto text = readable_text(file);
    if (!text) continue;
    if (find_visual_block(*text)) configured.push_back(display_path(home, file));
    else if (find_user_export(*text, "VISUAL")) occupied.push_back(display_path(home, file));
  }
  if (!configured.empty()) return {"configured", std::move(configured)};
  if (!occupied.empty()) return {"occupied", std::move(occupied)};
  return {"not_configured", {}};
}

Status install_visual(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return CmdError("VISUAL_INSTALL_FAILED").with_param("detail", error);
  // .zshrc is always a target and is created when missing. For bash an existing .bash_profile is
  // preferred, then an existing .bashrc; neither is created.
  std::vector<fs::path> targets = {*home / ".zshrc"};
  if (!nothing_at(*home / ".bash_profile")) targets.push_back(*home / ".bash_profile");
  else if (!nothing_at(*home / ".bashrc")) targets.push_back(*home / ".bashrc");

  for (const auto& file : targets) {
    std::string content;
    // A file that is there but cannot be read is not passed over: the shell would stay
    // unconfigured while the answer says it is.
    if (!nothing_at(file)) {
      if (auto failure = read_text(file, content)) {
        return CmdError("VISUAL_INSTALL_FAILED").with_param("detail", display_path(*home, file) + ": " + *failure);
      }
    }
    // EDITOR is added only if the user sets none outside the block. An EDITOR line from an earlier
    // install lies inside the block and does not count, so repeated installs give the same result.
    const std::string block = visual_block(!find_user_export(content, "EDITOR"));
    std::string next;
    if (auto range = find_visual_block(content)) {
      // Replaces the block where it stands and keeps every byte around it.
      next = content.substr(0, range->first) + block + content.substr(range->second);
    } else {
      next = content;
      // Without this LF the begin marker would join the user's last line, and find_visual_block
      // would not see it again.
      if (!next.empty() && next.back() != '\n') next += '\n';
      next += block;
    }
    // Nothing is written when the block is already up to date.
    if (next == content) continue;
    auto saved = save_atomic(file, next);
    if (!saved.ok()) {
      return CmdError("VISUAL_INSTALL_FAILED").with_param("detail", write_failure(*home, file, saved.error()));
    }
  }
  return ok_status();
}

Result<std::vector<std::string>> uninstall_visual(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return CmdError("VISUAL_UNINSTALL_FAILED").with_param("detail", error);
  std::vector<std::string> changed;
  for (const char* name : CANDIDATES) {
    const fs::path file = *home / name;
    auto text = readable_text(file);
    if (!text) continue;
    auto range = find_visual_block(*text);
    if (!range) continue;
    // Removes only the block. A file that held nothing else stays behind empty, and files changed
    // before a later failure stay changed.
    auto saved = save_atomic(file, text->substr(0, range->first) + text->substr(range->second));
    if (!saved.ok()) {
      return CmdError("VISUAL_UNINSTALL_FAILED").with_param("detail", write_failure(*home, file, saved.error()));
    }
    changed.push_back(display_path(*home, file));
  }
  return changed;
}

VisualStatus visual_status(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return {"not_configured", {}};
  return visual_state(*home);
}

// ---- The agents' own editor settings ----

namespace {

// id is also the word that is_own_visual expects after --source, so it ties a value to its agent.
struct AgentFile {
  const char* id;
  const char* folder;
  const char* file;
  bool json;  // else dotenv
};
constexpr AgentFile AGENTS[] = {
    {"claude", ".claude", "settings.json", true},
    {"codex", ".codex", ".env", false},
};

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The top-level object of a settings file, or nothing when the text is neither blank nor a JSON
// object. A leading byte-order mark is not JSON, though the parser would skip it.
std::optional<shell::Json> json_document(const std::string& text) {
  // Blank text counts as an empty object, so a missing settings file reads as one without
  // variables.
  if (trim_unicode_space(text).empty()) return shell::Json::object();
  if (starts_with(text, BOM)) return std::nullopt;
  shell::Json doc = shell::parse_outside_json(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// The member taken out and the object's last member moved into its place.
shell::Json swap_removed(const shell::Json& object, std::string_view key) {
  const auto& items = object.get_ref<const shell::Json::object_t&>();
  auto gone = std::find_if(items.begin(), items.end(), [&](const auto& m) { return m.first == key; });
  // Past this point the object has at least one member, which std::prev below needs.
  if (gone == items.end()) return object;
  const auto last = std::prev(items.end());
  shell::Json out = shell::Json::object();
  // Stops before the last member, which is copied in the removed one's turn: taking b from a, b,
  // c, d gives a, d, c. If the last member is the one removed, it is simply never copied.
  for (auto it = items.begin(); it != last; ++it) {
    const auto& member = it == gone ? *last : *it;
    out[member.first] = member.second;
  }
  return out;
}

struct EditorVars {
  std::optional<std::string> visual;
  std::optional<std::string> editor;
};

// A member of another type is treated like a missing one.
std::optional<std::string> string_member(const shell::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

EditorVars dotenv_vars(std::string_view text) {
  EditorVars vars;
  for_each_line(text, [&](std::size_t, std::string_view line) {
    auto kv = dotenv_assignment(line);
    if (!kv) return;
    // The first assignment in the file wins and later ones are ignored.
    if (kv->first == "VISUAL" && !vars.visual) vars.visual = kv->second;
    if (kv->first == "EDITOR" && !vars.editor) vars.editor = kv->second;
  });
  return vars;
}

// The tests run from the strongest reason down: no folder, unreadable settings, a VISUAL, an
// EDITOR, then the shell's own VISUAL.
AgentEditorStatus status_of(const AgentFile& agent, const fs::path& home, bool shell_occupied) {
  const fs::path folder = home / agent.folder;
  AgentEditorStatus st{agent.id, "", std::nullopt, display_path(home, folder / agent.file)};
  auto occupied = [&](const char* reason) {
    st.state = "occupied";
    st.reason = reason;
    return st;
  };
  if (!names_directory(folder)) {
    st.state = "absent";
    return st;
  }
  // A missing file becomes empty text and so yields no variables.
  const std::string text = readable_text(folder / agent.file).value_or("");
  EditorVars vars;
  if (agent.json) {
    auto doc = json_document(text);
    if (!doc) return occupied("unreadable");
    auto env = doc->find("env");
    if (env != doc->end() && env->is_object()) vars = {string_member(*env, "VISUAL"), string_member(*env, "EDITOR")};
  } else {
    vars = dotenv_vars(text);
  }
  // VISUAL is settled before EDITOR is looked at, so the program's own VISUAL means configured
  // even beside an EDITOR of the user's.
  if (vars.visual) {
    if (!is_own_visual(*vars.visual, agent.id)) return occupied("own_value");
    st.state = "configured";
    return st;
  }
  if (vars.editor) return occupied("own_value");
  if (shell_occupied) return occupied("shell_visual");
  // No companion tool lies beside the program here, so there is no path to write.
  return occupied("app_path");
}

std::vector<AgentEditorStatus> statuses(const fs::path& home) {
  // The shell's state is the same for both agents, so the startup files are read once.
  const bool shell_occupied = visual_state(home).state == "occupied";
  std::vector<AgentEditorStatus> out;
  for (const auto& agent : AGENTS) out.push_back(status_of(agent, home, shell_occupied));
  return out;
}

// The file's new text without the program's own VISUAL, or nothing when it stays as it is.
std::optional<std::string> without_own_visual(const AgentFile& agent, const std::string& text) {
  if (agent.json) {
    auto doc = json_document(text);
    if (!doc) return std::nullopt;
    auto env = doc->find("env");
    if (env == doc->end() || !env->is_object()) return std::nullopt;
    auto visual = string_member(*env, "VISUAL");
    // A VISUAL that the program did not write stays, and so does the whole file.
    if (!visual || !is_own_visual(*visual, agent.id)) return std::nullopt;
    shell::Json rest = swap_removed(*env, "VISUAL");
    // When VISUAL was the only variable, the empty env object goes as well.
    if (rest.empty()) *doc = swap_removed(*doc, "env");
    else (*doc)["env"] = std::move(rest);
    // The document is written out anew with an indent of 2, so its earlier spacing is not kept.
    // The dotenv branch below leaves other lines byte for byte.
    return shell::json_text(*doc, 2) + "\n";
  }
  std::string kept;
  bool dropped = false;
  for_each_line(text, [&](std::size_t, std::string_view line) {
    auto kv = dotenv_assignment(line);
    // Drops every line that holds the program's own VISUAL, not just the first one that
    // dotenv_vars would report.
    if (kv && kv->first == "VISUAL" && is_own_visual(kv->second, agent.id)) dropped = true;
    else kept.append(line);
  });
  if (!dropped) return std::nullopt;
  return kept;
}

}  // namespace

void to_json(shell::Json& j, const AgentEditorStatus& v) {
  j = shell::Json::object();
  j["id"] = v.id;
  j["state"] = v.state;
  j["reason"] = v.reason ? shell::Json(*v.reason) : shell::Json();
  j["path"] = v.path;
}

// The first word must name qlr, with or without a folder, and --source must be followed directly
// by the agent. "/opt/bin/qlr --source codex" belongs to codex but not to claude.
bool is_own_visual(std::string_view value, std::string_view agent) {
  const auto words = split_words(value);
  if (words.size() < 2 || fs::path(words[0]).stem() != "qlr") return false;
  // The bound leaves out the last word, since a --source there has nothing after it.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--source" && words[i + 1] == agent) return true;
  }
  return false;
}

// Reads one line into key and value, split at the first "=": export VISUAL="qlr --source codex"
// gives VISUAL and qlr --source codex. Blank lines, comments and lines without "=" give nothing.
std::optional<std::pair<std::string, std::string>> dotenv_assignment(std::string_view line) {
  std::string s = trim_unicode_space(line);
  if (s.empty() || s.front() == '#') return std::nullopt;
  std::string_view rest = s;
  if (starts_with(rest, "export ")) rest = trim_start(rest.substr(7));
  std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key = trim_unicode_space(rest.substr(0, eq));
  std::string value = trim_unicode_space(rest.substr(eq + 1));
  // The size test keeps a lone quote from being taken as both the opening and the closing one.
  // Only one matching outer pair is removed, and escapes inside are left alone.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::pair{std::move(key), std::move(value)};
}

std::vector<AgentEditorStatus> agent_editor_status(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return {};
  return statuses(*home);
}

// Ends in an error on both paths and touches no file; the home folder is looked up first, so its
// failure is the one reported.
Result<std::vector<AgentEditorStatus>> agent_editor_enable(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return CmdError("AGENT_EDITOR_FAILED").with_param("detail", error);
  return CmdError("AGENT_EDITOR_FAILED").with_param("detail", "no bundled qlr");
}

Result<std::vector<AgentEditorStatus>> agent_editor_disable(shell::App& app) {
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return CmdError("AGENT_EDITOR_FAILED").with_param("detail", error);
  for (const auto& agent : AGENTS) {
    const fs::path file = *home / agent.folder / agent.file;
    auto text = readable_text(file);
    if (!text) continue;
    auto next = without_own_visual(agent, *text);
    if (!next) continue;
    auto saved = save_atomic(file, *next);
    if (!saved.ok()) {
      return CmdError("AGENT_EDITOR_FAILED").with_param("detail", write_failure(*home, file, saved.error()));
    }
  }
  // Read afresh from disk after the writes, so the answer shows what the files now hold.
  return statuses(*home);
}
