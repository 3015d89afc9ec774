#pragma once
// The argument reader of the command wrappers: one request read key by key, its answer sent once.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "shell/request.hpp"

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
