#pragma once
// Data the page's entry carries from the first byte: a JSON text the program hands over, set
// into index.html in place of a marker comment as a JSON script element, so the page's first
// frame can draw it before its modules load and without a round trip.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The comment in the head of index.html that the element replaces.
inline constexpr std::string_view kFirstNoteMarker = "<!--ql:first-note-->";

// The JSON text for the element, asked each time index.html is served (a reload asks afresh);
// none leaves the page as built.
using PageDataProvider = std::function<std::optional<std::string>()>;

// The JSON text with < > & and U+2028/U+2029 written as \u escapes: the same value, and no text
// of it can end the script element or open a comment in it.
std::string escape_script_json(std::string_view json);

// `html` with its first marker replaced by
// <script type="application/json" id="ql-first-note">…</script> holding the provider's JSON,
// escaped, and the window's theme ("light" or "dark") as its data-theme, so the note is drawn
// on the right ground before the page has asked. Without a marker the provider is not asked;
// without a marker, a provider or its answer, `html` stays as it is.
std::string splice_first_note(std::string html, const PageDataProvider& provide, std::string_view theme = {});

}  // namespace shell
