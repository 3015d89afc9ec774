#pragma once
// The scope of the `asset` local-file scheme: starts empty and only grows. Paths are matched
// by their real path, component by component; a text prefix never grants anything.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class AssetScope {
 public:
  // Grants a folder (recursive: everything below it too) or a single file; both are taken by
  // their real path. Answers the failure when the path cannot be resolved.
  std::optional<std::string> grant_dir(const std::filesystem::path& dir, bool recursive);
  std::optional<std::string> grant_file(const std::filesystem::path& file);
  // True when `path` is absolute, holds no ".." segment and its real path is a regular file
  // inside a grant.
  bool allows(const std::filesystem::path& path) const;
  // The real path to serve for the path part of an asset URL ("/" + the percent-encoded
  // absolute path), or nothing: bad encoding, NUL, "..", outside the scope, not a regular file.
  std::optional<std::filesystem::path> resolve_request(std::string_view url_path) const;
  // True when `path` is absolute, holds no ".." segment, does not exist, and would lie inside a
  // folder grant: a missing file where the scope reaches, not a refusal.
  bool missing_within(const std::filesystem::path& path) const;

 private:
  struct Grant {
    std::filesystem::path real;
    bool dir;
    bool recursive;
  };
  bool granted(const std::filesystem::path& real) const;

  mutable std::mutex mu_;
  std::vector<Grant> grants_;
};

// Percent-decodes to raw bytes (file names need not be UTF-8); nothing on a bad escape.
std::optional<std::string> percent_decode_bytes(std::string_view text);

// The path an asset URL's path part names, before any check: one leading "/" of the URL is
// dropped when the encoded path brings its own.
std::optional<std::string> asset_url_to_path(std::string_view url_path);

}  // namespace shell
