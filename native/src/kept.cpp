/*
 * Keeps unsaved text and the names of copies on disk, one JSON file per record, and lists,
 * restores and deletes them. keep_unsaved derives a record's id from hashes and writes the file;
 * kept_texts scans the folder and hands the ids out; restore_kept and drop_kept take an id back
 * and turn it into a file name again. Nothing is held in memory between calls, so the folder
 * passed as `dir` is the whole state.
 */
#include "kept.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "fs_commands.hpp"
#include "shell/folders.hpp"
#include "watch.hpp"

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kIdHexBytes = 8;

std::string hex_of(std::string_view text) {
  const ContentHash h = content_hash(text);
  std::string out;
  for (std::size_t i = 0; i < kIdHexBytes; i++) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", h[i]);
    out += b;
  }
  return out;
}

// Ids are the program's own names: anything else never reaches the file system.
bool valid_id(const std::string& id) {
  // No dot or slash gets through, so an id cannot lead out of the folder. Ids made here have 16
  // characters, or 33 for a copy alone (16 + 1 + 16).
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

fs::path record_file(const fs::path& dir, const std::string& id) { return dir / (id + ".json"); }

// A success is an object with a string "path", so callers read that key unchecked; "content" and
// "copy" they must test themselves. Broken JSON and a wrong shape end in the same READ_FAILED.
Result<shell::Json> read_record(const fs::path& dir, const std::string& id) {
  if (!valid_id(id)) return CmdError("INVALID_NAME").with_param("name", id);
  const fs::path file = record_file(dir, id);
  std::string text;
  if (auto failed = read_text(file, text)) return CmdError("READ_FAILED").with_param("path", file).with_param("detail", *failed);
  try {
    shell::Json j = shell::Json::parse(text);
    if (j.is_object() && j.contains("path") && j["path"].is_string()) return j;
  } catch (const std::exception&) {
  }
  return CmdError("READ_FAILED").with_param("path", file).with_param("detail", "not a kept text");
}
}  // namespace

void to_json(shell::Json& j, const KeptText& v) {
  j = shell::Json{{"id", v.id}, {"path", v.path}, {"copy", v.copy ? shell::Json(*v.copy) : shell::Json(nullptr)},
                  {"conflict", v.conflict}};
}

fs::path kept_dir() { return shell::folders::state_dir() / "unsaved"; }

Result<std::string> keep_unsaved(const fs::path& dir, const std::string& path, const std::optional<std::string>& content,
                                 const std::optional<std::string>& copy, bool conflict) {
  if (!content && !copy) return CmdError("INVALID_PATH").with_param("path", path);
  shell::folders::ensure_private_dir(dir.parent_path());
  if (!shell::folders::ensure_private_dir(dir)) return CmdError("CREATE_DIR_FAILED").with_param("path", dir).with_param("detail", "not a folder");
  // Text is keyed by its document alone, so newer text replaces older. A copy without text adds
  // the hash of its name, so several copies of one document keep separate records.
  const std::string id = content ? hex_of(path) : hex_of(path) + "-" + hex_of(*copy);
  shell::Json j{{"path", path}, {"conflict", conflict}};
  if (content) j["content"] = *content;
  if (copy) j["copy"] = *copy;
  // Only this user may read it: a private document's text stays private here too.
  if (auto saved = save_atomic(record_file(dir, id), j.dump(), {}, 0600); !saved.ok()) return saved.error();
  return id;
}

std::vector<KeptText> kept_texts(const fs::path& dir) {
  std::vector<KeptText> out;
  std::error_code ec;
  // A missing folder gives an empty list; an error midway ends the scan with what was found so
  // far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    const std::string id = name.stem().string();
    auto record = read_record(dir, id);
    if (!record.ok()) continue;
    const shell::Json& j = record.value();
    KeptText k;
    k.id = id;
    k.path = j["path"].get<std::string>();
    if (j.contains("copy") && j["copy"].is_string()) k.copy = j["copy"].get<std::string>();
    else if (!j.contains("content") || !j["content"].is_string()) continue;
    k.conflict = j.value("conflict", false);
    out.push_back(std::move(k));
  }
  std::sort(out.begin(), out.end(), [](const KeptText& a, const KeptText& b) { return std::tie(a.path, a.id) < std::tie(b.path, b.id); });
  return out;
}

Status restore_kept(const fs::path& dir, const std::string& id, const std::string& to) {
  auto record = read_record(dir, id);
  if (!record.ok()) return record.error();
  const shell::Json& j = record.value();
  if (!j.contains("content") || !j["content"].is_string()) return CmdError("INVALID_NAME").with_param("name", id);
  // Not as the program's own write: a window showing the document takes the text in as a change.
  if (auto saved = save_atomic(fs::path(to), j["content"].get_ref<const std::string&>()); !saved.ok()) return saved.error();
  // Reached only once the text is written: a failed save keeps the record for another try.
  return drop_kept(dir, id);
}

Status drop_kept(const fs::path& dir, const std::string& id) {
  if (!valid_id(id)) return CmdError("INVALID_NAME").with_param("name", id);
  std::error_code ec;
  // Removing a record that is already gone sets no error, so dropping twice succeeds.
  fs::remove(record_file(dir, id), ec);
  if (ec) return CmdError("WRITE_FAILED").with_param("path", record_file(dir, id)).with_param("detail", ec);
  return ok_status();
}
