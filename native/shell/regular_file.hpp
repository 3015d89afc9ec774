#pragma once
// Reading a file without ever being held by it: only a regular file is read, and it is opened
// without blocking, so a FIFO, a device or a socket in its place never stops the caller.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace shell {

// Why a read was refused before or while reading, besides the system's own errors.
enum class ReadRefusal { not_regular = 1, too_large };
const std::error_category& read_refusal_category();
std::error_code make_error_code(ReadRefusal r);

}  // namespace shell

template <>
struct std::is_error_code_enum<shell::ReadRefusal> : std::true_type {};

namespace shell {

// Reads the whole file into `out`; answers the error, empty on success. At most `limit` bytes:
// a longer file is ReadRefusal::too_large. `follow_links` false: a symbolic link is not read.
std::error_code read_regular_file(const std::filesystem::path& p, std::string& out, std::size_t limit,
                                  bool follow_links = true);

// A file the program consults on its own (ignore files, git's files, settings, configuration):
// its text, or nothing when it is missing or cannot be read. Something that is not a regular
// file, or is larger than `limit`, is skipped with one log line under `log_target` (once for the
// process, until the path reads again).
std::optional<std::string> read_consulted_file(const std::filesystem::path& p, std::string_view log_target,
                                               std::size_t limit = 8u << 20, bool follow_links = true);

}  // namespace shell
