// Links on their way out: the cleaning, the classes and their refusals, the confirmation's texts,
// the mail filter, and open_external against an application whose dialog answers as told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external_open.hpp"
#include "recording_app.hpp"
#include "settings.hpp"

using shell::Json;

namespace {

// Writes one scalar value as UTF-8, so the tables can name characters by number. U+200B takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0 and 0x80 | 0x0B give E2 80 8B. Surrogates are not
// rejected, so callers must not pass them.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Four bytes carry 3, 6, 6 and 6 bits; U+E0FFF becomes F3 A0 BF BF.
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// A class as its outcome would read: "web <text>", "app <scheme> <text>" or
// "refused <reason> <scheme or ->".
std::string described(const LinkClass& k) {
  switch (k.kind) {
    case LinkClass::Kind::Web: return "web " + k.text;
    // The scheme is read without a check, since a link for another application has to have one.
    case LinkClass::Kind::OtherApp: return "app " + *k.scheme + " " + k.text;
    case LinkClass::Kind::Refused:
      // A refusal may lack a scheme, and "-" keeps that case visible in the tables.
      return "refused " + std::string(link_refusal_name(k.reason)) + " " + k.scheme.value_or("-");
  }
  // Reached only by a kind outside the enumeration.
  return "?";
}

}  // namespace

TEST(LinkText, CleaningDropsBreaksAnywhereAndControlsAndSpacesAtTheEnds) {
  // Line breaks and tabs go wherever they stand, other controls and spaces only at the ends. DEL
  // is not among the stripped characters, so in the fourth case it stays and also keeps the space
  // before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example/x\ny", "https://a.example/xy"},
      {"  https://a.example/\r\n", "https://a.example/"},
      {"\thttps://a.\texample", "https://a.example"},
      {"\x01\x1f https://a b \x7f", "https://a b \x7f"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_link_text(in), out) << in;
}

TEST(LinkText, SchemeIsTheTextBeforeTheFirstColonWhenItIsOne) {
  // A scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or ".". Its
  // case is kept here, and a drive letter still passes as a scheme; telling those apart is left to
  // classify_link.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTPS://a", "HTTPS"},  {"a+b-c.d:x", "a+b-c.d"}, {"x:y:z", "x"},   {":x", std::nullopt},
      {"1ab:x", std::nullopt}, {"ab", std::nullopt},     {"a b:x", std::nullopt}, {"a_b:x", std::nullopt},
      {"é:x", std::nullopt},   {"C:\\a.md", "C"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_link_scheme(in), out) << in;
}

TEST(LinkClassification, Table) {
  // Four characters of "zzz:" and 296 more make exactly 300, the longest link that may still be
  // asked about.
  const std::string app300 = "zzz:" + std::string(296, 'a');
  // Also 300 scalar values but 596 bytes, because é takes two. It passes only if the limit counts
  // characters and not bytes.
  const std::string wide300 = "zzz:" + [] {
    std::string s;
    for (int i = 0; i < 296; ++i) s += "é";
    return s;
  }();
  // The expected texts also fix the order of the checks: an invisible character is reported ahead
  // of a refused scheme or a missing one. Schemes come back in lower case, while the link's own
  // text keeps its case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Web and mail open without a question, whatever the case or the length.
      {"https://example.com/a?b=c#d", "web https://example.com/a?b=c#d"},
      {"HTTPS://EXAMPLE.COM", "web HTTPS://EXAMPLE.COM"},
      {"  http://a.example/x\ny  ", "web http://a.example/xy"},
      {"mailto:a@example.com", "web mailto:a@example.com"},
      {"https://a.example/" + std::string(400, 'x'), "web https://a.example/" + std::string(400, 'x')},
      // Other applications ask first, up to 300 scalar values.
      {"zzz:abc", "app zzz zzz:abc"},
      {"Obsidian://open?vault=x", "app obsidian Obsidian://open?vault=x"},
      {app300, "app zzz " + app300},
      {app300 + "a", "refused tooLong zzz"},
      {wide300, "app zzz " + wide300},
      {wide300 + "é", "refused tooLong zzz"},
      // Refused schemes, in any case; every ms- scheme.
      {"javascript:alert(1)", "refused scheme javascript"},
      {"JavaScript:alert(1)", "refused scheme javascript"},
      {" jAvAsCrIpT:alert(1)", "refused scheme javascript"},
      {"data:text/html,x", "refused scheme data"},
      {"file:///etc/passwd", "refused scheme file"},
      {"x-apple.systempreferences:x", "refused scheme x-apple.systempreferences"},
      {"search-ms:query=x", "refused scheme search-ms"},
      {"ms-settings:", "refused scheme ms-settings"},
      {"MS-Word:ofe|u|x", "refused scheme ms-word"},
      {"ssh://h", "refused scheme ssh"},
      {"shell:startup", "refused scheme shell"},
      // Drive-letter paths.
      {"C:/a.md", "refused path c"},
      {"c:\\a.md", "refused path c"},
      {"D:", "refused path d"},
      // No scheme.
      {"no colon here", "refused malformed -"},
      {":nothing", "refused malformed -"},
      {"1http://a", "refused malformed -"},
      {"", "refused malformed -"},
      {"\n\t ", "refused malformed -"},
      // Invisible characters anywhere, with the scheme still named.
      {"https://a.example/" + utf8(0x200B) + "x", "refused invisible https"},
      {"https://a.example/" + utf8(0x202E) + "x", "refused invisible https"},
      {"https://a" + utf8(0x00A0) + "b", "refused invisible https"},
      {utf8(0x200B) + "https://a", "refused invisible -"},
      {"nope" + utf8(0xFEFF), "refused invisible -"},
      {"zzz:a\x01" "b", "refused invisible zzz"},
      {"zzz:a b\x01", "app zzz zzz:a b"},
      {"javascript:" + utf8(0x2060), "refused invisible javascript"},
  };
  // The input is printed on a mismatch because the loop gives no other hint which row failed.
  for (const auto& [in, out] : cases) EXPECT_EQ(described(classify_link(in)), out) << in;
}

TEST(LinkClassification, InvisibleSetEdges) {
  // Each range's ends are in; the values just outside them are not.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
      {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
      {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  // The character is put between two letters because cleaning would strip a control at either end,
  // and the link would then pass without it.
  auto invisible_in_link = [](char32_t c) {
    return classify_link("zzz:a" + utf8(c) + "b").reason == LinkRefusal::Invisible &&
           classify_link("zzz:a" + utf8(c) + "b").kind == LinkClass::Kind::Refused;
  };
  for (const auto& [from, to] : ranges) {
    EXPECT_TRUE(is_invisible(from)) << std::hex << static_cast<std::uint32_t>(from);
    EXPECT_TRUE(is_invisible(to)) << std::hex << static_cast<std::uint32_t>(to);
    EXPECT_TRUE(invisible_in_link(to)) << std::hex << static_cast<std::uint32_t>(to);
    // The first range starts at 0, where stepping back would wrap around. Neighbours that are
    // invisible themselves are skipped: U+00A0 follows directly on the range ending at U+009F.
    if (from > 0 && !is_invisible(from - 1)) {
      EXPECT_FALSE(invisible_in_link(from - 1)) << std::hex << static_cast<std::uint32_t>(from - 1);
    }
    if (!is_invisible(to + 1)) {
      EXPECT_FALSE(invisible_in_link(to + 1)) << std::hex << static_cast<std::uint32_t>(to + 1);
    }
  }
  // The loop above skips any neighbour that is_invisible accepts, so a set that is too wide could
  // slip through it. These fixed values must be visible without condition.
  for (char32_t visible : {0x0020u, 0x007Eu, 0x00A1u, 0x00ACu, 0x0606u, 0x2010u, 0x2030u, 0x2801u, 0xFFFCu, 0xE1000u})
    EXPECT_FALSE(is_invisible(visible)) << std::hex << static_cast<std::uint32_t>(visible);
  // Bytes that are no UTF-8 are not let through either.
  EXPECT_EQ(described(classify_link("zzz:a\xff")), "refused invisible zzz");
}

TEST(ConfirmDialog, TextsByLanguageWithTheSchemeAndTheLinkAsPlainText) {
  struct Case {
    std::string lang, title, message, stay, open;
  };
  // "pt" has no texts of its own and gets the English ones.
  const std::vector<Case> cases = {
      {"en", "Stay in Quillory?", "This zzz: link would open in another app:", "Stay", "Open link"},
      {"pt", "Stay in Quillory?", "This zzz: link would open in another app:", "Stay", "Open link"},
      {"zh", "留在 Quillory 里?", "这个 zzz: 链接会交给其他应用打开:", "留下", "打开链接"},
      {"ja", "Quillory にとどまりますか?", "この zzz: リンクは別のアプリで開かれます:", "とどまる", "リンクを開く"},
      {"ko", "Quillory에 머무를까요?", "이 zzz: 링크는 다른 앱에서 열립니다:", "머무르기", "링크 열기"},
  };
  // Format specifiers, braces, tags and an entity must all come through as they are, neither
  // filled in nor interpreted nor escaped again.
  const std::string link = "zzz:%s %n {} <b>x</b> &amp;";
  for (const auto& c : cases) {
    auto d = confirm_dialog(c.lang, "zzz", link);
    EXPECT_EQ(d.title, c.title) << c.lang;
    // The link follows the sentence after an empty line, so it stands apart from the dialog's own
    // words.
    EXPECT_EQ(d.message, c.message + "\n\n" + link) << c.lang;
    // Staying is the first button and opening the second; swapping them would swap what a press
    // means.
    EXPECT_EQ(d.first, c.stay) << c.lang;
    EXPECT_EQ(d.second, c.open) << c.lang;
  }
}

TEST(MailLinks, AttachFieldsAreDroppedInAnyCaseAndTheRestKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&body=x", "mailto:a@example.com?subject=Hi&body=x"},
      {"mailto:a@example.com?attach=/home/u/.ssh/id_rsa", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&ATTACHMENT=%2Fetc%2Fpasswd&body=x", "mailto:a@example.com?subject=Hi&body=x"},
      {"mailto:a@example.com?Attach=a&attach=b&subject=s", "mailto:a@example.com?subject=s"},
      {"mailto:a@example.com?att%61ch=/x&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
      {"mailto:a@example.com?attach", "mailto:a@example.com"},
      {"mailto:a@example.com?attachments=x&attached=y", "mailto:a@example.com?attachments=x&attached=y"},
      {"mailto:a@example.com?subject=attach=x", "mailto:a@example.com?subject=attach=x"},
      {"mailto:?to=a@example.com&&attach=x", "mailto:?to=a@example.com&"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_mail_attachments(in), out) << in;
}

TEST(ExternalOpenOutcome, JsonFormsWithOutcomeFirst) {
  // A fresh outcome already means opened, so the first one needs no setting up.
  ExternalOpenOutcome opened, cancelled, refused, bare;
  cancelled.outcome = ExternalOpenOutcome::Kind::Cancelled;
  refused.outcome = ExternalOpenOutcome::Kind::Refused;
  refused.reason = LinkRefusal::TooLong;
  refused.scheme = "zzz";
  bare.outcome = ExternalOpenOutcome::Kind::Refused;
  // The scheme is left unset: a refusal then writes it as null, whereas opened and cancelled
  // outcomes have neither reason nor scheme.
  bare.reason = LinkRefusal::Malformed;
  EXPECT_EQ(Json(opened).dump(), R"({"outcome":"opened"})");
  EXPECT_EQ(Json(cancelled).dump(), R"({"outcome":"cancelled"})");
  EXPECT_EQ(Json(refused).dump(), R"({"outcome":"refused","reason":"tooLong","scheme":"zzz"})");
  EXPECT_EQ(Json(bare).dump(), R"({"outcome":"refused","reason":"malformed","scheme":null})");
}

TEST(OpenExternal, WebLinksOpenAtOnceOtherSchemesAskAndRefusalsDoNothing) {
  struct Case {
    std::string url;
    std::optional<std::string> pressed;  // the dialog's answer; none: closed
    std::string answer;                  // the outcome's JSON or the error's
    std::vector<std::string> opened;
    bool asked;
  };
  // Web and mail rows give an answer that would not open the link, and refused rows give one that
  // would; both must make no difference, since no dialog is shown. For other schemes only the
  // exact button text opens: "open link" in lower case counts as staying, like closing the dialog.
  const std::vector<Case> cases = {
      {" https://a.example/x\ny ", "Stay", R"({"outcome":"opened"})", {"https://a.example/xy"}, false},
      {"mailto:a@example.com?attach=/etc/passwd&subject=s", std::nullopt, R"({"outcome":"opened"})",
       {"mailto:a@example.com?subject=s"}, false},
      {"zzz:abc", "Open link", R"({"outcome":"opened"})", {"zzz:abc"}, true},
      {"zzz:abc", "Stay", R"({"outcome":"cancelled"})", {}, true},
      {"zzz:abc", std::nullopt, R"({"outcome":"cancelled"})", {}, true},
      {"zzz:abc", "open link", R"({"outcome":"cancelled"})", {}, true},
      {"javascript:alert(1)", "Open link", R"({"outcome":"refused","reason":"scheme","scheme":"javascript"})", {}, false},
      {"C:/a.md", "Open link", R"({"outcome":"refused","reason":"path","scheme":"c"})", {}, false},
      {"nothing", "Open link", R"({"outcome":"refused","reason":"malformed","scheme":null})", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new application for each row keeps its recorded links and dialogs from mixing with those
    // of earlier rows.
    RecordingApp app;
    app.dialog_answer = c.pressed;
    auto r = open_external(app, c.url);
    // Refusing and cancelling are ordinary results, not errors.
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(Json(r.value()).dump(), c.answer);
    // The recorded link is the cleaned one, for mail without its attach fields, and not the text
    // that was passed in.
    EXPECT_EQ(app.opened(), c.opened);
    // Counting the dialogs tells a link opened without a question from one opened after consent.
    EXPECT_EQ(app.dialogs().size(), c.asked ? 1u : 0u);
  }
}

TEST(OpenExternal, AsksInTheUiLanguageAndReportsTheHandlersFailure) {
  RecordingApp app;
  // The language has to be in place before the call, because it decides both the dialog's texts
  // and the button text that counts as consent.
  app.states().manage(std::make_shared<LangState>(LangState{"ja"}));
  // This must match the Japanese button exactly; the English text would be taken as staying.
  app.dialog_answer = "リンクを開く";
  // The failure comes after consent, so the dialog is still recorded and the error carries the
  // handler's text as its detail.
  app.open_failure = "No application is registered as handling this file";
  auto r = open_external(app, "zzz:abc\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_json().dump(),
            R"({"code":"OPEN_FAILED","params":{"detail":"No application is registered as handling this file","target":"zzz:abc"}})");
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].title, "Quillory にとどまりますか?");
  EXPECT_EQ(app.dialogs()[0].message, "この zzz: リンクは別のアプリで開かれます:\n\nzzz:abc");
  // The attempt is recorded although it failed, which shows that the link really reached the
  // handler.
  EXPECT_EQ(app.opened(), std::vector<std::string>{"zzz:abc"});
}

TEST(RevealInFileManager, MissingPathsAndNulAreRefusedBeforeTheFileManagerIsAsked) {
  RecordingApp app;
  auto missing = reveal_in_file_manager(app, "/nonexistent/quillory/a.md");
  ASSERT_FALSE(missing.ok());
  // The expected text contains a parenthesis followed by a quote, which would end a plain raw
  // string early; the extra j in the delimiter prevents that.
  EXPECT_EQ(missing.error().to_json().dump(),
            R"j({"code":"REVEAL_FAILED","params":{"detail":"No such file or directory (os error 2)","path":"/nonexistent/quillory/a.md"}})j");
  // The length 7 covers "/tmp", the NUL and "/x". Without it the string would end at "/tmp", a
  // folder that exists, and the NUL would never be tested.
  auto nul = reveal_in_file_manager(app, std::string("/tmp\0/x", 7));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code, "REVEAL_FAILED");
  EXPECT_EQ(nul.error().params.at("detail"), "file name contained an unexpected NUL byte");
  // The recording application's file manager refuses everything: its text is the detail.
  auto refused = reveal_in_file_manager(app, "/tmp");
  // "/tmp" passes the checks on the path, so this failure can only come from the application that
  // was asked.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().params.at("detail"), "not here");
}
