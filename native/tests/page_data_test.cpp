// The first note spliced into index.html: in place of the marker, as a JSON script element no
// text of the note can break out of.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/json.hpp"
#include "shell/page_data.hpp"

namespace {

// The whole opening tag as it stands without a theme. The tests compare it literally, so a change
// of the id or of the attribute order shows up here.
constexpr const char* kOpen = "<script type=\"application/json\" id=\"ql-first-note\">";

// Each case also counts how often the provider is called. Without a marker it must not be asked at
// all, and with one it is asked exactly once, even when it has no note to give.
TEST(FirstNoteSplice, ReplacesTheMarkerOnlyWhenThereIsANote) {
  const std::string page = "<head><meta charset=\"utf-8\"><!--ql:first-note--><title>q</title></head>";
  const std::string json = R"({"path":"/n/a.md","text":"hi"})";
  struct {
    const char* name;
    std::string html;
    std::optional<std::string> provided;
    bool has_provider;
    std::string want;
    int asks;
  } cases[] = {
      {"note", page, json, true,
       std::string("<head><meta charset=\"utf-8\">") + kOpen + json + "</script><title>q</title></head>", 1},
      {"no marker", "<head><title>q</title></head>", json, true, "<head><title>q</title></head>", 0},
      {"no note", page, std::nullopt, true, page, 1},
      {"no provider", page, json, false, page, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asks = 0;
    shell::PageDataProvider provide;
    // Left empty in the \"no provider\" case, where the page must come back unchanged although the
    // case holds a note.
    if (c.has_provider) provide = [&] { ++asks; return c.provided; };
    EXPECT_EQ(shell::splice_first_note(c.html, provide), c.want);
    EXPECT_EQ(asks, c.asks);
  }
}

// The text holds what could end or upset the element: closing tags in both letter cases, a
// comment, an ampersand and the separators U+2028 and U+2029.
TEST(FirstNoteSplice, NoTextOfTheNoteEndsTheElementAndItReadsBack) {
  const std::string text = "a</script><!-- b --> <p>&amp; x\xE2\x80\xA8y\xE2\x80\xA9z \xE2\x80\x94 ü</SCRIPT>";
  const std::string json = shell::Json{{"path", "/n/<a>&.md"}, {"text", text}}.dump();
  const std::string html = shell::splice_first_note("<head><!--ql:first-note--></head><body></body>",
                                                    [&] { return std::optional<std::string>(json); });

  ASSERT_TRUE(html.starts_with(std::string("<head>") + kOpen));
  ASSERT_TRUE(html.ends_with("</script></head><body></body>"));
  // Cuts out the JSON between the tags: the 6 is the length of \"<head>\", and the two asserts
  // above make sure that the parts taken off at either end are really there.
  const std::string inner = html.substr(6 + std::string(kOpen).size(),
                                        html.size() - 6 - std::string(kOpen).size() - std::string("</script></head><body></body>").size());
  // None of these may appear raw, yet the parse below must return the same text, so they have to
  // travel as JSON escapes.
  for (const char* banned : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"}) EXPECT_EQ(inner.find(banned), std::string::npos) << banned;
  EXPECT_NE(inner.find("\xE2\x80\x94"), std::string::npos);  // other text stays as UTF-8

  auto back = shell::Json::parse(inner);
  EXPECT_EQ(back.at("path"), "/n/<a>&.md");
  EXPECT_EQ(back.at("text"), text);
}

// Only \"dark\" and \"light\" reach the data-theme attribute. Other values, such as the one that
// would close the attribute and the tag, give the plain opening tag, as an empty one does.
TEST(FirstNoteSplice, CarriesTheWindowsThemeAndNothingElse) {
  const auto provide = [] { return std::optional<std::string>(R"({"path":"/a.md","text":"x"})"); };
  struct {
    const char* theme;
    const char* open;
  } cases[] = {
      {"dark", "<script type=\"application/json\" id=\"ql-first-note\" data-theme=\"dark\">"},
      {"light", "<script type=\"application/json\" id=\"ql-first-note\" data-theme=\"light\">"},
      {"\"><script>", kOpen},
      {"", kOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_TRUE(shell::splice_first_note("<!--ql:first-note-->", provide, c.theme).starts_with(c.open));
  }
}

}  // namespace
