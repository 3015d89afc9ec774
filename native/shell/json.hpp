#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
// Member order is part of every output that crosses the boundary or goes to a file.
using Json = nlohmann::ordered_json;

// A floating-point number as every JSON text of ours writes it: the shortest form that reads back
// to the same number, with ".0" after an integral value below 10^16; null when not finite.
std::string number_text(double v);

// The JSON text of a value: compact (indent < 0) or with `indent` spaces per level, strings as
// UTF-8 (invalid bytes replaced), floating-point numbers by `number_text`. Replies, events and
// files all go through it.
std::string json_text(const Json& v, int indent = -1);
}  // namespace shell
