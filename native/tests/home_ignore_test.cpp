/*
 * Checks that the home's ignore rules decide as git does, on three levels. A table of patterns
 * with fixed answers goes straight to parse_patterns and match_file. Small hand-made repositories
 * go through Rules, which gathers the ignore files that apply to a folder. Larger trees are
 * compared with what the installed git answers at run time: walk_ignores steps down a path folder
 * by folder, git_ignored asks git about the same paths, and expect_as_git holds one against the
 * other. Those comparisons rewrite a single .gitignore in a shared tree, so the order of writing
 * and asking matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "home_ignore.hpp"
#include "home_model.hpp"
#include "home_support.hpp"

using namespace home_test;
using home_ignore::Verdict;

namespace {

// One pattern file, one path relative to its folder, and the answer expected for exactly that
// path. Folders above the path are not asked, so a row tests the match alone and not the walk.
struct Case {
  const char* lines;  // the .gitignore at the repository's top
  const char* path;
  bool is_dir;
  bool ignored;  // what `git check-ignore --no-index` says
};

// Expectations taken from git 2.39 itself.
const Case kCases[] = {
    {"*.md", "a.md", false, true},
    {"*.md", "x/a.md", false, true},
    {"*.md", "a.mdx", false, false},
    {"/a.md", "a.md", false, true},
    {"/a.md", "x/a.md", false, false},
    {"doc/", "doc", true, true},
    {"doc/", "doc", false, false},
    {"doc/", "x/doc", true, true},
    {"doc/frotz/", "doc/frotz", true, true},
    {"doc/frotz/", "x/doc/frotz", true, false},
    {"a/*.md", "a/b.md", false, true},
    {"a/*.md", "a/c/b.md", false, false},
    {"**/foo", "foo", false, true},
    {"**/foo", "x/y/foo", false, true},
    {"**/foo/bar", "x/foo/bar", false, true},
    {"**/foo/bar", "foo/bar", false, true},
    {"abc/**", "abc/x", false, true},
    {"abc/**", "abc/x/y", false, true},
    {"abc/**", "abc", true, false},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/x/b", false, true},
    {"a/**/b", "a/x/y/b", false, true},
    {"a/**/b", "ab", false, false},
    {"a**b", "axxb", false, true},
    {"a**b", "a/b", false, false},
    {"foo**/bar", "foox/y/bar", false, true},
    {"foo**/bar", "foo/bar", false, true},
    {"?.md", "a.md", false, true},
    {"?.md", "ab.md", false, false},
    {"[abc].md", "b.md", false, true},
    {"[abc].md", "d.md", false, false},
    {"[!abc].md", "d.md", false, true},
    {"[!abc].md", "a.md", false, false},
    {"[^abc].md", "a.md", false, false},
    {"[a-c]x", "bx", false, true},
    {"[a-c]x", "dx", false, false},
    {"[[:upper:]]*", "Readme", false, true},
    {"[[:upper:]]*", "readme", false, false},
    {"[[:digit:][:alpha:]]z", "5z", false, true},
    {"\\#hash", "#hash", false, true},
    {"#hash", "#hash", false, false},
    {"\\!bang", "!bang", false, true},
    {"esc\\ ", "esc ", false, true},
    {"sp  ", "sp", false, true},
    {"sp  ", "sp ", false, false},
    {"*.MD", "a.md", false, false},
    {"a/b", "a/b", false, true},
    {"a/b", "x/a/b", false, false},
    {"*\n!*.md", "a.md", false, false},
    {"*\n!*.md", "a.txt", false, true},
    {"dir/*\n!dir/keep.md", "dir/keep.md", false, false},
    {"dir/*\n!dir/keep.md", "dir/other.md", false, true},
    {"!*.md\n*", "a.md", false, true},
    {"\\*.md", "*.md", false, true},
    {"\\*.md", "a.md", false, false},
    {"a/*/c", "a/b/c", false, true},
    {"a/*/c", "a/b/x/c", false, false},
    {"back\\", "back", false, false},
    {"crlf\r", "crlf", false, true},
    {"a[", "a[", false, false},
    {"a[]]b", "a]b", false, true},
    {"a[^b]c", "axc", false, true},
    {"a[^b]c", "abc", false, false},
    {"/", "x", true, false},
    {"foo/**/", "foo/x", true, true},
    {"foo/**/", "foo/x", false, false},
    {"*/", "x", true, true},
    {"*/", "x", false, false},
    {"x/*", "x/y", true, true},
    {"*.txt\n!important.txt", "important.txt", false, false},
    {"*.txt\n!important.txt", "sub/important.txt", false, false},
    {"x[a-]z", "x-z", false, true},
    {"x[]-]z", "x-z", false, true},
    {"x[a-]z", "xbz", false, false},
    {"a\\*b", "a*b", false, true},
    {"a\\*b", "axb", false, false},
    {"***/q", "a/b/q", false, true},
    {"**", "any/thing", false, true},
    {"n*t", "n/t", false, false},
    {"n?t", "n/t", false, false},
    {"n[/]t", "n/t", false, false},
};

}  // namespace

// Each row becomes a pattern file with an empty folder prefix, that is, one at the repository's
// top. The newline added after the row's text ends its last line, so "crlf\r" is read as a line
// with a CRLF ending.
TEST(HomeIgnore, PatternsMatchAsGitDecides) {
  for (const auto& c : kCases) {
    home_ignore::PatternFile f{"", home_ignore::parse_patterns(std::string(c.lines) + "\n")};
    // Only Ignored counts as true. A path that no pattern matches and one that a "!" line takes
    // back both come out false, as in the row "*\n!*.md" with a.md.
    bool ignored = home_ignore::match_file(f, c.path, c.is_dir) == Verdict::Ignored;
    EXPECT_EQ(ignored, c.ignored) << "pattern " << testing::PrintToString(std::string(c.lines)) << " path " << c.path
                                  << (c.is_dir ? "/" : "");
  }
}

// The prefix "d/" is cut off before matching. "/top.md" and "a/b.md" hold a slash before their end
// and so are tied to d itself, which is why d/x/top.md and d/x/a/b.md give None, while "any.md"
// has no slash and matches at every depth below d.
TEST(HomeIgnore, PatternsOfAFolderAreRelativeToIt) {
  home_ignore::PatternFile f{"d/", home_ignore::parse_patterns("/top.md\na/b.md\nany.md\n")};
  EXPECT_EQ(home_ignore::match_file(f, "d/top.md", false), Verdict::Ignored);
  EXPECT_EQ(home_ignore::match_file(f, "d/x/top.md", false), Verdict::None);
  EXPECT_EQ(home_ignore::match_file(f, "d/a/b.md", false), Verdict::Ignored);
  EXPECT_EQ(home_ignore::match_file(f, "d/x/a/b.md", false), Verdict::None);
  EXPECT_EQ(home_ignore::match_file(f, "d/x/y/any.md", false), Verdict::Ignored);
}

// If the three mark bytes stayed on the first line, its pattern would ask for names that begin
// with them and a.md would not match. The blank line and the one of spaces must not become
// patterns either.
TEST(HomeIgnore, ByteOrderMarkAndCommentsAreNotPatterns) {
  auto p = home_ignore::parse_patterns("\xEF\xBB\xBF*.md\n# *.txt\n\n   \n");
  home_ignore::PatternFile f{"", p};
  EXPECT_EQ(home_ignore::match_file(f, "a.md", false), Verdict::Ignored);
  EXPECT_EQ(home_ignore::match_file(f, "a.txt", false), Verdict::None);
}

// With no .git at the folder or above it, the "*.md" line is there on disk but has no effect,
// because git's rules only exist inside a repository.
TEST(HomeIgnore, NothingIsIgnoredOutsideARepository) {
  TempHome t;
  write(t / "plain/.gitignore", "*.md\n");
  auto rules = home_ignore::Rules::for_folder(t / "plain");
  EXPECT_FALSE(rules->in_repository());
  EXPECT_FALSE(rules->ignored("a.md", false));
}

// The rules start at repo/a/b, which has no ignore file of its own. "*.log" comes down from the
// top, and the deeper "!keep.log" in repo/a overrides it for that one name. "/only-top.md" is tied
// to repo, so the same name in repo/a/b is kept.
TEST(HomeIgnore, RulesAboveTheStartFolderApplyUpToTheRepositoryTop) {
  TempHome t;
  write(t / ".gitignore", "*.txt\n");  // above the repository: git never reads it
  fs::create_directories(t / "repo/.git");
  write(t / "repo/.gitignore", "*.log\n/only-top.md\n");
  write(t / "repo/a/.gitignore", "!keep.log\n");
  fs::create_directories(t / "repo/a/b");
  auto rules = home_ignore::Rules::for_folder(t / "repo/a/b");
  EXPECT_TRUE(rules->in_repository());
  EXPECT_TRUE(rules->ignored("x.log", false));
  EXPECT_FALSE(rules->ignored("keep.log", false));
  EXPECT_FALSE(rules->ignored("x.txt", false));
  EXPECT_FALSE(rules->ignored("only-top.md", false));
}

// Three sources are set up in rising order of precedence, and Rules is built anew after each step
// so that it reads the files as they then stand. The configured value also tests the parsing:
// quotes around a space, "~" for the home folder, and a comment after the value.
TEST(HomeIgnore, GlobalExcludesComeFromGitConfigurationOrTheDefaultFile) {
  TempHome t;
  fs::create_directories(t / "repo/.git");
  write(t / "user/.config/git/ignore", "*.default\n");
  EXPECT_TRUE(home_ignore::Rules::for_folder(t / "repo")->ignored("a.default", false));
  write(t / "user/.gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my ignore\" ; comment\n");
  write(t / "user/my ignore", "*.mine\n");
  auto rules = home_ignore::Rules::for_folder(t / "repo");
  EXPECT_TRUE(rules->ignored("a.mine", false));
  // A configured excludesFile replaces the default file instead of adding to it, so "*.default" no
  // longer applies.
  EXPECT_FALSE(rules->ignored("a.default", false));
  // The repository's own configuration wins over the user's.
  write(t / "repo/.git/config", "[core]\n  excludesfile = " + (t / "repo-ignore").string() + "\n");
  write(t / "repo-ignore", "*.repo\n");
  EXPECT_TRUE(home_ignore::Rules::for_folder(t / "repo")->ignored("a.repo", false));
}

// Git does not follow a symbolic link in place of a .gitignore in the working tree, so the "*.md"
// behind this link must have no effect.
TEST(HomeIgnore, ASymlinkedGitignoreIsNotRead) {
  TempHome t;
  fs::create_directories(t / "repo/.git");
  write(t / "elsewhere", "*.md\n");
  fs::create_symlink(t / "elsewhere", t / "repo/.gitignore");
  EXPECT_FALSE(home_ignore::Rules::for_folder(t / "repo")->ignored("a.md", false));
}

// A generated repository: nested .gitignore files, negations, info/exclude and a global
// excludes file. The home lists exactly what git lists, less what the opens-as table leaves out.
TEST(HomeIgnore, TheHomeListsExactlyWhatGitLists) {
  TempHome t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  write(t / "user/.gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  write(t / "user/global-ignore", "*.png\n!logo.png\nglobal-*/\n");
  write(repo / ".git/info/exclude", "excluded-*.md\nprivate/\n");
  write(repo / ".gitignore",
        "*.txt\n!keep.txt\nbuild/\n/top-only.md\ndocs/**/draft-*.md\ncache/*\n!cache/ok.md\n\\#weird.md\n"
        "trail.md   \nsub*/x/\n*.tmp\n");
  write(repo / "d1/.gitignore", "!notes.txt\n/local.md\ndeep/\n[A-Z]*.MD\n");
  write(repo / "d2/x/.gitignore", "!*.txt\n**/secret.md\n");
  write(repo / "docs/a/.gitignore", "!draft-keep.md\n");

  const std::vector<std::string> folders = {
      "", "d1", "d1/deep", "d1/sub", "d1/sub/deep", "d2", "d2/x", "d2/x/y", "docs", "docs/a", "docs/a/b",
      "build", "build/out", "cache", "private", "sub1/x", "sub1/y", "misc", "global-a", "misc/global-b"};
  const std::vector<std::string> names = {
      "a.md", "b.markdown", "c.txt", "keep.txt", "notes.txt", "local.md", "top-only.md", "draft-1.md",
      "draft-keep.md", "secret.md", "excluded-1.md", "logo.png", "pic.png", "d.svg", "e.pdf", "f.log",
      "g.tmp", "ok.md", "#weird.md", "trail.md", "README.MD", "x.mdx", ".hidden.md", ".md", "Z.jpeg"};
  // The seed is fixed so that each run builds the same tree and a failure can be repeated.
  std::mt19937 rng(20261215);
  std::vector<fs::path> later;
  for (const auto& f : folders)
    for (const auto& n : names) {
      // Of the four values, 0 leaves the file out, 1 puts it off until after the commit, and 2 and
      // 3 write it now. About half the possible files can thus be tracked and a quarter are
      // untracked.
      unsigned r = rng() % 4;
      if (r == 0) continue;
      fs::path p = f.empty() ? repo / n : repo / f / n;
      if (r == 1)
        later.push_back(p);  // untracked
      else
        write(p);
    }
  // "add -A" passes over ignored files, so none of them becomes tracked. That matters because git
  // goes on listing a tracked file even when a pattern matches it, and the home's rules look at
  // patterns only.
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "first"});
  for (const auto& p : later) write(p);
  // A symbolic link to a folder is a file to both.
  fs::create_directory_symlink(repo / "docs", repo / "misc/link.md");

  // --cached gives the tracked files and --others the untracked ones, the latter less what the
  // standard ignore files exclude. With -z each path ends in a NUL and is not quoted, so a name
  // such as "#weird.md" arrives unchanged.
  auto [rc, out] = run({"git", "-C", repo.string(), "ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  ASSERT_EQ(rc, 0);
  std::set<std::string> expected;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t z = out.find('\0', at);
    std::string p = out.substr(at, z - at);
    at = z + 1;
    // The part after the last slash, or the whole path when it has none: "docs/a/a.md" gives
    // "a.md".
    std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (home_is_listed(name)) expected.insert(p);
  }
  // Guards against an empty comparison: two empty lists would be equal and prove nothing.
  ASSERT_GT(expected.size(), 50u);

  FolderMap map;
  EXPECT_FALSE(walk_home(repo, repo, map));
  auto listed = files_of(map);
  // The set yields its paths in byte order, so this compares the order of files_of as well as its
  // content.
  EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), listed);
  // Folders the rules leave out are not in the model either.
  EXPECT_FALSE(map.count("build"));
  EXPECT_FALSE(map.count("private"));
  // "deep/" in d1/.gitignore has a slash only at its end, so it holds at every depth: d1/deep and
  // d1/sub/deep are both left out. Below, docs/a/b stays, since only files in it are matched.
  EXPECT_FALSE(map.count("d1/deep"));
  EXPECT_TRUE(map.count("d1/sub/deep") == 0);
  EXPECT_FALSE(map.count("global-a"));
  EXPECT_TRUE(map.count("docs/a/b"));
}

namespace {

// Whether the walk leaves `rel` out, as the home's walker decides it: each folder on the way is
// asked first, then the entry itself.
bool walk_ignores(const fs::path& repo, const std::string& rel, bool is_dir) {
  // For "a/b/z" this asks about "a", then "b" under the rules of a, then "z" under the rules of
  // a/b. The first yes ends the search, so a "!" line for something inside an ignored folder
  // cannot bring it back, which is also how git behaves.
  auto rules = home_ignore::Rules::for_folder(repo);
  fs::path at = repo;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = rel.find('/', from);
    std::string name = rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    bool last = slash == std::string::npos;
    // Every name before the last is a folder whatever the caller passed, so patterns ending in "/"
    // apply to it. The caller's is_dir counts for the last name alone.
    if (rules->ignored(name, last ? is_dir : true)) return true;
    if (last) return false;
    at /= name;
    // The folder's path has to be extended before this call, because child takes both the name and
    // the full path of the folder being entered.
    rules = rules->child(name, at, false, false);
    from = slash + 1;
  }
}

// The paths git's check-ignore reports as ignored, among `paths`.
std::set<std::string> git_ignored(const fs::path& repo, const std::vector<std::string>& paths) {
  // The list lies inside .git so that it is not part of the tree under test.
  fs::path in = repo / ".git" / "paths";
  std::string text;
  for (const auto& p : paths) text += p + '\0';
  write(in, text);
  // The shell is there for the input redirection, and exec lets git's own exit code come through.
  // -z applies to the input too, which is why the paths above are joined with NULs.
  auto [rc, out] = run({"sh", "-c", "exec git check-ignore --stdin -z < .git/paths"}, repo);
  // check-ignore exits with 1 when none of the paths is ignored, which is a valid answer here; a
  // fatal error gives another code.
  EXPECT_TRUE(rc == 0 || rc == 1) << "check-ignore failed";
  std::set<std::string> ignored;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t z = out.find('\0', at);
    if (z == std::string::npos) break;
    ignored.insert(out.substr(at, z - at));
    at = z + 1;
  }
  return ignored;
}

// deep_folder("a", 3) gives "a1/a2/a3"; a depth of 0 gives an empty string.
std::string deep_folder(const char* stem, int depth) {
  std::string p;
  for (int i = 1; i <= depth; i++) p += (i > 1 ? "/" : "") + std::string(stem) + std::to_string(i);
  return p;
}

// A tree of short names, a folder 24 deep among them; files and the folders above them.
struct Tree {
  // Files first, then the folders of dirs, without a slash at the end.
  std::vector<std::string> paths;
  // Tells which of the paths are folders, since the path text does not show it.
  std::set<std::string> dirs;
};

Tree make_tree(const fs::path& repo) {
  std::string deep = deep_folder("a", 24);
  // A few names are made of pattern characters, such as "[a]" and "*", so that an escaped pattern
  // has something to match literally. "b/a.md" is a folder with a file's name, for patterns like
  // "*.md/".
  std::vector<std::string> files = {"x.md", "z", "ba", "a/z", "a/x.md", "a/b/c", "a/b/a/z", "ab/z/b", "b/a", "b/ab",
                                    "b/a.md/z", "q/a/b/z", "q/ba/z", "[a]/z", "*/b", deep + "/z", deep + "/y",
                                    deep + "/b/z"};
  Tree t;
  for (const auto& f : files) {
    write(repo / f);
    // Takes the text before each slash: "a/b/c" adds "a" and "a/b". The set drops folders that
    // several files share.
    for (std::size_t s = f.find('/'); s != std::string::npos; s = f.find('/', s + 1)) t.dirs.insert(f.substr(0, s));
    t.paths.push_back(f);
  }
  t.paths.insert(t.paths.end(), t.dirs.begin(), t.dirs.end());
  return t;
}

// Git is asked while git_lines is on disk, and only then is the file replaced by the lines the
// home reads. The two texts differ only where git would take too long, and must then mean the
// same.
void expect_as_git(const fs::path& repo, const Tree& tree, const std::string& lines, const std::string& git_lines) {
  write(repo / ".gitignore", git_lines);
  auto expected = git_ignored(repo, tree.paths);
  write(repo / ".gitignore", lines);
  for (const auto& p : tree.paths) {
    bool is_dir = tree.dirs.count(p) > 0;
    EXPECT_EQ(walk_ignores(repo, p, is_dir), expected.count(p) > 0)
        << "ignore file " << testing::PrintToString(lines) << " path " << p << (is_dir ? "/" : "");
  }
}

std::string stars(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "**/";
  return s;
}

}  // namespace

// Each ignore file against what git's own check-ignore answers for the same tree. Git takes time
// exponential in the number of "**/" itself, so the longest chains are checked against the one
// "**/" they mean.
TEST(HomeIgnore, IgnoreFilesMatchAsGitChecksThem) {
  TempHome t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  Tree tree = make_tree(repo);
  // First the lines the home reads, then the lines for git. An empty second text means that git
  // gets the first one too.
  const std::vector<std::pair<std::string, std::string>> files = {
      {stars(3) + "z\n", ""},
      {stars(6) + "z\n", ""},
      {stars(16) + "z\n", "**/z\n"},
      {stars(40) + "z\n", "**/z\n"},
      {"a/" + stars(5) + "z\n", ""},
      {"a/" + stars(16) + "z\n", "a/**/z\n"},
      {"**/a/**/b/**/z\n", ""},
      {"**/a*/**/*z\n", ""},
      {"a*/**/**/y\n", ""},
      {"*/*/**\n", ""},
      {"a1/**/a2*/**/\n", ""},
      {"**/b/\n!**/a/b/\n", ""},
      {"**/**z\n", ""},
      {"**\\/z\n", ""},
      {"\\**/z\n", ""},
      {"[a]/z\n\\*/b\n", ""},
      {"[[:alpha:]]/*\n", ""},
      {"[!a]/[^b]\n", ""},
      {"q/**/[ab]/z\n", ""},
      {"a/**\n!a/b/**\n", ""},
      {"*.md/\n", ""},
      {"**/*.md\n", ""},
  };
  for (const auto& [lines, git_lines] : files) expect_as_git(repo, tree, lines, git_lines.empty() ? lines : git_lines);
}

// Generated patterns over the same few names and every wildcard, against git.
TEST(HomeIgnore, GeneratedPatternsMatchAsGitChecksThem) {
  TempHome t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  Tree tree = make_tree(repo);
  // "/" stands here twice so that it is drawn twice as often as any other piece, which gives more
  // patterns with folders in them.
  const std::vector<std::string> parts = {"a", "b", "z", "/", "/", "*", "**", "**/", "?", "[ab]", "[!a]", ".md", "\\*"};
  std::mt19937 rng(20261217);
  auto pattern = [&] {
    std::string p;
    int stars = 0;
    for (int n = 1 + rng() % 5; n > 0; n--) {
      const std::string& part = parts[rng() % parts.size()];
      // At most three pieces with a live star go into a pattern, because git's own matching time
      // grows steeply with them. The escaped "\\*" is a plain character and does not count. A
      // piece that is dropped still uses up its turn.
      if (part.find('*') != std::string::npos && part[0] != '\\' && ++stars > 3) continue;
      p += part;
    }
    if (rng() % 5 == 0) p += "/";
    return p;
  };
  for (int i = 0; i < 120; i++) {
    std::string lines = pattern() + "\n";
    // A third of the files get a second line, and about half of those lines are negated, so the
    // last matching line has to win.
    if (rng() % 3 == 0) lines += (rng() % 2 ? "!" : "") + pattern() + "\n";
    expect_as_git(repo, tree, lines, lines);
  }
}

// Many "**/" and a folder 24 deep: the home lists the whole tree, as git does.
TEST(HomeIgnore, AChainOfFolderGlobsListsTheWholeHome) {
  TempHome t;
  fs::path repo = t / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  std::string deep = deep_folder("d", 24);
  // Both names go to the top, to d1/d2 and to the deepest folder, so the pattern is tested at
  // depths 0, 2 and 24.
  for (const char* n : {"z.md", "y.md"}) {
    write(repo / n);
    write(repo / deep / n);
    write(repo / "d1/d2" / n);
  }
  write(repo / ".gitignore", "**/z.md\n");
  auto [rc, out] = run({"git", "-C", repo.string(), "ls-files", "-z", "--others", "--exclude-standard"});
  ASSERT_EQ(rc, 0);
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t z = out.find('\0', at);
    std::string p = out.substr(at, z - at);
    at = z + 1;
    // Git lists the untracked .gitignore itself, which the home does not show.
    if (p != ".gitignore") expected.push_back(p);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 3u);
  write(repo / ".gitignore", stars(16) + "z.md\n");
  FolderMap map;
  EXPECT_FALSE(walk_home(repo, repo, map));
  EXPECT_EQ(files_of(map), expected);
  // Listing the deepest folder directly, with no walk from the top, must still apply the
  // .gitignore 24 folders above it.
  auto listing = list_dir_entries(repo / deep);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing.value().size(), 1u);
  EXPECT_EQ(listing.value()[0].name, "y.md");
}
