// The UI language: the matcher, the system's language from the locale variables, and the
// process that keeps the language it started with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "invoke_process.hpp"
#include "settings.hpp"
#include "temp_folder.hpp"

using shell::Json;

// The part before the first `-` or `_` decides, whatever its case: `zh-Hant-TW` and `ZH_tw` both
// give `zh`. It must match whole, so `zhx` finds nothing, and a leading hyphen leaves nothing to
// match, while a trailing one does no harm.
TEST(UiLanguage, MatcherTable) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"zh", "zh"},      {"zh-Hant-TW", "zh"}, {"ZH_tw", "zh"},      {"ja-JP", "ja"},     {"ko", "ko"},
      {"en-GB", "en"},   {"EN", "en"},         {"zhx", std::nullopt}, {"pt-BR", std::nullopt},
      {"system", std::nullopt}, {"", std::nullopt}, {"-zh", std::nullopt}, {"zh-", "zh"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [tag, code] : cases) {
    auto got = match_supported_language(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    EXPECT_EQ(got, code) << tag.value_or("(none)");
  }
}

TEST(UiLanguage, PreferenceThenTheLocaleThenEnglish) {
  struct Case {
    const char* pref;  // null: no preference
    std::vector<std::pair<const char*, const char*>> env;
    const char* code;
  };
  // Order of choice, as the rows show it: a supported preference, then LANGUAGE, LC_ALL,
  // LC_MESSAGES and LANG. `C` names no language and is passed over, so LC_ALL=C with
  // LC_MESSAGES=ja_JP@euro gives `ja` before LANG=ko_KR is reached. An unsupported language stops
  // the search: LANGUAGE=pt_BR:ja ends in `en` although LANG is Japanese.
  const std::vector<Case> cases = {
      {nullptr, {{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {"ko", {{"LANG", "en_US.UTF-8"}}, "ko"},
      {"system", {{"LANG", "zh_CN.UTF-8"}}, "zh"},
      {nullptr, {{"LANG", "pt_BR.UTF-8"}}, "en"},
      {nullptr, {{"LANGUAGE", "ko:ja"}, {"LANG", "ja_JP.UTF-8"}}, "ko"},
      {nullptr, {{"LANGUAGE", "pt_BR:ja"}, {"LANG", "ja_JP.UTF-8"}}, "en"},  // the first entry decides
      {nullptr, {{"LC_ALL", "C"}, {"LC_MESSAGES", "ja_JP@euro"}, {"LANG", "ko_KR"}}, "ja"},
      {nullptr, {{"LC_ALL", "C.UTF-8"}, {"LANG", "POSIX"}}, "en"},
      {nullptr, {{"LANG", "ja.UTF-8"}}, "ja"},
      {nullptr, {}, "en"},
      {"zh-TW", {{"LANG", "ja_JP.UTF-8"}}, "zh"},
  };
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  // Copied into strings because the pointer from getenv may not outlive the setenv and unsetenv
  // calls below. nullopt records a variable that was not set, as distinct from one set to nothing.
  for (const char* v : vars) saved.push_back(std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
  for (const auto& c : cases) {
    // Cleared before every row, so neither the machine's own locale nor the row before can answer
    // for a variable this row leaves out.
    for (const char* v : vars) ::unsetenv(v);
    for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
    auto pref = c.pref ? std::optional<std::string_view>(c.pref) : std::nullopt;
    EXPECT_EQ(resolve_ui_language(pref), c.code) << (c.pref ? c.pref : "(none)") << " / " << (c.env.empty() ? "" : c.env[0].second);
    EXPECT_EQ(resolve_language(pref), c.code);
  }
  // The checks above are EXPECTs, which do not return from the test, so the environment is put
  // back after a mismatch too.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(vars[i], saved[i]->c_str(), 1);
    else ::unsetenv(vars[i]);
  }
}

// A real process: the language is fixed at start; a stored choice takes effect at the next start.
TEST(UiLanguage, AStoredChoiceTakesEffectAtTheNextStart) {
  TempFolder t;
  const std::map<std::string, std::string> env = {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""},
                                                   {"LANG", "ja_JP.UTF-8"}};
  {
    invoke_test::InvokeProcess p(t.path(), env);
    EXPECT_EQ(p.call("get_language")["ok"], "ja");
    auto patched = p.call("patch_settings", {{"patch", {{"language", "ko"}}}});
    ASSERT_TRUE(patched.contains("ok")) << patched.dump();
    EXPECT_EQ(patched["ok"]["language"], "ko");
    EXPECT_EQ(p.call("get_language")["ok"], "ja");  // this process keeps its language
    // This call answers for the preference it is given, apart from the language the process runs
    // in.
    EXPECT_EQ(p.call("resolve_language", {{"pref", "ko"}})["ok"], "ko");
    auto events = p.take_events("ql:settings-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], patched["ok"]);
    EXPECT_EQ(p.finish(), 0);
  }
  {
    invoke_test::InvokeProcess p(t.path(), env);
    EXPECT_EQ(p.call("get_language")["ok"], "ko");
    // A null preference and a missing one both fall to the locale, `ja`, even though `ko` is
    // stored and in use.
    EXPECT_EQ(p.call("resolve_language", {{"pref", nullptr}})["ok"], "ja");
    EXPECT_EQ(p.call("resolve_language")["ok"], "ja");
    EXPECT_EQ(p.call("get_settings")["ok"]["language"], "ko");
    // `theme` is valid and comes first, yet the unknown `nope` refuses the whole patch: theme
    // stays null and no event is sent.
    auto bad = p.call("patch_settings", {{"patch", {{"theme", "dark"}, {"nope", 1}}}});
    EXPECT_EQ(bad["err"].dump(), R"({"code":"UNKNOWN_SETTING","params":{"key":"nope"}})");
    EXPECT_EQ(p.call("get_settings")["ok"]["theme"], nullptr);
    EXPECT_TRUE(p.take_events("ql:settings-changed").empty());
    EXPECT_EQ(p.finish(), 0);
  }
  Settings expected;
  expected.language = "ko";
  EXPECT_EQ(read_text(t / "config" / "com.vantor.quillory" / "settings.json"), settings_file_text(expected));
}
