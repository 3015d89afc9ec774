#include "attachments.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "fs_commands.hpp"
#include "paths.hpp"

namespace fs = std::filesystem;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

namespace {
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The extension goes into a file name: nothing but a few letters and digits may reach it.
bool safe_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 5) return false;
  for (char c : ext) {
    if (!ascii_alnum(c) || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}
}  // namespace

std::string attachment_extension(const std::optional<std::string>& hint) {
  std::string h = hint ? trim_unicode_space(*hint) : std::string();
  std::string ext;
  if (h.rfind("image/", 0) == 0) {
    ext = h.substr(6);
  } else if (auto dot = h.rfind('.'); dot != std::string::npos) {
    std::string after = h.substr(dot + 1);
    bool ok = !after.empty() && after.size() <= 5;
    for (char c : after) ok = ok && ascii_alnum(c);
    if (ok) ext = after;
  }
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "jpeg") ext = "jpg";
  if (ext == "svg+xml") ext = "svg";
  return safe_extension(ext) ? ext : "png";
}

std::string attachment_name(std::string_view bytes, const std::optional<std::string>& hint) {
  return fmt::format("img-{:016x}.{}", fnv1a64(bytes), attachment_extension(hint));
}

namespace {
// The file at `p` holds exactly these bytes.
bool holds(const fs::path& p, std::string_view bytes) {
  std::string now;
  return !read_bytes(p, now, bytes.size()) && now == bytes;
}
}  // namespace

Result<std::string> write_attachment(shell::App& app, WatchState& watch, const std::string& doc_path,
                                     const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& hint) {
  auto folder = has_nul(doc_path) ? std::nullopt : parent_folder(doc_path);
  if (!folder) return CmdError("INVALID_PATH").with_param("path", lossy_utf8(doc_path));
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string name = attachment_name(content, hint);
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string ext = name.substr(name.rfind('.'));
  // A new file is never readable by more than its document is: a private note's pictures are
  // private too.
  const mode_t mask = no_wider_than(doc_path, 07777);
  // A file of the name is shared only while it still holds these bytes: one edited in place
  // since (or another picture of the same hash) keeps its own, and the paste gets the next name.
  for (int n = 1;; ++n) {
    fs::path target = *folder / "attachments" / name;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      Status written = write_file(target.string(), content, watch, mask);
      if (!written.ok()) return std::move(written.error());
      break;
    }
    if (holds(target, content)) break;
    if (n == 1000) {
      return CmdError("SAVE_FAILED").with_param("path", target).with_param("detail", "no free attachment name");
    }
    name = fmt::format("{}-{}{}", stem, n + 1, ext);
  }
  fs::path target = *folder / "attachments" / name;
  allow_folder_access(app, target);
  return "attachments/" + name;
}
