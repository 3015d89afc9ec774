/*
 * Exercises the model of a home, from the bare walk up to the registry. Tests of the walk call
 * walk_home on a temporary folder and look at the resulting map, where a key stands for a folder
 * walked to its end. Tests of the registry open homes that are scanned in the background;
 * home_files waits for the first scan, so it is called before a test changes a home's folders or
 * counts versions. Changes reach a test through Events, and a home's shared fields are read under
 * its mutex.
 */
#include <gtest/gtest.h>

#include "home_model.hpp"
#include "home_support.hpp"

using namespace home_test;
using shell::Json;

namespace {

// Creates empty files named f00000, f00001 and so on. The zero padding makes byte order the same
// as number order, so a test can tell which file a walk reaches last.
void touch_many(const fs::path& folder, int count, const std::string& ext) {
  fs::create_directories(folder);
  for (int i = 0; i < count; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.%s", i, ext.c_str());
    std::ofstream(folder / name);
  }
}

// Keeps the order of the rows, so that callers can check the sorting too.
std::vector<std::string> names_of(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

}  // namespace

// Exactly 10000 listed files still count as a complete walk: 5000 in f1 and 5000 in f2/sub. The
// five folders in the map are the root, aaa-other, f1, f2 and f2/sub.
TEST(HomeModel, AWalkStopsAfterTenThousandListedFilesAndKeepsOnlyCompletedFolders) {
  TempHome t;
  fs::path root = t / "notes";
  touch_many(root / "aaa-other", 20000, "pdf");  // walked first; never counted
  touch_many(root / "f1", 5000, "md");
  touch_many(root / "f2/sub", 5000, "md");
  FolderMap map;
  EXPECT_FALSE(walk_home(root, root, map));
  EXPECT_EQ(files_of(map).size(), 10000u);
  EXPECT_EQ(map.size(), 5u);

  // "zz.md" sorts after the "f" files and becomes file 10001. The walk then stops inside f2/sub,
  // so that folder is missing, and so are f2 and the root, which were still open above it. The
  // finished aaa-other and f1 stay.
  std::ofstream(root / "f2/sub/zz.md");
  map.clear();
  EXPECT_TRUE(walk_home(root, root, map));
  EXPECT_TRUE(map.count("aaa-other"));
  EXPECT_TRUE(map.count("f1"));
  EXPECT_EQ(map.at("f1").size(), 5000u);
  EXPECT_FALSE(map.count("f2/sub"));
  EXPECT_FALSE(map.count("f2"));
  EXPECT_FALSE(map.count(""));
}

// With a limit of 4, a/b takes three files and a/c goes over the limit with its second. Neither
// a/c nor a is finished, but the root's entry was there before the walk began and has to survive,
// since the walk started below it.
TEST(HomeModel, AWalkFromAFolderCutsShortOnlyUpToThatFolder) {
  TempHome t;
  fs::path root = t / "notes";
  touch_many(root / "a/b", 3, "md");
  touch_many(root / "a/c", 3, "md");
  FolderMap map{{"", {{"a", true}}}};
  EXPECT_TRUE(walk_home(root, root / "a", map, {}, WalkLimits{4, std::chrono::seconds(2)}));
  EXPECT_TRUE(map.count(""));  // above the start: untouched
  EXPECT_TRUE(map.count("a/b"));
  EXPECT_FALSE(map.count("a/c"));
  EXPECT_FALSE(map.count("a"));
  // Out of time: nothing was walked to its end.
  FolderMap late;
  EXPECT_TRUE(walk_home(root, root, late, {}, WalkLimits{10000, std::chrono::milliseconds(0)}));
  EXPECT_TRUE(late.empty());
  FolderMap outside;
  // A start folder outside the root is not a walk cut short: the answer is false and the map stays
  // empty.
  EXPECT_FALSE(walk_home(root, t / "elsewhere", outside));
  EXPECT_TRUE(outside.empty());
}

TEST(HomeModel, WhatTheWalkShowsAndSkips) {
  TempHome t;
  fs::path root = t / "notes";
  for (const char* f : {"sub/.git/config.md", "node_modules/x.md", "deep/node_modules/y.md", "deep/.git",
                        ".github/a.md", ".vscode/b.md", ".notes.md", ".md", "report.pdf", "README.MD",
                        "photo.JPG", "tree/out.md", ".ignore", "ignored-by-dot-ignore.md"})
    write(root / f);
  // Replaces the empty .ignore from the loop. Only git's own ignore files count, so the name
  // written here is listed all the same.
  write(root / ".ignore", "ignored-by-dot-ignore.md\n");
  write(root / ".gitignore", "tree/\n");  // no repository: has no effect
  fs::create_directories(t / "target");
  write(t / "target/inner.md");
  // Links to folders are not entered. "linked" has no listed ending and does not appear, while
  // "linked.md" is judged by its name, like a file.
  fs::create_directory_symlink(t / "target", root / "linked");
  fs::create_directory_symlink(t / "target", root / "linked.md");
  FolderMap map;
  walk_home(root, root, map);
  EXPECT_EQ(files_of(map), (std::vector<std::string>{".github/a.md", ".notes.md", ".vscode/b.md", "README.MD",
                                                     "ignored-by-dot-ignore.md", "linked.md", "photo.JPG",
                                                     "tree/out.md"}));
  EXPECT_FALSE(map.count("linked"));
  EXPECT_FALSE(map.count("deep/node_modules"));
  EXPECT_TRUE(map.count("deep"));
  // A folder whose only content is skipped keeps an empty entry and is not dropped from the map.
  EXPECT_TRUE(map.at("sub").empty());

  // The same layout inside a repository leaves the ignored folder out.
  fs::create_directories(root / ".git");
  map.clear();
  walk_home(root, root, map);
  EXPECT_FALSE(map.count("tree"));
  // The eight files from before less tree/out.md, since "tree/" in .gitignore now applies.
  EXPECT_EQ(files_of(map).size(), 7u);
}

// A name text cannot carry would come back from the page as another name, maybe a real file's
// (here one named with U+FFFD itself, and one named with the escape's own text): the tree lists
// it as such, its bytes escaped, but no file list, folder walk or page path holds it.
TEST(HomeModel, NamesThatAreNotUtf8AreListedAsSuchAndNeverAsAPath) {
  TempHome t;
  fs::path root = t / "notes";
  for (const char* f : {"caf\xE9.md", "caf\xEF\xBF\xBD.md", "caf\\xE9.md", "dir\xFF/in.md", "back\\slash.md"})
    write(root / f);
  FolderMap map;
  walk_home(root, root, map);
  EXPECT_EQ(files_of(map), (std::vector<std::string>{"back\\slash.md", "caf\\xE9.md", "caf\xEF\xBF\xBD.md"}));
  // Only the root has an entry: the folder whose name is not UTF-8 is not entered, so its in.md
  // appears nowhere.
  EXPECT_EQ(map.size(), 1u);
  auto listed = list_dir_entries(root);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name + (e.not_utf8 ? " (not UTF-8)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"back\\slash.md", "caf\\xE9.md", "caf\\xE9.md (not UTF-8)",
                                             "caf\xEF\xBF\xBD.md", "dir\\xFF (not UTF-8)"}));

  HomeRegistry reg([](const HomeChanged&) {});
  std::string r = root.string();
  EXPECT_EQ(home_files(reg, r)["files"].size(), 3u);
  auto rows = home_list_dir(reg, r, r);
  ASSERT_TRUE(rows.ok());
  std::map<std::string, shell::Json> by_name;
  // Two rows show the same name, the real "caf\\xE9.md" and the escaped one. The "!" added to the
  // key of a row that has not_utf8 keeps them apart.
  for (const auto& row : *rows) by_name[row["name"].get<std::string>() + (row.contains("not_utf8") ? "!" : "")] = row;
  EXPECT_EQ(by_name.at("caf\\xE9.md")["path"], r + "/caf\\xE9.md");
  // The NUL at the end makes this path differ from the real file's, and no file on disk can have
  // it. check_in_home also refuses a path that holds a NUL.
  EXPECT_EQ(by_name.at("caf\\xE9.md!")["path"], r + "/caf\\xE9.md" + std::string(1, '\0'));
  EXPECT_EQ(by_name.at("dir\\xFF!")["is_dir"], true);
  EXPECT_EQ(by_name.at("back\\slash.md")["path"], r + "/back\\slash.md");
}

// Capitals come before small letters, and folders stand among the files: "Archive", "C.md", then
// "a". "a.b.md" comes before "a.md" because b is less than m. home_list_dir has another order,
// with folders first.
TEST(HomeModel, ListingsFollowTheWalkersByteOrder) {
  TempHome t;
  fs::path root = t / "notes";
  for (const char* f : {"b.md", "C.md", "a.md", "notes/x.md", "Archive/y.md", "a/b.md", "a.b.md"}) write(root / f);
  FolderMap map;
  walk_home(root, root, map);
  std::vector<std::string> names;
  for (const auto& e : map.at("")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Archive", "C.md", "a", "a.b.md", "a.md", "b.md", "notes"}));
}

// After four homes the order is h4, h3, h2, h1. Opening h2 again moves it to the front, and h5
// then pushes out h1, the one unused for longest.
TEST(HomeModel, TheRegistryKeepsTheFourMostRecentHomes) {
  TempHome t;
  HomeRegistry reg({});
  for (const char* n : {"h1", "h2", "h3", "h4"}) reg.open_home((t / n).string());
  auto h2 = reg.open_home((t / "h2/").string());  // the same home, moved to the front
  EXPECT_EQ(reg.roots().size(), 4u);
  EXPECT_EQ(reg.roots().front(), (t / "h2").string());
  reg.open_home((t / "h5").string());
  EXPECT_EQ(reg.roots(), (std::vector<std::string>{(t / "h5").string(), (t / "h2").string(), (t / "h4").string(),
                                                  (t / "h3").string()}));
  // A home that is still kept comes back as the same object, so its holders go on sharing one
  // state.
  EXPECT_EQ(reg.open_home((t / "h2").string()), h2);
  EXPECT_NE(reg.open_home((t / "H2").string()), h2);  // case matters
  auto slash = reg.open_home("/");
  EXPECT_EQ(slash->root, "/");
  // The walk of "/" runs on a thread of its own: the test ends only after it did, not while it reads the disk.
  std::unique_lock lock(slash->mu);
  // The predicate also covers a scan that finished before this wait began, for which no further
  // signal would come.
  slash->scanned_signal.wait_for(lock, std::chrono::seconds(30), [&] { return slash->scanned; });
}

TEST(HomeModel, AFolderIsInTheHomeOnlyByARealPathInsideIt) {
  TempHome t;
  fs::path root = t / "Notes";
  fs::create_directories(root / "a/b");
  fs::create_directories(t / "NotesOld/a");
  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "outside", root / "out");
  fs::create_directory_symlink(root / "a", root / "alias");
  HomeRegistry reg({});
  auto home = reg.open_home(root.string());
  const std::string r = root.string();
  struct Row {
    std::string dir;
    std::optional<std::string> rel;  // nullopt: NOT_IN_HOME
  };
  // Slashes at the end are dropped and a folder that does not exist is accepted. "alias" leads to
  // a place inside the home and keeps its own name, but "out" leads outside and is refused, even
  // for a missing folder below it. "." and a doubled slash are refused although they would lead
  // inside. "NotesOld" only shares its first letters with the root. The length 4 in the last row
  // keeps the NUL in the string.
  const Row rows[] = {
      {r, ""},
      {r + "/", ""},
      {r + "///", ""},
      {r + "/a", "a"},
      {r + "/a/b/", "a/b"},
      {r + "/missing/deeper", "missing/deeper"},
      {r + "/alias", "alias"},
      {r + "/..", std::nullopt},
      {r + "/../..", std::nullopt},
      {r + "/a/../../outside", std::nullopt},
      {r + "/./a", std::nullopt},
      {r + "//a", std::nullopt},
      {r + "/out", std::nullopt},
      {r + "/out/missing", std::nullopt},
      {(t / "NotesOld/a").string(), std::nullopt},
      {(t / "notes/a").string(), std::nullopt},
      {r + std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = check_in_home(row.dir, *home);
    if (row.rel) {
      ASSERT_TRUE(got.ok()) << row.dir << ": " << got.error().debug();
      EXPECT_EQ(*got, *row.rel) << row.dir;
    } else {
      ASSERT_FALSE(got.ok()) << row.dir << " -> " << *got;
      EXPECT_EQ(got.error().code, "NOT_IN_HOME");
      EXPECT_EQ(got.error().params.at("root"), r);
    }
  }
  // The reported path has lost its slash at the end, but ".." stays as it was given and is not
  // resolved.
  auto err = check_in_home(r + "/../x/", *home);
  EXPECT_EQ(into_invoke_error(err.error()).dump(),
            Json({{"code", "NOT_IN_HOME"}, {"params", {{"path", r + "/../x"}, {"root", r}}}}).dump());
}

TEST(HomeModel, ListDirSortsFoldersFirstAndNamesEntriesByTheHomesRoot) {
  TempHome t;
  fs::path root = t / "notes";
  for (const char* f : {"b.md", "C.md", "a.md", "notes/x.md", "Archive/y.md", "skip.pdf"}) write(root / f);
  HomeRegistry reg({});
  const std::string r = root.string();
  // Both arguments end in a slash, yet the paths in the rows are built on the root without it, so
  // there is no doubled slash.
  auto got = home_list_dir(reg, r + "/", r + "/");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names_of(*got), (std::vector<std::string>{"Archive", "notes", "C.md", "a.md", "b.md"}));
  EXPECT_EQ((*got)[0].dump(), Json({{"name", "Archive"}, {"path", r + "/Archive"}, {"is_dir", true}}).dump());
  auto sub = home_list_dir(reg, r, r + "/notes");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ((*sub)[0]["path"], r + "/notes/x.md");

  // A file passes the check for being inside the home and fails only when it is listed, so the
  // code differs from NOT_IN_HOME. The path in the error is the caller's text, slash included.
  auto file = home_list_dir(reg, r, r + "/a.md/");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(into_invoke_error(file.error()).dump(),
            Json({{"code", "LIST_DIR_FAILED"}, {"params", {{"detail", "not a directory"}, {"path", r + "/a.md/"}}}})
                .dump());
  EXPECT_EQ(home_list_dir(reg, r, r + "/gone").error().code, "LIST_DIR_FAILED");
  // This path leads back to the home itself and is refused all the same because of the "..".
  EXPECT_EQ(home_list_dir(reg, r, r + "/../notes").error().code, "NOT_IN_HOME");
}

// Whole paths are compared by bytes: "a.md" comes before "a/b.md" because "." is less than "/".
TEST(HomeModel, HomeFilesWaitsForTheFirstScanAndSortsPaths) {
  TempHome t;
  fs::path root = t / "notes";
  for (const char* f : {"a/b.md", "a.md", "z/y/x.txt", "pic.png", "doc.pdf"}) write(root / f);
  Events events;
  HomeRegistry reg(events.callback());
  Json files = home_files(reg, root.string());
  EXPECT_EQ(files.dump(), R"({"files":["a.md","a/b.md","pic.png","z/y/x.txt"],"truncated":false,"version":1})");
  EXPECT_FALSE(events.next(std::chrono::milliseconds(200)));  // the first scan sends nothing

  // A root that does not exist gives an empty first scan with version 1, not an error.
  EXPECT_EQ(home_files(reg, (t / "missing").string()).dump(), R"({"files":[],"truncated":false,"version":1})");
}

TEST(HomeModel, ARescanSendsAllWithTheRootAndARefreshOfAnUnknownFolderSendsNothing) {
  TempHome t;
  fs::path root = t / "notes";
  write(root / "a.md");
  Events events;
  HomeRegistry reg(events.callback());
  const std::string r = root.string();
  home_files(reg, r);
  // Without a folder the whole home is scanned again. That raises the version to 2 and sends an
  // event even though nothing changed.
  auto done = home_refresh(reg, r, std::nullopt);
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->is_null());
  auto ev = events.next(std::chrono::milliseconds(0));  // sent before the answer
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json().dump(), Json({{"root", r}, {"version", 2}, {"dirs", {r}}, {"all", true}}).dump());

  // This succeeds without an event and without a new version. The checks at the end prove it: the
  // next event is the one for b.md, and its version is 3.
  ASSERT_TRUE(home_refresh(reg, r, r + "/never/walked").ok());
  EXPECT_EQ(home_refresh(reg, r, t.path().string()).error().code, "NOT_IN_HOME");
  // An explicit refresh of a changed folder reports it, never with `all`.
  write(root / "b.md");
  ASSERT_TRUE(home_refresh(reg, r, r).ok());
  ev = events.next(std::chrono::milliseconds(0));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json().dump(), Json({{"root", r}, {"version", 3}, {"dirs", {r}}, {"all", false}}).dump());
}

TEST(HomeModel, AFolderListedFromDiskIsKeptOnceTheHomeIsScanned) {
  TempHome t;
  fs::path root = t / "notes";
  write(root / "a/x.md");
  HomeRegistry reg({});
  const std::string r = root.string();
  auto home = reg.open_home(r);
  // Waits for the first scan, which could otherwise put the folder back after it is erased below.
  home_files(reg, r);
  {
    // The lock is held for this block only, so that it is free again before home_list_dir works on
    // the same home.
    std::lock_guard lock(home->mu);
    home->folders.erase("a");  // as if a truncated scan never reached it
  }
  // Written after the scan, so its presence in the answer shows that the folder was read from
  // disk.
  write(root / "a/y.md");
  auto got = home_list_dir(reg, r, r + "/a");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names_of(*got), (std::vector<std::string>{"x.md", "y.md"}));
  std::lock_guard lock(home->mu);
  EXPECT_EQ(home->folders.at("a").size(), 2u);
}
