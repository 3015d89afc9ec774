// The document commands through the headless program, by name and argument keys as the page
// sends them, answered as the page receives them.
#include <gtest/gtest.h>

#include "invoke_process.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;

// One process serves the whole chain, and each step works on the file the step before it left
// behind, so the order of the calls matters.
TEST(DocsInvoke, ANoteFromCreationToRenameAndItsPicture) {
  TempFolder tmp;
  // Answers are compared with paths as exact text, so the root is resolved first; a temporary
  // folder reached through a symlink could otherwise be spelled in two ways.
  fs::path root = fs::canonical(tmp.path());
  fs::path docs = root / "docs";
  invoke_test::InvokeProcess p(root);
  // An answer without "ok" becomes a string that starts with "error: ", so a failed call shows its
  // whole answer in the mismatch instead of a bare null that could pass for success.
  auto ok = [](const Json& answer) { return answer.contains("ok") ? answer["ok"] : Json("error: " + answer.dump()); };

  EXPECT_EQ(ok(p.call("create_folder", {{"path", docs.string()}})), Json());
  EXPECT_EQ(ok(p.call("create_note", {{"path", (docs / "n.md").string()}})), Json());
  EXPECT_EQ(ok(p.call("write_file", {{"path", (docs / "n.md").string()}, {"content", "# Hi\n"}})), Json());
  EXPECT_EQ(ok(p.call("read_file", {{"path", (docs / "n.md").string()}})).dump(),
            Json({{"path", (docs / "n.md").string()}, {"content", "# Hi\n"}}).dump());
  EXPECT_EQ(ok(p.call("rename_path", {{"path", (docs / "n.md").string()}, {"newName", "m.md"}})),
            Json((docs / "m.md").string()));
  // Nothing here made a repository, and that is a normal answer: the root is null beside the path
  // that was asked about, not an error.
  EXPECT_EQ(ok(p.call("git_root_of", {{"path", (docs / "m.md").string()}})).dump(),
            Json({{"path", (docs / "m.md").string()}, {"root", nullptr}}).dump());

  // 137, 80, 78, 71 are 0x89 and "PNG". The answer is a link relative to the note's folder, which
  // is why it is joined to docs below.
  auto link = ok(p.call("write_attachment", {{"docPath", (docs / "m.md").string()},
                                             {"bytes", {137, 80, 78, 71}},
                                             {"hint", "image/png"}}));
  ASSERT_TRUE(link.is_string()) << link;
  EXPECT_EQ(read_text(docs / link.get<std::string>()), "\x89PNG");
  EXPECT_EQ(ok(p.call("open_image", {{"path", (docs / link.get<std::string>()).string()}})).dump(),
            Json({{"path", (docs / link.get<std::string>()).string()}}).dump());

  // Errors reach the page as CmdError records.
  EXPECT_EQ(p.call("create_note", {{"path", (docs / "m.md").string()}})["err"].dump(),
            Json({{"code", "CREATE_FAILED"},
                  {"params", {{"detail", "File exists (os error 17)"}, {"path", (docs / "m.md").string()}}}})
                .dump());
  // A new name must be a single path component; the slash is refused, and the record carries the
  // name, not the path.
  EXPECT_EQ(p.call("rename_path", {{"path", (docs / "m.md").string()}, {"newName", "a/b"}})["err"].dump(),
            R"({"code":"INVALID_NAME","params":{"name":"a/b"}})");
  EXPECT_EQ(p.finish(), 0);
}

TEST(DocsInvoke, TheWelcomeNoteIsSeededOnceAndTheDailyNoteLivesInTheDefaultHome) {
  TempFolder tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path quillory = root / "home" / "Quillory";
  {
    // The inner block ends this process before the second one starts on the same root.
    invoke_test::InvokeProcess p(root);
    EXPECT_EQ(p.call("default_home_dir")["ok"], Json(quillory.string()));
    auto first = p.call("welcome_startup")["ok"];
    ASSERT_TRUE(first.is_object()) << first;
    EXPECT_EQ(first["path"], (quillory / "Welcome.md").string());
    EXPECT_TRUE(fs::is_regular_file(quillory / "attachments" / "window.png"));
    // Ids count the calls of one process from 1, so this third call carries 3.
    EXPECT_EQ(p.call("mark_welcome_seeded").dump(), R"({"id":3,"ok":null})");
    auto changed = p.take_events("ql:settings-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["welcome_seed_rev"], 2);
    EXPECT_EQ(p.call("welcome_startup").dump(), R"({"id":4,"ok":null})");
    // On request it comes back, even after it was deleted.
    fs::remove(quillory / "Welcome.md");
    EXPECT_EQ(p.call("open_welcome_note")["ok"]["path"], (quillory / "Welcome.md").string());
    auto daily = p.call("open_scratch_note")["ok"];
    ASSERT_TRUE(daily.is_object()) << daily;
    // Only the folder is pinned, not the file's name.
    EXPECT_EQ(fs::path(daily["path"].get<std::string>()).parent_path(), quillory);
    EXPECT_EQ(daily["content"], "");
    EXPECT_EQ(p.finish(), 0);
  }
  // The next start-up finds the revision in the settings file.
  invoke_test::InvokeProcess again(root);
  EXPECT_EQ(again.call("welcome_startup").dump(), R"({"id":1,"ok":null})");
}
