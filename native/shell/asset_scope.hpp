#pragma once
// The scope of the `asset` local-file scheme: starts empty and only grows.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class AssetScope {
 public:
  // Grants a folder (recursive: everything below it too) or a single file.
  std::optional<std::string> grant_dir(const std::filesystem::path& dir, bool recursive);
  std::optional<std::string> grant_file(const std::filesystem::path& file);
  // True when the real path of `path` is a regular file inside a grant, by whole components.
  bool allows(const std::filesystem::path& path) const;

 private:
  struct Grant {
    std::filesystem::path real;
    bool dir;
    bool recursive;
  };
  mutable std::mutex mu_;
  std::vector<Grant> grants_;
};

}  // namespace shell
