#pragma once
#include <nlohmann/json.hpp>

namespace shell {
// Member order is part of every output that crosses the boundary or goes to a file.
using Json = nlohmann::ordered_json;
}  // namespace shell
