// Every row's argument keys, as the page sends them, checked through a real quillory-invoke: each
// required key in turn is left out (then given a value of the wrong type) with the keys before
// it present, and the answer must name exactly that key. No request is complete, so no body runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_support.hpp"
#include "lib_commands.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// The type a key's reader expects; it selects the accepted value in good() and the refused one in
// bad().
enum class Kind { Str, Bool, U16, U32, U64, StrList, U8List, Any, Homes, Messages, Reason, Then, Setup };

struct Key {
  const char* name;
  Kind kind;
  // An optional key gets no missing-key request, since leaving it out is no error; it is still
  // sent with a wrong type.
  bool optional = false;
};

struct Row {
  const char* cmd;
  std::vector<Key> keys;
};

// The keys of every command that takes any, in row order.
const std::vector<Row> kRows = {
    {"quit_confirmed", {{"then", Kind::Then}}},
    {"perf_log", {{"line", Kind::Str}}},
    {"page_error", {{"line", Kind::Str}}},
    {"is_dir", {{"path", Kind::Str}}},
    {"paths_exist", {{"paths", Kind::StrList}}},
    {"patch_settings", {{"patch", Kind::Any}}},
    {"resolve_language", {{"pref", Kind::Str, true}}},
    {"read_file", {{"path", Kind::Str}}},
    {"write_file", {{"path", Kind::Str}, {"content", Kind::Str}}},
    {"write_attachment", {{"docPath", Kind::Str}, {"bytes", Kind::U8List}, {"hint", Kind::Str, true}}},
    {"create_note", {{"path", Kind::Str}, {"like", Kind::Str, true}}},
    {"create_folder", {{"path", Kind::Str}}},
    {"trash_path", {{"path", Kind::Str}}},
    {"rename_path", {{"path", Kind::Str}, {"newName", Kind::Str}}},
    {"git_root_of", {{"path", Kind::Str}}},
    {"open_image", {{"path", Kind::Str}}},
    {"watch_file", {{"path", Kind::Str}}},
    {"unwatch_file", {{"path", Kind::Str}}},
    {"open_external", {{"url", Kind::Str}}},
    {"reveal_in_file_manager", {{"path", Kind::Str}}},
    {"spell_check_paragraphs", {{"doc", Kind::U32}, {"paragraphs", Kind::StrList}}},
    {"spell_suggestions", {{"doc", Kind::U32}, {"paragraph", Kind::Str}, {"from", Kind::U64}, {"to", Kind::U64}}},
    {"spell_close_document", {{"doc", Kind::U32}}},
    {"home_files", {{"root", Kind::Str}}},
    {"home_list_dir", {{"root", Kind::Str}, {"dir", Kind::Str}}},
    {"home_refresh", {{"root", Kind::Str}, {"dir", Kind::Str, true}}},
    {"sync_tray_state", {{"homes", Kind::Homes}}},
    {"terminal_open",
     {{"home", Kind::Str},
      {"profile", Kind::Str},
      {"resume", Kind::Bool},
      {"setup", Kind::Setup, true},
      {"name", Kind::Str, true},
      {"cols", Kind::U16, true},
      {"rows", Kind::U16, true}}},
    {"terminal_attach", {{"id", Kind::U64}}},
    {"terminal_write", {{"id", Kind::U64}, {"data", Kind::Str}}},
    {"terminal_close", {{"id", Kind::U64}, {"reason", Kind::Reason}}},
    {"terminal_resize", {{"id", Kind::U64}, {"cols", Kind::U16}, {"rows", Kind::U16}}},
    {"session_attention_seen", {{"terminal", Kind::U64}}},
    {"sidebar_send", {{"terminal", Kind::U64}, {"messages", Kind::Messages}}},
    {"bridge_response", {{"token", Kind::U64}, {"data", Kind::Any}}},
    {"report_workspace_state", {{"folder", Kind::Str, true}, {"tabs", Kind::StrList}, {"active", Kind::Str, true}}},
    {"reveal_complete", {{"revealId", Kind::U64}, {"found", Kind::Bool}}},
    {"session_complete", {{"waitId", Kind::U64}, {"outcome", Kind::Str}}},
};

Json good(Kind k) {
  // Each value only has to pass its reader, so that checking moves on to the next key. An empty
  // array does for every list kind, whatever its elements should be.
  switch (k) {
    case Kind::Str: return "/nonexistent/quillory-keys";
    case Kind::Bool: return false;
    case Kind::U16:
    case Kind::U32:
    case Kind::U64: return 1;
    case Kind::StrList:
    case Kind::U8List:
    case Kind::Homes:
    case Kind::Messages: return Json::array();
    case Kind::Any: return nullptr;
    case Kind::Reason: return "userClose";
    case Kind::Then: return "exit";
    case Kind::Setup: return "install";
  }
  return nullptr;
}

// A value no reader of the kind accepts (none for "any").
std::optional<Json> bad(Kind k) {
  // Strings, lists and booleans are given an object. The integer kinds get the string "1", a wrong
  // type even though it looks like a number; Reason, Then and Setup get the same string, which has
  // the right type but is none of their words.
  switch (k) {
    case Kind::Any: return std::nullopt;
    case Kind::Str:
    case Kind::StrList:
    case Kind::U8List:
    case Kind::Homes:
    case Kind::Messages:
    case Kind::Bool: return Json::object();
    default: return Json("1");
  }
}

}  // namespace

TEST(InvokeKeys, EveryRowNamesItsFirstMissingOrIllTypedKey) {
  // Stops at a row whose command does not exist, before its requests could come back with an
  // unrelated error.
  for (const auto& r : kRows) ASSERT_NE(find_command(r.cmd), nullptr) << r.cmd;

  struct Expect {
    std::string cmd, key;
    bool missing;
  };
  std::vector<Expect> expects;
  std::string input;
  // Pushes the expectation first and then uses the new size as the id, so expects[0] goes out as
  // id 1 and the check below looks up i + 1. The arguments are taken by value, so later changes to
  // the caller's object do not reach a request already built.
  auto add = [&](const std::string& cmd, Json args, std::string key, bool missing) {
    expects.push_back({cmd, std::move(key), missing});
    input += Json({{"id", expects.size()}, {"cmd", cmd}, {"args", std::move(args)}}).dump() + "\n";
  };
  for (const auto& r : kRows) {
    // Holds accepted values for the keys already passed. For write_attachment this gives five
    // requests: docPath missing, docPath ill-typed, bytes missing, bytes ill-typed, and hint
    // ill-typed only, because it is optional.
    Json before = Json::object();
    for (const auto& k : r.keys) {
      if (!k.optional) add(r.cmd, before, k.name, true);
      if (auto b = bad(k.kind)) {
        Json args = before;
        args[k.name] = *b;
        add(r.cmd, args, k.name, false);
      }
      // Added after both requests for this key, and for optional keys too, so that the next key is
      // the first one at fault.
      before[k.name] = good(k.kind);
    }
  }

  // The process id keeps test processes running at the same time out of each other's folder; the
  // removal below clears what an earlier process with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("quillory-keys-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto child = dispatch_test::run_invoke(root, input);
  fs::remove_all(root);
  // A crash or a non-zero exit is reported here, rather than as a row of missing answers further
  // down.
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;

  // Keyed by id, so the check does not depend on the order in which answers are written.
  std::map<std::size_t, Json> answers;
  std::istringstream lines(child.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '{') continue;
    Json j = Json::parse(line);
    // Events and answers with a null id have no unsigned id and are passed over.
    if (j.contains("id") && j["id"].is_number_unsigned()) answers[j["id"].get<std::size_t>()] = j;
  }
  for (std::size_t i = 0; i < expects.size(); ++i) {
    const auto& e = expects[i];
    ASSERT_TRUE(answers.count(i + 1)) << e.cmd << " " << e.key << ": no answer";
    std::string prefix = "invalid args `" + e.key + "` for command `" + e.cmd + "`: ";
    // A missing key has one fixed text, compared whole. For a wrong type only the part up to the
    // colon is fixed, since what follows depends on the reader.
    std::string want = e.missing ? prefix + "command " + e.cmd + " missing required key " + e.key : prefix;
    // An answer without "err" gives null here, and the assertion below then prints the whole
    // answer.
    Json err = answers[i + 1].value("err", Json());
    ASSERT_TRUE(err.is_string()) << e.cmd << " " << e.key << ": " << answers[i + 1].dump();
    if (e.missing) {
      EXPECT_EQ(err.get<std::string>(), want);
    } else {
      // With a start position of 0, rfind can match only at the very beginning, so this is a
      // prefix test.
      EXPECT_EQ(err.get<std::string>().rfind(want, 0), 0u) << err;
    }
  }
}
