#include "home_ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/regular_file.hpp"

namespace home_ignore {

namespace fs = std::filesystem;

namespace {

// ---- wildmatch -------------------------------------------------------------------------------
// git's wildmatch tries each way a "*" can stretch and recurses, which takes time exponential in
// the number of "**/" in a pattern. The same language is matched here by a pattern compiled into
// steps and run over the name once, keeping every step the name can have reached: time linear
// in the name for a given pattern.

bool in_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  known = false;
  return false;
}

}  // namespace

struct Glob {
  struct Step {
    enum Kind : unsigned char { Byte, Set, Star } kind;
    bool slash = false;     // Star: may run over "/"
    bool skip_dir = false;  // Star of "**/": the step and the "/" after it may also match nothing
    unsigned char byte = 0;
    std::uint16_t set = 0;  // index into `sets`
  };
  std::vector<Step> steps;
  std::vector<std::bitset<256>> sets;
  bool never = false;  // a pattern git never matches (a trailing "\", an unclosed "[")

  bool allows(const Step& s, unsigned char c) const {
    switch (s.kind) {
      case Step::Byte: return c == s.byte;
      case Step::Set: return sets[s.set][c];
      case Step::Star: return s.slash || c != '/';
    }
    return false;
  }
};

namespace {

// Reads the set at `p` (just past "[") as git's wildmatch reads it; nullopt where git gives up.
std::optional<std::bitset<256>> parse_set(const unsigned char*& p, const unsigned char* pend, bool pathname) {
  auto pc = [&](const unsigned char* at) -> unsigned char { return at < pend ? *at : 0; };
  std::bitset<256> in;
  unsigned char p_ch = pc(p);
  if (p_ch == '^') p_ch = '!';
  bool negated = p_ch == '!';
  if (negated) p_ch = pc(++p);
  unsigned char prev_ch = 0;
  do {
    if (!p_ch) return std::nullopt;
    if (p_ch == '\\') {
      p_ch = pc(++p);
      if (!p_ch) return std::nullopt;
      in.set(p_ch);
    } else if (p_ch == '-' && prev_ch && pc(p + 1) && pc(p + 1) != ']') {
      p_ch = pc(++p);
      if (p_ch == '\\') {
        p_ch = pc(++p);
        if (!p_ch) return std::nullopt;
      }
      for (unsigned c = prev_ch; c <= p_ch; c++) in.set(c);
      p_ch = 0;  // a range does not start another range
    } else if (p_ch == '[' && pc(p + 1) == ':') {
      const unsigned char* s = p += 2;
      while ((p_ch = pc(p)) != 0 && p_ch != ']') p++;
      if (!p_ch) return std::nullopt;
      if (p - s - 1 < 0 || p[-1] != ':') {
        // No ":]": a plain "[" in the set.
        p = s - 2;
        p_ch = '[';
        in.set('[');
        continue;
      }
      std::string_view name(reinterpret_cast<const char*>(s), p - s - 1);
      for (unsigned c = 1; c < 256; c++) {
        bool known;
        if (in_class(name, static_cast<unsigned char>(c), known)) in.set(c);
        if (!known) return std::nullopt;
      }
      p_ch = 0;
    } else {
      in.set(p_ch);
    }
  } while (prev_ch = p_ch, (p_ch = pc(++p)) != ']');
  if (negated) in.flip();
  in.reset(0);
  if (pathname) in.reset('/');
  return in;
}

}  // namespace

std::shared_ptr<const Glob> compile_glob(std::string_view pattern, bool pathname) {
  auto g = std::make_shared<Glob>();
  auto pat0 = reinterpret_cast<const unsigned char*>(pattern.data());
  const unsigned char* pend = pat0 + pattern.size();
  auto pc = [&](const unsigned char* at) -> unsigned char { return at < pend ? *at : 0; };
  using Step = Glob::Step;
  for (const unsigned char* p = pat0; pc(p) != 0; p++) {
    unsigned char p_ch = *p;
    switch (p_ch) {
      case '\\':
        p_ch = pc(++p);
        if (!p_ch) {
          g->never = true;
          return g;
        }
        g->steps.push_back({Step::Byte, false, false, p_ch});
        break;
      default:
        g->steps.push_back({Step::Byte, false, false, p_ch});
        break;
      case '?': {
        std::bitset<256> any;
        any.set();
        any.reset(0);
        if (pathname) any.reset('/');
        g->sets.push_back(any);
        g->steps.push_back({Step::Set, false, false, 0, static_cast<std::uint16_t>(g->sets.size() - 1)});
        break;
      }
      case '*': {
        const unsigned char* first = p;
        while (pc(p + 1) == '*') p++;
        Step s{Step::Star};
        if (p == first) {
          s.slash = !pathname;
        } else if (!pathname) {
          s.slash = true;
        } else {
          // "**" between folder separators (or the pattern's ends) spans folders; else it is "*".
          const unsigned char* next = p + 1;
          bool bounded = (first == pat0 || first[-1] == '/') &&
                         (pc(next) == 0 || pc(next) == '/' || (pc(next) == '\\' && pc(next + 1) == '/'));
          s.slash = bounded;
          s.skip_dir = bounded && pc(next) == '/';
        }
        g->steps.push_back(s);
        break;
      }
      case '[': {
        ++p;
        auto set = parse_set(p, pend, pathname);
        if (!set || g->sets.size() >= 0xFFFF) {
          g->never = true;
          return g;
        }
        g->sets.push_back(*set);
        g->steps.push_back({Step::Set, false, false, 0, static_cast<std::uint16_t>(g->sets.size() - 1)});
        break;
      }
    }
  }
  return g;
}

bool glob_match(const Glob& g, std::string_view text) {
  if (g.never) return false;
  const std::size_t n = g.steps.size();
  // at[i]: the name read so far can stand before step i (kFresh: it has just come there; kInside:
  // the star at i has taken at least one byte); at[n]: the whole pattern is matched.
  enum : char { kFresh = 1, kInside = 2 };
  // Patterns of ordinary length keep their states on the stack.
  char small[2][128] = {};
  std::vector<char> large;
  char* at = small[0];
  char* next = small[1];
  if (n + 1 > sizeof small[0]) {
    large.assign(2 * (n + 1), 0);
    at = large.data();
    next = at + n + 1;
  }
  auto close = [&](char* s) {
    // A star may match nothing, and "**/" no folder, but only where it starts: once it has taken
    // a byte its "/" must follow. Steps only go forward, so one pass.
    for (std::size_t i = 0; i < n; i++) {
      if (!s[i] || g.steps[i].kind != Glob::Step::Star) continue;
      s[i + 1] |= kFresh;
      if ((s[i] & kFresh) && g.steps[i].skip_dir && i + 2 <= n) s[i + 2] |= kFresh;
    }
  };
  at[0] = kFresh;
  close(at);
  for (unsigned char c : text) {
    if (c == 0) return false;
    std::fill(next, next + n + 1, 0);
    bool any = false;
    for (std::size_t i = 0; i < n; i++) {
      if (!at[i]) continue;
      const auto& s = g.steps[i];
      if (!g.allows(s, c)) continue;
      if (s.kind == Glob::Step::Star)
        next[i] |= kInside;
      else
        next[i + 1] |= kFresh;
      any = true;
    }
    if (!any) return false;
    close(next);
    std::swap(at, next);
  }
  return at[n] != 0;
}

namespace {

// ---- files -----------------------------------------------------------------------------------

constexpr const char* kLog = "quillory_lib::home_ignore";

// The whole content of a file, or nothing. `nofollow`: a symbolic link is not read. Only a
// regular file is read, and without blocking: a FIFO in git's folder holds no scan.
std::optional<std::string> read_file(const fs::path& path, bool nofollow) {
  return shell::read_consulted_file(path, kLog, std::size_t(64) << 20, !nofollow);
}

bool entry_exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string to_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

fs::path expand_user(const std::string& value, const fs::path& relative_to) {
  if (value == "~" || value.rfind("~/", 0) == 0) return fs::path(env_text("HOME")) / value.substr(value.size() > 1 ? 2 : 1);
  fs::path p(value);
  return p.is_absolute() ? p : relative_to / p;
}

// Reads git configuration text: the last `core.excludesFile` into `out`, following
// `include.path` (relative to the including file's folder).
void scan_config(const fs::path& file, std::optional<std::string>& out, int depth) {
  if (depth > 10) return;
  auto text = read_file(file, false);
  if (!text) return;
  const std::string& s = *text;
  std::size_t i = 0, n = s.size();
  std::string section;
  auto skip_line = [&] {
    while (i < n && s[i] != '\n') i++;
  };
  while (i < n) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      i++;
      continue;
    }
    if (c == '#' || c == ';') {
      skip_line();
      continue;
    }
    if (c == '[') {
      std::size_t close = s.find(']', i);
      if (close == std::string::npos) return;
      std::string head = s.substr(i + 1, close - i - 1);
      // `[section "sub"]` names a subsection: not the plain section.
      std::size_t sp = head.find_first_of(" \t\"");
      section = sp == std::string::npos ? to_lower(head) : "\x01";
      i = close + 1;
      continue;
    }
    std::size_t k = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) i++;
    std::string key = to_lower(s.substr(k, i - k));
    if (key.empty()) {
      skip_line();
      continue;
    }
    while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
    std::string value;
    if (i < n && s[i] == '=') {
      i++;
      while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
      bool quoted = false;
      std::size_t keep = 0;  // length of the value without unquoted trailing blanks
      while (i < n) {
        char ch = s[i];
        if (ch == '\n' || (ch == '\r' && i + 1 < n && s[i + 1] == '\n' && !quoted)) break;
        if (!quoted && (ch == '#' || ch == ';')) {
          skip_line();
          break;
        }
        if (ch == '"') {
          quoted = !quoted;
          keep = value.size();
          i++;
          continue;
        }
        if (ch == '\\' && i + 1 < n) {
          char e = s[i + 1];
          i += 2;
          if (e == '\n') continue;
          if (e == '\r' && i < n && s[i] == '\n') {
            i++;
            continue;
          }
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
          keep = value.size();
          continue;
        }
        value += ch;
        if (quoted || (ch != ' ' && ch != '\t')) keep = value.size();
        i++;
      }
      value.resize(keep);
    }
    if (section == "core" && key == "excludesfile") out = value;
    if (section == "include" && key == "path" && !value.empty())
      scan_config(expand_user(value, file.parent_path()), out, depth + 1);
  }
}

}  // namespace

// ---- patterns --------------------------------------------------------------------------------

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return glob_match(*compile_glob(pattern, pathname), text);
}

std::vector<Pattern> parse_patterns(std::string_view text) {
  std::vector<Pattern> out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    if (auto z = line.find('\0'); z != std::string_view::npos) line = line.substr(0, z);
    // Trailing spaces go unless escaped with a backslash.
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); i++) {
      if (line[i] == ' ') {
        if (last_space == std::string_view::npos) last_space = i;
      } else if (line[i] == '\\') {
        if (++i >= line.size()) {
          last_space = std::string_view::npos;
          break;
        }
        last_space = std::string_view::npos;
      } else {
        last_space = std::string_view::npos;
      }
    }
    if (last_space != std::string_view::npos) line = line.substr(0, last_space);

    Pattern p;
    if (!line.empty() && line[0] == '!') {
      p.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      p.dir_only = true;
      line.remove_suffix(1);
    }
    p.basename = line.find('/') == std::string_view::npos;
    if (!p.basename && line[0] == '/') line.remove_prefix(1);
    p.text = std::string(line);
    std::size_t lit = p.text.find_first_of("*?[\\");
    p.literal = lit == std::string::npos ? p.text.size() : lit;
    p.ends_with = !p.text.empty() && p.text[0] == '*' &&
                  p.text.find_first_of("*?[\\", 1) == std::string::npos;
    if (p.basename)
      p.glob = compile_glob(p.text, false);
    else
      p.glob = compile_glob(std::string_view(p.text).substr(p.literal), true);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

bool match_basename(const Pattern& p, std::string_view name) {
  if (p.literal == p.text.size()) return name == p.text;
  if (p.ends_with) {
    std::string_view tail = std::string_view(p.text).substr(1);
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
  }
  return glob_match(*p.glob, name);
}

bool match_pathname(const Pattern& p, std::string_view path, std::string_view base) {
  if (path.size() < base.size() + 1 || path.substr(0, base.size()) != base) return false;
  std::string_view name = path.substr(base.size());
  std::string_view pat = p.text;
  if (p.literal) {
    if (p.literal > name.size() || name.substr(0, p.literal) != pat.substr(0, p.literal)) return false;
    pat.remove_prefix(p.literal);
    name.remove_prefix(p.literal);
    if (pat.empty() && name.empty()) return true;
  }
  return glob_match(*p.glob, name);
}

}  // namespace

Verdict match_file(const PatternFile& file, std::string_view path, bool is_dir) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = file.patterns.rbegin(); it != file.patterns.rend(); ++it) {
    const Pattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    bool m = p.basename ? match_basename(p, name) : match_pathname(p, path, file.base);
    if (m) return p.negated ? Verdict::Kept : Verdict::Ignored;
  }
  return Verdict::None;
}

// ---- repositories ----------------------------------------------------------------------------

struct Rules::Repo {
  fs::path top;
  PatternFile exclude;  // info/exclude
  PatternFile global;   // the global excludes file
};

namespace {

// The repository's own folder for a top holding `.git` (a folder, or a file "gitdir: X"),
// and the common folder that holds `info/` and `config`.
std::pair<fs::path, fs::path> git_dirs(const fs::path& top) {
  fs::path dot = top / ".git";
  fs::path git_dir = dot;
  struct stat st;
  if (::lstat(dot.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto text = read_file(dot, false); text && text->rfind("gitdir:", 0) == 0) {
      std::string v = text->substr(7);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
      while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
      fs::path p(v);
      git_dir = p.is_absolute() ? p : top / p;
    }
  }
  fs::path common = git_dir;
  if (auto text = read_file(git_dir / "commondir", false)) {
    std::string v = *text;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    if (!v.empty()) {
      fs::path p(v);
      common = p.is_absolute() ? p : git_dir / p;
    }
  }
  return {git_dir, common};
}

PatternFile pattern_file(const std::optional<std::string>& text, std::string base) {
  PatternFile f;
  f.base = std::move(base);
  if (text) f.patterns = parse_patterns(*text);
  return f;
}

}  // namespace

fs::path global_excludes_path(const fs::path& common_dir) {
  std::string xdg = env_text("XDG_CONFIG_HOME");
  std::string home = env_text("HOME");
  fs::path xdg_git = !xdg.empty() ? fs::path(xdg) / "git" : fs::path(home) / ".config" / "git";
  std::optional<std::string> value;
  if (env_text("GIT_CONFIG_NOSYSTEM").empty()) scan_config("/etc/gitconfig", value, 0);
  scan_config(xdg_git / "config", value, 0);
  if (!home.empty()) scan_config(fs::path(home) / ".gitconfig", value, 0);
  scan_config(common_dir / "config", value, 0);
  if (value && !value->empty()) return expand_user(*value, common_dir.parent_path());
  return xdg_git / "ignore";
}

std::shared_ptr<const Rules> Rules::repository_top(const fs::path& top, bool has_gitignore) {
  auto [git_dir, common] = git_dirs(top);
  auto repo = std::make_shared<Repo>();
  repo->top = top;
  repo->exclude = pattern_file(read_file(common / "info" / "exclude", false), "");
  repo->global = pattern_file(read_file(global_excludes_path(common), false), "");
  auto rules = std::make_shared<Rules>();
  rules->repo_ = std::move(repo);
  if (has_gitignore) rules->file_ = pattern_file(read_file(top / ".gitignore", true), "");
  return rules;
}

std::shared_ptr<const Rules> Rules::for_folder(const fs::path& folder) {
  // The nearest folder at or above `folder` holding a `.git` entry is the repository's top.
  fs::path top;
  for (fs::path p = folder;; p = p.parent_path()) {
    if (entry_exists(p / ".git")) {
      top = p;
      break;
    }
    if (p == p.parent_path() || p.empty()) break;
  }
  if (top.empty()) return std::make_shared<Rules>();
  // Anything but a link or a folder is handed to the reader, which reads only a regular file.
  auto regular = [](const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
  };
  auto rules = repository_top(top, regular(top / ".gitignore"));
  fs::path at = top;
  for (const auto& part : folder.lexically_relative(top)) {
    if (part == ".") continue;
    at /= part;
    rules = rules->child(part.native(), at, false, regular(at / ".gitignore"));
  }
  return rules;
}

std::shared_ptr<const Rules> Rules::child(std::string_view name, const fs::path& path, bool has_git,
                                          bool has_gitignore) const {
  if (has_git) return repository_top(path, has_gitignore);
  if (!repo_) return shared_from_this();
  auto rules = std::make_shared<Rules>();
  rules->repo_ = repo_;
  rules->rel_ = rel_ + std::string(name) + "/";
  // The chain links only folders that have a file of their own.
  rules->parent_ = file_ ? shared_from_this() : parent_;
  if (has_gitignore) rules->file_ = pattern_file(read_file(path / ".gitignore", true), rules->rel_);
  return rules;
}

bool Rules::ignored(std::string_view name, bool is_dir) const {
  if (!repo_) return false;
  std::string path = rel_;
  path += name;
  for (const Rules* r = this; r; r = r->parent_.get()) {
    if (!r->file_) continue;
    Verdict v = match_file(*r->file_, path, is_dir);
    if (v != Verdict::None) return v == Verdict::Ignored;
  }
  if (Verdict v = match_file(repo_->exclude, path, is_dir); v != Verdict::None) return v == Verdict::Ignored;
  return match_file(repo_->global, path, is_dir) == Verdict::Ignored;
}

}  // namespace home_ignore
