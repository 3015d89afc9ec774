#pragma once
// The `path` plugin operations that need no platform: text operations on POSIX paths.
#include <string>
#include <variant>

#include "shell/json.hpp"

namespace shell::path_ops {

// The result, or the plain error text the page receives. Unknown commands are not handled here.
using Outcome = std::variant<Json, std::string>;

// basename {path, ext?}, dirname {path}, extname {path}, is_absolute {path},
// join {paths}, normalize {path}, resolve {paths} (against the working directory).
bool handles(const std::string& command);
Outcome run(const std::string& command, const Json& args);

// "a/./b/../c" -> "a/c"; keeps a leading "/" and leading ".." of a relative path; "" -> ".".
std::string normalize(const std::string& path);

}  // namespace shell::path_ops
