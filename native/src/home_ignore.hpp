#pragma once
// Ignore rules as git applies them: `.gitignore` files of a repository's folders,
// `info/exclude` and the user's global excludes file. Outside a repository nothing is ignored.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace home_ignore {

// A wildcard pattern compiled for matching.
struct Glob;
// `pathname`: "*" and "?" stop at "/", "**" between separators spans folders.
std::shared_ptr<const Glob> compile_glob(std::string_view pattern, bool pathname);
bool glob_match(const Glob& glob, std::string_view text);

// One pattern line, parsed the way git parses it.
struct Pattern {
  std::string text;          // without the leading "!" and the trailing "/"
  bool negated = false;      // "!pattern": re-includes
  bool dir_only = false;     // "pattern/": folders only
  bool basename = false;     // no "/" inside: matched against the name at any depth
  bool ends_with = false;    // "*literal": a plain suffix test
  std::size_t literal = 0;   // length of the leading part without wildcards
  std::shared_ptr<const Glob> glob;  // the text (without the literal part when not a basename)
};

// The patterns of one file's text (comments, blank lines, trailing spaces and CR dropped).
std::vector<Pattern> parse_patterns(std::string_view text);

// git's wildmatch; `pathname`: "*" and "?" stop at "/", "**" spans folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname = true);

enum class Verdict { None, Ignored, Kept };

// One ignore file: its patterns and its folder relative to the repository's top ("" or "a/b/").
struct PatternFile {
  std::string base;
  std::vector<Pattern> patterns;
};

// The last pattern of the file matching `path` (relative to the top, no trailing "/") decides.
Verdict match_file(const PatternFile& file, std::string_view path, bool is_dir);

// The global excludes file git uses for a repository: `core.excludesFile` from the system,
// user and repository configuration (the last one wins), else $XDG_CONFIG_HOME/git/ignore
// or ~/.config/git/ignore.
std::filesystem::path global_excludes_path(const std::filesystem::path& git_dir);

// The rules in force inside one folder. Shared and immutable; a child folder's rules chain
// to its parent's, and a folder holding `.git` starts a repository of its own.
class Rules : public std::enable_shared_from_this<Rules> {
 public:
  // The rules of a folder anywhere on disk: finds the repository above it (a `.git` entry)
  // and reads the `.gitignore` of every folder from the repository's top down to it.
  static std::shared_ptr<const Rules> for_folder(const std::filesystem::path& folder);

  // The rules inside the child folder `name`, which lies at `path`; the caller tells whether
  // it holds a `.git` entry and a regular `.gitignore` file (it has just listed it).
  std::shared_ptr<const Rules> child(std::string_view name, const std::filesystem::path& path,
                                     bool has_git, bool has_gitignore) const;

  // Whether the entry `name` of this folder is ignored.
  bool ignored(std::string_view name, bool is_dir) const;

  bool in_repository() const { return repo_ != nullptr; }

  struct Repo;

 private:
  static std::shared_ptr<const Rules> repository_top(const std::filesystem::path& top,
                                                     bool has_gitignore);
  std::shared_ptr<const Rules> parent_;  // the parent folder's rules in the same repository
  std::shared_ptr<const Repo> repo_;     // null outside a repository
  std::string rel_;                      // this folder relative to the top: "" or "a/b/"
  std::optional<PatternFile> file_;      // this folder's `.gitignore`
};

}  // namespace home_ignore
