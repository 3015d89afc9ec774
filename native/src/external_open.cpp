/*
 * Decides whether a link may leave the program and hands it over, and shows an existing file in
 * the file manager. A link is stripped of stray whitespace, its scheme is read, and the result is
 * classed as web, other app or refused. Web links go straight to the system handler, while other
 * schemes first block the calling thread on a dialog. Each later step works on the cleaned text,
 * so what was checked is also what the user sees and, apart from dropped mail attachment fields,
 * what is opened.
 */
#include "external_open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "records.hpp"
#include "settings.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Lies above U+10FFFF, so no decoded character can be equal to it.
constexpr char32_t kBadByte = 0xFFFFFFFF;

// The scalar values of a UTF-8 text; a byte that starts no valid sequence counts as kBadByte.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Checking the remaining length first keeps the loop below from reading past the end when a
    // sequence is cut short.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
    out.push_back(ok ? c : kBadByte);
    i += ok ? len : 1;
  }
  return out;
}

struct Range {
  char32_t from, to;
};
// Both ends of a range are included. The plain space U+0020 is absent, so a space inside a link
// does not get it refused.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
    {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

// Compared byte for byte, so entries must be lower case and the caller must lower the scheme
// first.
constexpr std::string_view kRefusedSchemes[] = {
    "javascript", "data",   "file",   "vbscript",          "smb",
    "cifs",       "afp",    "nfs",    "ftp",               "ftps",
    "sftp",       "x-apple-helpbasic", "x-apple.systempreferences", "help", "search",
    "telnet",     "search-ms", "vnc", "ssh",               "ldap",
    "jar",        "shell",
};

// These open without a dialog; a scheme added here skips both the confirmation and the length
// limit.
constexpr std::string_view kWebSchemes[] = {"http", "https", "mailto"};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_refused_scheme(std::string_view scheme) {
  if (scheme.starts_with("ms-")) return true;
  return std::find(std::begin(kRefusedSchemes), std::end(kRefusedSchemes), scheme) != std::end(kRefusedSchemes);
}

LinkClass refused(LinkRefusal reason, std::optional<std::string> scheme) {
  LinkClass k;
  k.kind = LinkClass::Kind::Refused;
  k.reason = reason;
  k.scheme = std::move(scheme);
  return k;
}

int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%61" becomes "a" (6 * 16 + 1 = 97). A "%" without two hex digits
// after it is kept as it stands.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

constexpr ConfirmTexts kEnglish{"Stay in Quillory?", "This {}: link would open in another app:", "Stay", "Open link"};
constexpr ConfirmTexts kChinese{"留在 Quillory 里?", "这个 {}: 链接会交给其他应用打开:", "留下", "打开链接"};
constexpr ConfirmTexts kJapanese{"Quillory にとどまりますか?", "この {}: リンクは別のアプリで開かれます:", "とどまる",
                                 "リンクを開く"};
constexpr ConfirmTexts kKorean{"Quillory에 머무를까요?", "이 {}: 링크는 다른 앱에서 열립니다:", "머무르기", "링크 열기"};

CmdError open_failed(const std::string& target, std::string detail) {
  return CmdError("OPEN_FAILED").with_param("target", target).with_param("detail", std::move(detail));
}

// Waits for the shell's dialog; the pressed label, or none.
std::optional<std::string> wait_for_answer(shell::App& app, shell::MessageDialog dialog) {
  // The promise and the flag are shared because the callback may run on another thread and may
  // still be held after this function has returned.
  auto pressed = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = pressed->get_future();
  auto given = std::make_shared<std::once_flag>();
  app.ask(std::move(dialog), [pressed, given](std::optional<std::string> label) {
    // Setting a promise a second time throws, so an answer after the first is ignored.
    std::call_once(*given, [&] { pressed->set_value(std::move(label)); });
  });
  return answer.get();
}

}  // namespace

// Line breaks and tabs go first, so a scheme split by one, such as "java", a line feed and
// "script:", is joined before it is checked.
std::string clean_link_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
  // non-ASCII text at the ends would be trimmed away.
  auto keep = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
  auto first = std::find_if(out.begin(), out.end(), keep);
  auto last = std::find_if(out.rbegin(), out.rend(), keep).base();
  // When nothing is kept, first is the end and last is the beginning, so the comparison gives an
  // empty string rather than an inverted range.
  return first < last ? std::string(first, last) : std::string();
}

std::optional<std::string> parse_link_scheme(std::string_view text) {
  auto colon = text.find(':');
  // The test for a colon at 0 also ensures that text[0] exists.
  if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return std::string(text.substr(0, colon));
}

bool is_invisible(char32_t c) {
  if (c == kBadByte) return true;
  return std::any_of(std::begin(kInvisible), std::end(kInvisible),
                     [c](const Range& r) { return c >= r.from && c <= r.to; });
}

std::string_view link_refusal_name(LinkRefusal r) {
  switch (r) {
    case LinkRefusal::Scheme: return "scheme";
    case LinkRefusal::Path: return "path";
    case LinkRefusal::Malformed: return "malformed";
    case LinkRefusal::Invisible: return "invisible";
    case LinkRefusal::TooLong: return "tooLong";
  }
  return "malformed";
}

// The order of the checks decides which reason is reported: hidden characters win over a missing
// or refused scheme, and that refusal still carries the scheme if one was read.
LinkClass classify_link(std::string_view text) {
  std::string cleaned = clean_link_text(text);
  auto written = parse_link_scheme(cleaned);
  std::optional<std::string> scheme;
  if (written) scheme = ascii_lower(*written);
  auto chars = scalars(cleaned);
  if (std::any_of(chars.begin(), chars.end(), is_invisible)) return refused(LinkRefusal::Invisible, scheme);
  if (!scheme) return refused(LinkRefusal::Malformed, std::nullopt);
  // A single letter before the colon is taken for a drive, so "C:\notes" is refused as a path with
  // scheme "c".
  if (scheme->size() == 1) return refused(LinkRefusal::Path, scheme);
  if (is_refused_scheme(*scheme)) return refused(LinkRefusal::Scheme, scheme);
  LinkClass k;
  k.scheme = scheme;
  k.text = std::move(cleaned);
  if (std::find(std::begin(kWebSchemes), std::end(kWebSchemes), *scheme) != std::end(kWebSchemes)) {
    k.kind = LinkClass::Kind::Web;
  } else if (chars.size() <= kMaxAppLinkLength) {
    k.kind = LinkClass::Kind::OtherApp;
  } else {
    return refused(LinkRefusal::TooLong, scheme);
  }
  return k;
}

const ConfirmTexts& confirm_texts(std::string_view lang) {
  if (lang == "zh") return kChinese;
  if (lang == "ja") return kJapanese;
  if (lang == "ko") return kKorean;
  return kEnglish;
}

shell::MessageDialog confirm_dialog(std::string_view lang, std::string_view scheme, std::string_view link) {
  const ConfirmTexts& t = confirm_texts(lang);
  // Filled by hand: neither the scheme nor the link is ever read as a format.
  std::string message(t.message);
  // Filled before the link is appended, so a "{}" inside the link stays as written.
  if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, scheme);
  message += "\n\n";
  message += link;
  return {std::string(t.title), std::move(message), std::string(t.stay), std::string(t.open)};
}

// For "mailto:x?Attach=f&subject=hi&body=yo" the first field is dropped and the result is
// "mailto:x?subject=hi&body=yo". Kept fields are copied in their original encoding; only the name
// used for the comparison is decoded.
std::string without_mail_attachments(std::string_view link) {
  auto query = link.find('?');
  if (query == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, query));
  std::string_view rest = link.substr(query + 1);
  // Stays true until a field is kept, so the first survivor gets the "?" even when fields before
  // it were dropped.
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    // Decoded after the split at "&" and "=", so an encoded separator stays part of its field. A
    // field without "=" is compared as a whole.
    std::string name = ascii_lower(percent_decoded(field.substr(0, field.find('='))));
    if (name != "attach" && name != "attachment") {
      out += first ? '?' : '&';
      out += field;
      first = false;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

void to_json(Json& j, const ExternalOpenOutcome& o) {
  j = Json::object();
  switch (o.outcome) {
    case ExternalOpenOutcome::Kind::Opened: j["outcome"] = "opened"; break;
    case ExternalOpenOutcome::Kind::Cancelled: j["outcome"] = "cancelled"; break;
    case ExternalOpenOutcome::Kind::Refused:
      j["outcome"] = "refused";
      j["reason"] = std::string(link_refusal_name(o.reason));
      j["scheme"] = o.scheme ? Json(*o.scheme) : Json(nullptr);
      break;
  }
}

Result<ExternalOpenOutcome> open_external(shell::App& app, const std::string& url) {
  const std::string cleaned = clean_link_text(url);
  auto lang = app.states().get<LangState>();
  // English is used when no language state is registered.
  const std::string code = lang ? lang->code : "en";
  try {
    LinkClass link = classify_link(cleaned);
    // Starts out as Opened, so the path that reaches the end returns it unchanged.
    ExternalOpenOutcome outcome;
    if (link.kind == LinkClass::Kind::Refused) {
      outcome.outcome = ExternalOpenOutcome::Kind::Refused;
      outcome.reason = link.reason;
      outcome.scheme = link.scheme;
      return outcome;
    }
    if (link.kind == LinkClass::Kind::OtherApp) {
      const ConfirmTexts& texts = confirm_texts(code);
      auto pressed = wait_for_answer(app, confirm_dialog(code, *link.scheme, link.text));
      // Only the open label counts as consent; a dialog closed without an answer gives none and is
      // treated as cancelled. The label must come from the same language code as the dialog.
      if (pressed != std::string(texts.open)) {
        outcome.outcome = ExternalOpenOutcome::Kind::Cancelled;
        return outcome;
      }
    }
    std::string handed = *link.scheme == "mailto" ? without_mail_attachments(link.text) : link.text;
    // The error names the cleaned link, including any mail fields that were left out of the text
    // handed over.
    if (auto failure = app.open_with_system(handed)) return open_failed(cleaned, *failure);
    return outcome;
  } catch (const std::exception& e) {
    return open_failed(cleaned, e.what());
  }
}

Status reveal_in_file_manager(shell::App& app, const std::string& path) {
  auto failed = [&](std::string detail) {
    return CmdError("REVEAL_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", std::move(detail));
  };
  // The file manager takes a missing item without a word: the user would see nothing happen.
  if (has_nul(path)) return failed("file name contained an unexpected NUL byte");
  struct stat st;
  // Follows symbolic links, so a link whose target is gone fails here too.
  if (::stat(path.c_str(), &st) != 0) return failed(os_error_text(errno));
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return failed(os_error_text(ec.value()));
  absolute = absolute.lexically_normal();
  // A trailing slash leaves an empty file name: "/a/b/" becomes "/a/b", so the folder itself is
  // the item shown. The root has no parent to fall back to and is left alone.
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  if (auto failure = app.reveal_in_file_manager(absolute)) return failed(*failure);
  return ok_status();
}
