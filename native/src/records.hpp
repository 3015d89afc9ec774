#pragma once
// Reading command arguments from JSON values, and the argument and result records that cross
// the boundary. Readers throw ArgFault with the reader's message; the command glue turns it
// into the shell's "invalid args" text before any body runs.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

// A value that does not fit its parameter; `what()` is the reader's message.
class ArgFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace reader {

// What was found, as the reader's messages name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "80", sequence, map.
std::string found_kind(const shell::Json& v);
// "invalid type: <found>, expected <expected>"
[[noreturn]] void invalid_type(const shell::Json& v, std::string_view expected);
// "invalid value: <found>, expected <expected>"
[[noreturn]] void invalid_value(const shell::Json& v, std::string_view expected);

std::string string(const shell::Json& v);
bool boolean(const shell::Json& v);
std::uint8_t u8(const shell::Json& v);
std::uint16_t u16(const shell::Json& v);
std::uint32_t u32(const shell::Json& v);
std::uint64_t u64(const shell::Json& v);
std::vector<std::string> string_list(const shell::Json& v);
std::vector<std::uint8_t> u8_list(const shell::Json& v);

// One of `names`, as a string or as an object {name: null}; answers its index. Other names:
// "unknown variant `x`, expected one of `a`, `b`"; an object of another size: "invalid value:
// map, expected map with a single key"; a non-null value: "invalid type: ..., expected unit";
// other types: "invalid type: ..., expected string or map".
std::size_t variant(const shell::Json& v, const std::vector<std::string_view>& names);

// An array whose elements are read by `read_one`; the first bad element fails the whole list.
template <class F>
auto list(const shell::Json& v, F read_one) -> std::vector<decltype(read_one(v))> {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<decltype(read_one(v))> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_one(e));
  return out;
}

}  // namespace reader

// The argument `reason` of terminal_close.
enum class Reason { UserClose, RemoveHome, Quit };
Reason read_reason(const shell::Json& v);

struct MessageContext {
  std::optional<std::string> path;
  std::optional<std::string> heading;
  std::optional<std::uint32_t> fromLine;
  std::optional<std::uint32_t> toLine;
};
MessageContext read_message_context(const shell::Json& v);

// An element of the argument `messages` of sidebar_send.
struct SidebarMessage {
  std::string text;
  std::optional<MessageContext> context;
};
SidebarMessage read_sidebar_message(const shell::Json& v);

struct RecentEntry {
  std::string name;
  std::string path;
};
RecentEntry read_recent_entry(const shell::Json& v);

// An element of the argument `homes` of sync_tray_state.
struct TrayHome {
  std::string root;
  std::string name;
  std::vector<RecentEntry> files;
};
TrayHome read_tray_home(const shell::Json& v);

// The result of read_file and the note commands.
struct FileContent {
  std::string path;
  std::string content;
};
void to_json(shell::Json& j, const FileContent& v);

// The payload of "ql:file-changed".
struct FileChanged {
  std::string path;
  bool exists = false;
};
void to_json(shell::Json& j, const FileChanged& v);

// True when a text holds a NUL, which no system call may see (it would cut the path short).
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
