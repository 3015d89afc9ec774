#pragma once
// The one road by which a link leaves the program: cleaned, classified, refused or confirmed,
// then handed to the system's handler. And showing a file in the file manager.
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// Tabs, line feeds and carriage returns removed wherever they stand, then every leading and
// trailing character at or below U+0020.
std::string clean_link_text(std::string_view text);

// The text before the first ":" when it is a scheme (an ASCII letter, then letters, digits,
// "+", "-" and "."), in the case it was written in; nothing otherwise.
std::optional<std::string> parse_link_scheme(std::string_view text);

// Control characters, unusual spaces, zero-width and joiner characters, direction marks,
// variation selectors, fillers, the braille blank and the tag characters.
bool is_invisible(char32_t c);

enum class LinkRefusal { Scheme, Path, Malformed, Invisible, TooLong };
std::string_view link_refusal_name(LinkRefusal r);

struct LinkClass {
  enum class Kind { Web, OtherApp, Refused };
  Kind kind = Kind::Refused;
  std::string text;                   // the cleaned text (Web, OtherApp)
  std::optional<std::string> scheme;  // ASCII lower-cased; none for a text without one
  LinkRefusal reason = LinkRefusal::Malformed;  // Refused only
};

// Application links longer than this (in Unicode scalar values) are refused.
constexpr std::size_t kMaxAppLinkLength = 300;

LinkClass classify_link(std::string_view text);

// The confirmation asked before a link goes to another application, in the UI language.
struct ConfirmTexts {
  std::string_view title;
  std::string_view message;  // "{}" stands for the scheme
  std::string_view stay;
  std::string_view open;
};
// "zh", "ja" and "ko" have their own texts; any other language gets English.
const ConfirmTexts& confirm_texts(std::string_view lang);
// The dialog for a link: the filled message, a blank line and the link, stay first.
shell::MessageDialog confirm_dialog(std::string_view lang, std::string_view scheme, std::string_view link);

// A mailto link without its attach and attachment fields (any case, also percent-encoded):
// mail clients attach the local file such a field names.
std::string without_mail_attachments(std::string_view link);

struct ExternalOpenOutcome {
  enum class Kind { Opened, Refused, Cancelled };
  Kind outcome = Kind::Opened;
  LinkRefusal reason = LinkRefusal::Malformed;  // Refused only
  std::optional<std::string> scheme;            // Refused only
};
// {"outcome": ...}, with "reason" and "scheme" (null when none) for a refusal.
void to_json(shell::Json& j, const ExternalOpenOutcome& o);

// open_external: web and mail links open at once, other schemes after the user agreed, refused
// links never. Waits for the dialog and the handler: runs on a worker.
// Errors: OPEN_FAILED {target, detail}.
Result<ExternalOpenOutcome> open_external(shell::App& app, const std::string& url);

// reveal_in_file_manager's body: the file shown selected in the file manager, else its folder
// opened. Waits for the bus: runs on a worker. Errors: REVEAL_FAILED {path, detail}.
Status reveal_in_file_manager(shell::App& app, const std::string& path);
