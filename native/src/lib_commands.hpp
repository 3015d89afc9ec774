#pragma once
// The command glue of `lib`: the table of the 73 commands, the dispatcher and the argument
// reading every wrapper shares.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "shell/request.hpp"

// Set by the first `startup_kind` call; never cleared.
extern std::atomic<bool> STARTUP_KIND_TAKEN;

// One request on its way through a wrapper: the arguments read by key, the answer sent once.
// A key that cannot be read throws ArgRejection, which the dispatcher answers with the shell's
// "invalid args" text; so a wrapper reads its keys into locals in row order, then calls the body.
class Call {
 public:
  explicit Call(shell::Request req) : req_(std::move(req)) {}

  const std::string& command() const { return req_.cmd; }
  const std::string& window() const { return req_.window; }
  shell::App& app() const { return *req_.app; }
  const shell::ReplyHandle& reply() const { return req_.reply; }

  // A shared state by type; `param` names it in the error for a state never registered.
  template <class T>
  std::shared_ptr<T> state(std::string_view param) {
    auto s = req_.app ? req_.app->states().template get<T>() : nullptr;
    if (!s) fail_state(param);
    return s;
  }

  // Value arguments by key. A required key that is absent is missing and one holding null is of
  // the wrong type; an optional key answers nullopt for both.
  std::string str(std::string_view key) { return read(key, reader::string); }
  std::optional<std::string> opt_str(std::string_view key) { return read_opt(key, reader::string); }
  bool boolean(std::string_view key) { return read(key, reader::boolean); }
  std::optional<bool> opt_boolean(std::string_view key) { return read_opt(key, reader::boolean); }
  std::uint16_t u16(std::string_view key) { return read(key, reader::u16); }
  std::optional<std::uint16_t> opt_u16(std::string_view key) { return read_opt(key, reader::u16); }
  std::uint32_t u32(std::string_view key) { return read(key, reader::u32); }
  std::uint64_t u64(std::string_view key) { return read(key, reader::u64); }
  std::vector<std::string> str_list(std::string_view key) { return read(key, reader::string_list); }
  std::vector<std::uint8_t> u8_list(std::string_view key) { return read(key, reader::u8_list); }
  // Any JSON value, null included; only an absent key is missing.
  shell::Json any(std::string_view key);
  // A value read by a reader of records.hpp (a record, a list of records, an enumeration).
  template <class F>
  auto value(std::string_view key, F read_one) {
    return read(key, read_one);
  }
  template <class F>
  auto opt_value(std::string_view key, F read_one) {
    return read_opt(key, read_one);
  }

  // Answers. A Result answers its value or rejects with its CmdError; Status and Unit answer null;
  // any other value goes through shell::Json (a type of ours needs `to_json(shell::Json&, const T&)`).
  void answer(shell::Json value) { req_.reply->resolve(std::move(value)); }
  void answer(Unit) { answer(shell::Json()); }
  void fail(CmdError err) { req_.reply->reject(into_invoke_error(std::move(err))); }
  template <class T>
  void answer(Result<T> r) {
    if (r.ok()) answer(std::move(r.value()));
    else fail(std::move(r.error()));
  }
  // The placeholder answer of a body not yet built: NOT_BUILT {`command`}.
  void not_built();

 private:
  const shell::Json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void fail_state(std::string_view param) const;
  [[noreturn]] void bad(std::string_view key, const ArgFault& f) const;

  template <class F>
  auto read(std::string_view key, F read_one) -> decltype(read_one(std::declval<const shell::Json&>())) {
    const shell::Json* v = find(key);
    if (!v) missing(key);
    try {
      return read_one(*v);
    } catch (const ArgFault& f) {
      bad(key, f);
    }
  }
  template <class F>
  auto read_opt(std::string_view key, F read_one)
      -> std::optional<decltype(read_one(std::declval<const shell::Json&>()))> {
    const shell::Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    try {
      return read_one(*v);
    } catch (const ArgFault& f) {
      bad(key, f);
    }
  }

  shell::Request req_;
};

// The text of an argument that cannot be had, as the shell rejects with it (thrown by Call).
class ArgRejection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Thread { Lane, Main, Pool };

struct CommandRow {
  std::string_view name;
  Thread thread;
  void (*wrapper)(Call&);
};

// The 73 rows, in table order.
const std::vector<CommandRow>& command_table();
// The row of a command name (exact, case-sensitive), or null.
const CommandRow* find_command(std::string_view name);
// Bodies not built yet: their rows answer NOT_BUILT {`command`} after reading their keys.
const std::vector<std::string_view>& not_built_commands();

// Runs the request's command: a synchronous one here, an asynchronous one on the pool.
// Answers true when the name is a command (the request is then taken), false otherwise
// (the request is left untouched; the caller answers "Command {} not found").
// A fault inside a synchronous wrapper is not caught here: the caller guards it.
bool dispatch_command(shell::Request& req);

// Runs `body` and, when an exception escapes it, logs `message` (its "{}" holds the command
// name) at Error under `target` and rejects with COMMAND_PANICKED {`command`}, unless the
// request was answered already.
void guard_command(std::string_view command, const shell::ReplyHandle& reply, std::string_view target,
                   std::string_view message, const std::function<void()>& body);

// Bodies of the commands whose behaviour lives in the glue.
bool is_dir(const std::string& path);
std::vector<bool> paths_exist(const std::vector<std::string>& paths);
std::string startup_kind();
std::uint64_t startup_elapsed_ms();
void perf_log(const std::string& line);
// The page's errors (uncaught exceptions, unhandled rejections, console errors) into the log.
std::string page_error_record(const std::string& line);
void page_error(const std::string& line);
