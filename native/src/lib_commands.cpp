// The command table: one row per command, with its thread and its wrapper, and the dispatcher.
//
// Wiring a body into its row:
//   1. Find the row below (rows follow the command tables: start-up, dispatch, settings,
//      documents, editor, homes, tray, agents, updates).
//   2. Its wrapper already reads the keys in row order into locals. Add the injected handles the
//      body needs (`c.app()`, `c.window()`, `c.state<HomeRegistry>("registry")`) where the body
//      declares them, then replace `c.not_built();` with `c.answer(module::body(...));`.
//      `answer` takes a Result<T>, a Status, a shell::Json or any T with `to_json(Json&, const T&)`;
//      a body with no result of its own answers `c.answer(Unit{})` (null).
//   3. Remove the name from NOT_BUILT (the one list of placeholders) and include your header.
//   Read keys into locals, one statement each: argument order inside a call is unspecified, and
//   the first bad key in row order must be the one reported.
#include "lib_commands.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "agent_profiles.hpp"
#include "async_tasks.hpp"
#include "attention.hpp"
#include "external_open.hpp"
#include "feedback.hpp"
#include "home_model.hpp"
#include "launch.hpp"
#include "lifecycle.hpp"
#include "settings.hpp"
#include "shell/logger.hpp"
#include "attachments.hpp"
#include "fs_commands.hpp"
#include "kept.hpp"
#include "notes.hpp"
#include "plain_commands.hpp"
#include "tray.hpp"
#include "update_sources.hpp"
#include "visual_env.hpp"
#include "watch.hpp"

using shell::Json;

namespace {

// Bodies that other modules build and have not wired yet.
const std::vector<std::string_view> NOT_BUILT = {
};

std::size_t read_then(const Json& v) { return reader::variant(v, {"exit", "restart", "updateRelaunch"}); }
std::size_t read_setup_step(const Json& v) { return reader::variant(v, {"install", "enable"}); }

Json empty_list() { return Json::array(); }

CmdError terminal_unavailable() { return CmdError("TERMINAL_UNAVAILABLE"); }

// A relaunch is not answered: the process is replaced. Only when the new process cannot be
// started does the request learn it, and the program keeps running.
QuitFailure relaunch_failed(Call& c) {
  return [reply = c.reply()](const std::string& error) {
    reply->reject(into_invoke_error(CmdError("RELAUNCH_FAILED").with_param("detail", error)));
  };
}

// Built at first use: the lane's list is derived from it while the program's globals are made.
// clang-format off
const std::vector<CommandRow>& table() {
  static const std::vector<CommandRow> table = {
    // Start-up, lifecycle and launch.
    {"app_quit", Thread::Lane, [](Call& c) {
       quit_app(c.app(), Then::Exit);
       c.answer(Unit{});
     }},
    {"relaunch", Thread::Lane, [](Call& c) { quit_app(c.app(), Then::Restart, relaunch_failed(c)); }},
    {"relaunch_for_update", Thread::Lane, [](Call& c) {
       quit_app(c.app(), Then::UpdateRelaunch, relaunch_failed(c));
     }},
    {"quit_confirmed", Thread::Lane, [](Call& c) {
       auto then = static_cast<Then>(c.value("then", read_then));
       exit_or_restart(c.app(), then, relaunch_failed(c));
       if (then == Then::Exit) c.answer(Unit{});
     }},
    {"take_pending_open", Thread::Main, [](Call& c) {
       auto pending = c.state<PendingOpen>("pending");
       Json list = Json::array();
       for (const auto& r : take_pending_open(*pending)) list.push_back(r);
       c.answer(std::move(list));
     }},
    {"perf_log", Thread::Main, [](Call& c) {
       auto line = c.str("line");
       perf_log(line);
       c.answer(Unit{});
     }},
    {"page_error", Thread::Main, [](Call& c) {
       auto line = c.str("line");
       page_error(line);
       c.answer(Unit{});
     }},
    {"startup_kind", Thread::Main, [](Call& c) { c.answer(Json(startup_kind())); }},
    {"startup_elapsed_ms", Thread::Main, [](Call& c) { c.answer(Json(startup_elapsed_ms())); }},

    // Command dispatch.
    {"is_dir", Thread::Pool, [](Call& c) {
       auto path = c.str("path");
       c.answer(Json(is_dir(path)));
     }},
    {"paths_exist", Thread::Pool, [](Call& c) {
       auto paths = c.str_list("paths");
       c.answer(Json(paths_exist(paths)));
     }},

    // Settings and languages.
    {"get_settings", Thread::Main, [](Call& c) {
       auto state = c.state<SettingsState>("state");
       c.answer(get_settings(*state));
     }},
    {"patch_settings", Thread::Lane, [](Call& c) {
       auto patch = c.any("patch");
       auto state = c.state<SettingsState>("state");
       c.answer(patch_settings(c.app(), *state, patch));
     }},
    {"get_language", Thread::Main, [](Call& c) {
       auto lang = c.state<LangState>("lang");
       c.answer(Json(get_language(*lang)));
     }},
    {"desktop_features", Thread::Main, [](Call& c) { c.answer(shell::desktop_features_json(c.app().desktop_features())); }},
    {"resolve_language", Thread::Main, [](Call& c) {
       auto pref = c.opt_str("pref");
       c.answer(Json(resolve_language(pref)));
     }},

    // Documents, files and watching.
    {"read_file", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       c.answer(read_file(c.app(), path));
     }},
    {"write_file", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto content = c.str("content");
       // A copy of the document `like`: never readable by more than the document is now.
       auto like = c.opt_str("like");
       auto watch = c.state<WatchState>("watch");
       mode_t mask = like && !has_nul(*like) ? no_wider_than(resolve_symlinks(*like), 0600) : 07777;
       c.answer(write_file(path, content, *watch, mask));
     }},
    {"write_attachment", Thread::Lane, [](Call& c) {
       auto doc_path = c.str("docPath");
       auto bytes = c.u8_list("bytes");
       auto hint = c.opt_str("hint");
       auto watch = c.state<WatchState>("watch");
       c.answer(write_attachment(c.app(), *watch, doc_path, bytes, hint));
     }},
    {"create_note", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto like = c.opt_str("like");
       c.answer(create_note(path, like));
     }},
    // Text the window could not write before the program ended, for the next start.
    {"keep_unsaved", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto content = c.opt_str("content");
       auto copy = c.opt_str("copy");
       auto conflict = c.opt_boolean("conflict").value_or(false);
       c.answer(keep_unsaved(kept_dir(), path, content, copy, conflict));
     }},
    {"kept_texts", Thread::Lane, [](Call& c) { c.answer(Json(kept_texts(kept_dir()))); }},
    {"restore_kept", Thread::Lane, [](Call& c) {
       auto id = c.str("id");
       auto to = c.str("to");
       c.answer(restore_kept(kept_dir(), id, to));
     }},
    {"drop_kept", Thread::Lane, [](Call& c) {
       auto id = c.str("id");
       c.answer(drop_kept(kept_dir(), id));
     }},
    {"create_folder", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       c.answer(create_folder(path));
     }},
    {"trash_path", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       c.answer(trash_path(c.app(), path));
     }},
    {"rename_path", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto new_name = c.str("newName");
       c.answer(rename_path(path, new_name));
     }},
    {"git_root_of", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       // Another name of a watched document (a link to it, a hard link) is that document.
       auto watch = c.state<WatchState>("watch");
       if (auto same = watched_same_file(*watch, path)) path = *same;
       c.answer(git_root_of(path));
     }},
    {"open_image", Thread::Pool, [](Call& c) {
       auto path = c.str("path");
       c.answer(open_image(c.app(), path));
     }},
    {"watch_file", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto state = c.state<WatchState>("state");
       Status watched = watch_file(*state, path);
       // The window watches the document it shows: the desktop lists it among the recent files.
       if (watched.ok()) c.app().add_recent_file(path);
       c.answer(std::move(watched));
     }},
    {"unwatch_file", Thread::Lane, [](Call& c) {
       auto path = c.str("path");
       auto state = c.state<WatchState>("state");
       unwatch_file(*state, path);
       c.answer(Unit{});
     }},
    {"default_home_dir", Thread::Lane, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       c.answer(default_home_dir(c.app(), settings->snapshot().scratch_dir.value_or("")));
     }},
    {"open_scratch_note", Thread::Lane, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       auto watch = c.state<WatchState>("watch");
       c.answer(open_scratch_note(c.app(), settings->snapshot().scratch_dir.value_or(""), *watch));
     }},
    {"open_welcome_note", Thread::Lane, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       auto watch = c.state<WatchState>("watch");
       c.answer(open_welcome_note(c.app(), settings->snapshot().scratch_dir.value_or(""), *watch));
     }},
    {"welcome_startup", Thread::Lane, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       auto watch = c.state<WatchState>("watch");
       Settings now = settings->snapshot();
       auto note = welcome_startup(c.app(), now.welcome_seed_rev, now.scratch_dir.value_or(""), *watch);
       if (!note.ok()) return c.fail(std::move(note.error()));
       c.answer(note->has_value() ? Json(**note) : Json());
     }},
    {"mark_welcome_seeded", Thread::Lane, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       c.answer(mark_welcome_seeded(c.app(), *settings));
     }},

    // Editor, links and spelling.
    {"open_external", Thread::Pool, [](Call& c) {
       auto url = c.str("url");
       c.answer(open_external(c.app(), url));
     }},
    // Answered from a worker: the event loop never waits on the file manager's bus.
    {"reveal_in_file_manager", Thread::Main, [](Call& c) {
       auto path = c.str("path");
       async_tasks::spawn([c, path]() mutable {
         guard_command(c.command(), c.reply(), "quillory_lib", "command {} panicked",
                       [&] { c.answer(reveal_in_file_manager(c.app(), path)); });
       });
     }},
    // This build has no spell checker: no misses, no suggestions.
    {"spell_check_paragraphs", Thread::Pool, [](Call& c) {
       auto doc = c.u32("doc");
       auto paragraphs = c.str_list("paragraphs");
       (void)doc;
       c.answer(Json(std::vector<Json>(paragraphs.size(), Json::array())));
     }},
    {"spell_suggestions", Thread::Pool, [](Call& c) {
       auto doc = c.u32("doc");
       auto paragraph = c.str("paragraph");
       auto from = c.u64("from");
       auto to = c.u64("to");
       (void)doc, (void)paragraph, (void)from, (void)to;
       c.answer(empty_list());
     }},
    {"spell_close_document", Thread::Pool, [](Call& c) {
       auto doc = c.u32("doc");
       (void)doc;
       c.answer(Unit{});
     }},

    // Homes and the file tree.
    {"home_files", Thread::Pool, [](Call& c) {
       auto root = c.str("root");
       auto registry = c.state<HomeRegistry>("registry");
       c.answer(home_files(*registry, root));
     }},
    {"home_list_dir", Thread::Pool, [](Call& c) {
       auto root = c.str("root");
       auto dir = c.str("dir");
       auto registry = c.state<HomeRegistry>("registry");
       c.answer(home_list_dir(*registry, root, dir));
     }},
    {"home_refresh", Thread::Pool, [](Call& c) {
       auto root = c.str("root");
       auto dir = c.opt_str("dir");
       auto registry = c.state<HomeRegistry>("registry");
       c.answer(home_refresh(*registry, root, dir));
     }},

    // Tray.
    {"sync_tray_state", Thread::Main, [](Call& c) {
       auto homes = c.value("homes", [](const Json& v) { return reader::list(v, read_tray_home); });
       auto tray = c.state<TrayState>("tray");
       sync_tray_state(c.app(), *tray, std::move(homes));
       c.answer(Unit{});
     }},
    {"take_pending_actions", Thread::Main, [](Call& c) {
       auto pending = c.state<PendingActions>("pending");
       Json list = Json::array();
       for (const auto& a : take_pending_actions(*pending)) list.push_back(a);
       c.answer(std::move(list));
     }},

    // Agents, terminals and the agent bridge: this build has no terminal, bridge or companion tool.
    {"capabilities", Thread::Main, [](Call& c) { c.answer(Json{{"agentBridge", false}}); }},
    {"agent_profiles", Thread::Pool, [](Call& c) { c.answer(Json(agent_profiles())); }},
    {"agent_states", Thread::Main, [](Call& c) { c.answer(empty_list()); }},
    {"agent_editor_status", Thread::Lane, [](Call& c) { c.answer(Json(agent_editor_status(c.app()))); }},
    {"agent_editor_enable", Thread::Lane, [](Call& c) { c.answer(agent_editor_enable(c.app())); }},
    {"agent_editor_disable", Thread::Lane, [](Call& c) { c.answer(agent_editor_disable(c.app())); }},
    {"install_visual", Thread::Lane, [](Call& c) { c.answer(install_visual(c.app())); }},
    {"uninstall_visual", Thread::Lane, [](Call& c) { c.answer(uninstall_visual(c.app())); }},
    {"visual_status", Thread::Lane, [](Call& c) { c.answer(Json(visual_status(c.app()))); }},
    {"bundled_cli_status", Thread::Lane, [](Call& c) { c.answer(Json{{"installed", false}}); }},
    {"cli_status", Thread::Lane, [](Call& c) { c.answer(Json{{"installed", false}, {"paths", Json::array()}}); }},
    {"install_cli", Thread::Lane, [](Call& c) { c.answer(Json{{"path", ""}, {"needs_path_hint", false}}); }},
    {"uninstall_cli", Thread::Lane, [](Call& c) {
       c.answer(Json{{"removed", Json::array()}, {"skipped", Json::array()}});
     }},
    {"terminal_open", Thread::Lane, [](Call& c) {
       auto home = c.str("home");
       auto profile = c.str("profile");
       auto resume = c.boolean("resume");
       auto setup = c.opt_value("setup", read_setup_step);
       auto name = c.opt_str("name");
       auto cols = c.opt_u16("cols");
       auto rows = c.opt_u16("rows");
       (void)home, (void)profile, (void)resume, (void)setup, (void)name, (void)cols, (void)rows;
       c.fail(terminal_unavailable());
     }},
    {"terminal_attach", Thread::Main, [](Call& c) {
       auto id = c.u64("id");
       (void)id;
       c.fail(terminal_unavailable());
     }},
    {"terminal_write", Thread::Main, [](Call& c) {
       auto id = c.u64("id");
       auto data = c.str("data");
       (void)id, (void)data;
       c.fail(terminal_unavailable());
     }},
    {"terminal_close", Thread::Main, [](Call& c) {
       auto id = c.u64("id");
       auto reason = c.value("reason", read_reason);
       (void)id, (void)reason;
       c.answer(Unit{});
     }},
    {"terminal_resize", Thread::Main, [](Call& c) {
       auto id = c.u64("id");
       auto cols = c.u16("cols");
       auto rows = c.u16("rows");
       (void)id, (void)cols, (void)rows;
       c.answer(Unit{});
     }},
    {"terminal_list", Thread::Main, [](Call& c) { c.answer(empty_list()); }},
    {"terminal_running", Thread::Main, [](Call& c) { c.answer(empty_list()); }},
    {"session_attention", Thread::Main, [](Call& c) {
       auto attention = c.state<Attention>("attention");
       c.answer(Json(session_attention(*attention)));
     }},
    {"session_attention_seen", Thread::Main, [](Call& c) {
       auto terminal = c.u64("terminal");
       auto attention = c.state<Attention>("attention");
       session_attention_seen(c.app(), *attention, terminal);
       c.answer(Unit{});
     }},
    // No listening agent here: the messages are read whole, then dropped.
    {"sidebar_send", Thread::Main, [](Call& c) {
       auto terminal = c.u64("terminal");
       auto messages = c.value("messages", [](const Json& v) { return reader::list(v, read_sidebar_message); });
       (void)terminal, (void)messages;
       c.answer(Json(0));
     }},
    {"bridge_response", Thread::Main, [](Call& c) {
       auto token = c.u64("token");
       auto data = c.any("data");
       (void)token, (void)data;
       c.answer(Unit{});
     }},
    {"report_workspace_state", Thread::Main, [](Call& c) {
       auto folder = c.opt_str("folder");
       auto tabs = c.str_list("tabs");
       auto active = c.opt_str("active");
       (void)folder, (void)tabs, (void)active;
       c.answer(Unit{});
     }},
    {"reveal_complete", Thread::Main, [](Call& c) {
       auto reveal_id = c.u64("revealId");
       auto found = c.boolean("found");
       (void)reveal_id, (void)found;
       c.answer(Unit{});
     }},
    {"session_complete", Thread::Main, [](Call& c) {
       auto wait_id = c.u64("waitId");
       auto outcome = c.str("outcome");
       (void)wait_id, (void)outcome;
       c.answer(Unit{});
     }},

    // Updates, default application and feedback.
    {"update_attempt", Thread::Pool, [](Call& c) {
       auto settings = c.state<SettingsState>("settings");
       c.answer(update_attempt(c.app(), *settings));
     }},
    {"app_channel", Thread::Main, [](Call& c) {
       c.answer(Json{{"channel", "release"}, {"productName", "Quillory"}, {"updates", updates_in_place()}});
     }},
    {"feedback_context", Thread::Lane, [](Call& c) {
       auto lang = c.state<LangState>("lang");
       c.answer(feedback_context(*lang));
     }},
    // Registering as the default application is not offered on this build.
    {"default_app_status", Thread::Lane, [](Call& c) { c.answer(Json{{"is_default", false}, {"has_previous", false}}); }},
    {"set_default_app", Thread::Lane, [](Call& c) {
       c.fail(CmdError("SET_DEFAULT_APP_FAILED").with_param("detail", "unsupported platform"));
     }},
    {"revert_default_app", Thread::Lane, [](Call& c) {
       c.fail(CmdError("REVERT_DEFAULT_APP_FAILED").with_param("detail", "unsupported platform"));
     }},
  };
  return table;
}
// clang-format on

// Runs a wrapper; an argument that cannot be had rejects with the shell's text.
void run_row(const CommandRow& row, Call& c) {
  try {
    row.wrapper(c);
  } catch (const ArgRejection& r) {
    c.reply()->reject(Json(r.what()));
  }
}

}  // namespace

const std::vector<CommandRow>& command_table() { return table(); }

const std::vector<std::string_view>& not_built_commands() { return NOT_BUILT; }

const CommandRow* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandRow*> m;
    for (const auto& row : table()) m.emplace(row.name, &row);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

void guard_command(std::string_view command, const shell::ReplyHandle& reply, std::string_view target,
                   std::string_view message, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    shell::log::error(target, "{}", fmt::format(fmt::runtime(message), command));
    if (reply) reply->reject(into_invoke_error(CmdError("COMMAND_PANICKED").with_param("command", command)));
  }
}

bool dispatch_command(shell::Request& req) {
  const CommandRow* row = find_command(req.cmd);
  if (!row) return false;
  if (row->thread != Thread::Pool) {
    Call c(std::move(req));
    run_row(*row, c);
    return true;
  }
  async_tasks::spawn([row, req = std::move(req)]() mutable {
    shell::ReplyHandle reply = req.reply;
    Call c(std::move(req));
    guard_command(row->name, reply, "quillory_lib", "command {} panicked", [&] { run_row(*row, c); });
  });
  return true;
}
