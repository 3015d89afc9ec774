#pragma once
// CmdError: the one failure value of every native command.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/json.hpp"

struct CmdError {
  std::string code;
  std::map<std::string, std::string> params;  // ascending byte order of the key

  explicit CmdError(std::string c) : code(std::move(c)) {}

  CmdError with_param(std::string key, std::string value) && {
    params[std::move(key)] = std::move(value);
    return std::move(*this);
  }
  CmdError with_param(std::string key, std::string_view value) && {
    return std::move(*this).with_param(std::move(key), std::string(value));
  }
  CmdError with_param(std::string key, const char* value) && {
    return std::move(*this).with_param(std::move(key), std::string(value));
  }
  // A number's decimal text.
  template <class N, class = std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>>>
  CmdError with_param(std::string key, N value) && {
    return std::move(*this).with_param(std::move(key), std::to_string(value));
  }
  // A path's display text; bytes that are not UTF-8 become U+FFFD.
  CmdError with_param(std::string key, const std::filesystem::path& value) &&;
  // An I/O error: the system's message, then " (os error N)".
  CmdError with_param(std::string key, const std::error_code& value) &&;
  // Another component's error (the JSON reader, the shell, the watcher): its message. The JSON
  // reader's "[json.exception.…] " prefix is left out.
  CmdError with_param(std::string key, const std::exception& value) &&;

  // The wire form: {"code": ..., "params": {...}}, every value a string.
  shell::Json to_json() const;
  // "CmdError { code: \"X\", params: {\"k\": \"v\"} }"
  std::string debug() const;
};

// The rejection value at the command boundary.
shell::Json into_invoke_error(CmdError err);

// Text as valid UTF-8: every byte sequence that is not is replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether the text is valid UTF-8 already: lossy_utf8 would give it back unchanged.
bool valid_utf8(std::string_view bytes);
// Bytes that are not UTF-8 shown as "\xNN", and a backslash as "\\", so the text tells them
// apart; valid sequences are kept.
std::string escaped_utf8(std::string_view bytes);
// The display text of an OS error code: message + " (os error N)".
std::string os_error_text(int code);

// A body's answer: its value or a CmdError.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(CmdError err) : v_(std::move(err)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  CmdError& error() { return std::get<1>(v_); }
  const CmdError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CmdError> v_;
};

struct Unit {};  // a body without a result (answers JSON null)
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }
