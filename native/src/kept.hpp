#pragma once
// Text the window could not write when the program ended (a full disk, a folder that takes no
// file), kept in the program's own state folder until the next start offers it; and the copies
// a quit wrote beside their documents, to be named at the next start. One private file each.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/json.hpp"

struct KeptText {
  std::string id;
  std::string path;                 // the document
  std::optional<std::string> copy;  // a copy written beside it: only to be named
  bool conflict = false;            // the text conflicts with the file's: it belongs in a copy
};
void to_json(shell::Json& j, const KeptText& v);

// The state folder's "unsaved" folder.
std::filesystem::path kept_dir();

// Keeps the document's text (or, with `copy` and no text, the copy's name), replacing what was
// kept for it before; answers the record's id. The file is 0600, written atomically.
Result<std::string> keep_unsaved(const std::filesystem::path& dir, const std::string& path,
                                 const std::optional<std::string>& content, const std::optional<std::string>& copy,
                                 bool conflict);
// Every record, in the order of their documents' paths; unreadable files are left alone.
std::vector<KeptText> kept_texts(const std::filesystem::path& dir);
// Writes the kept text to `to` (the document, or a copy made for it), then forgets it.
Status restore_kept(const std::filesystem::path& dir, const std::string& id, const std::string& to);
// Forgets a record (its text was written after all, or its copy was named).
Status drop_kept(const std::filesystem::path& dir, const std::string& id);
