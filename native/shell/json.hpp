#pragma once
#include <cstddef>
#include <string>
#include <string_view>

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

// How deep arrays and objects may nest in JSON that comes from outside (the page, the runner's
// input, a later launch, files). Copying, printing and comparing a value recurse through it, so
// a deeper text is refused before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether the text opens more than `limit` arrays and objects inside one another (brackets in
// strings do not count).
bool json_too_deep(std::string_view text, std::size_t limit = kMaxJsonDepth);

// JSON from outside: the value, or a discarded one when the text is malformed or too deep.
Json parse_outside_json(std::string_view text);
}  // namespace shell
