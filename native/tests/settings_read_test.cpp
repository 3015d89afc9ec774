// Reading and writing settings.json: the strict reader, start-up's reading of what it can, the
// exact text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings.hpp"
#include "recording_app.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Starts from the defaults and applies one change, so a row in the tables names just the settings
// in which it differs.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

}  // namespace

TEST(SettingsFile, TextOfTheDefaultRecordAndOfAFullOne) {
  // The comparison fixes the order of the keys, the two-space indent and the missing line break at
  // the end. Settings without a value are written as null, not left out.
  EXPECT_EQ(settings_file_text(Settings{}),
            "{\n"
            "  \"resident\": true,\n"
            "  \"language\": null,\n"
            "  \"theme\": null,\n"
            "  \"scratch_dir\": null,\n"
            "  \"welcome_seed_rev\": 0,\n"
            "  \"preferred_agent\": null,\n"
            "  \"check_spelling\": false,\n"
            "  \"last_seen_version\": null,\n"
            "  \"setup_card_rev\": 0,\n"
            "  \"update_source_memory\": {\n"
            "    \"last_good\": null,\n"
            "    \"last_good_failed\": false\n"
            "  },\n"
            "  \"update_fail_notice\": null\n"
            "}");
  Settings s;
  s.resident = false;
  s.language = "ja";
  s.theme = "dark";
  s.scratch_dir = "/home/u/笔记 \"q\"\\\n\x01";
  // The largest value 32 bits can hold without a sign; it must come out as 4294967295, not as a
  // negative number.
  s.welcome_seed_rev = 4294967295u;
  s.preferred_agent = "claude";
  s.check_spelling = true;
  s.last_seen_version = "0.15.6";
  s.setup_card_rev = 3;
  s.update_source_memory = {"mirror", true};
  s.update_fail_notice = FailNoticeRecord{"0.16.0", 1734000000000};
  EXPECT_EQ(settings_compact_text(s),
            R"({"resident":false,"language":"ja","theme":"dark","scratch_dir":"/home/u/笔记 \"q\"\\\n\u0001",)"
            R"("welcome_seed_rev":4294967295,"preferred_agent":"claude","check_spelling":true,)"
            R"("last_seen_version":"0.15.6","setup_card_rev":3,)"
            R"("update_source_memory":{"last_good":"mirror","last_good_failed":true},)"
            R"("update_fail_notice":{"version":"0.16.0","shown_at":1734000000000.0}})");
  std::string pretty = settings_file_text(s);
  EXPECT_NE(pretty.find("  \"update_fail_notice\": {\n    \"version\": \"0.16.0\",\n    \"shown_at\": 1734000000000.0\n  }\n}"),
            std::string::npos)
      << pretty;
  // What is written reads back as the same record.
  auto back = parse_settings_text(pretty);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  EXPECT_EQ(back.value(), s);
}

TEST(SettingsFile, ShownAtIsTheShortestRoundTripWithPointZeroForWholeNumbers) {
  // Whole numbers get `.0`, fractions keep the fewest digits that read back to the same double,
  // and 9999999999999998 is still written out while 1e16 takes an exponent. JSON has no NaN or
  // infinity, so both are written as null.
  const std::vector<std::pair<double, std::string>> cases = {
      {1734000000000, "1734000000000.0"}, {0, "0.0"},        {1734000000000.5, "1734000000000.5"},
      {0.1, "0.1"},                       {1e16, "1e+16"},   {9999999999999998, "9999999999999998.0"},
      {-3, "-3.0"},                       {NAN, "null"},     {INFINITY, "null"},
  };
  for (const auto& [value, text] : cases) {
    Settings s;
    s.update_fail_notice = FailNoticeRecord{"v", value};
    std::string compact = settings_compact_text(s);
    EXPECT_NE(compact.find("\"shown_at\":" + text + "}"), std::string::npos) << compact;
    // The null written for NaN and infinity holds no number to compare, so just the finite values
    // are read back.
    if (std::isfinite(value)) {
      auto back = parse_settings_text(compact);
      ASSERT_TRUE(back.ok());
      // Exact equality is right for these doubles: the text must give back the very same value,
      // not a near one.
      EXPECT_EQ(back->update_fail_notice->shown_at, value);
    }
  }
}

TEST(SettingsFile, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    Settings expected;  // a failing read loads the default record
  };
  const Settings d;
  // Damage costs as little as its kind allows. A wrong-typed key falls to its default and its
  // neighbours are kept; a syntax error, trailing text or invalid UTF-8 loses the whole record.
  // Revisions must be whole numbers in u32: 4294967295 is taken, 4294967296 is not, nor is 2.0. A
  // key given twice is dropped even when both values agree, and a bad member inside
  // `update_source_memory` resets that object. The nesting limit counts the outer object, so 511
  // lists inside it are accepted, while 100,000 must fail without exhausting the stack.
  const std::vector<Case> cases = {
      {"empty file", "", d},
      {"only whitespace", " \t\r\n", d},
      {"empty object", "{}", d},
      {"one key", R"({"resident": false})", with([](Settings& s) { s.resident = false; })},
      {"whitespace around", " \r\n\t{\"check_spelling\":true}\n\t ", with([](Settings& s) { s.check_spelling = true; })},
      {"flag as text", R"({"resident": "no", "theme": "dark"})", with([](Settings& s) { s.theme = "dark"; })},
      {"flag as null", R"({"check_spelling": null, "resident": false})", with([](Settings& s) { s.resident = false; })},
      {"text as number", R"({"theme": 1, "language": "ja", "welcome_seed_rev": 2})",
       with([](Settings& s) { s.language = "ja", s.welcome_seed_rev = 2; })},
      {"optional text null", R"({"theme": null, "language": "ko"})", with([](Settings& s) { s.language = "ko"; })},
      {"revision too large", R"({"welcome_seed_rev": 4294967296, "setup_card_rev": 3})",
       with([](Settings& s) { s.setup_card_rev = 3; })},
      {"revision negative", R"({"welcome_seed_rev": -1})", d},
      {"revision fractional", R"({"setup_card_rev": 2.0})", d},
      {"revision null", R"({"setup_card_rev": null})", d},
      {"revision at the top", R"({"setup_card_rev": 4294967295})", with([](Settings& s) { s.setup_card_rev = 4294967295u; })},
      {"unknown key ignored", R"({"Resident": false, "zoom": 3, "welcome_seed_rev": 2})",
       with([](Settings& s) { s.welcome_seed_rev = 2; })},
      {"memory not an object", R"({"update_source_memory": 7, "language": "zh"})", with([](Settings& s) { s.language = "zh"; })},
      {"memory with a wrong member", R"({"update_source_memory": {"last_good": 3}, "resident": false})",
       with([](Settings& s) { s.resident = false; })},
      {"memory partial", R"({"update_source_memory": {"last_good_failed": true, "x": 1}})",
       with([](Settings& s) { s.update_source_memory.last_good_failed = true; })},
      {"notice without shown_at", R"({"update_fail_notice": {"version": "1"}, "theme": "light"})",
       with([](Settings& s) { s.theme = "light"; })},
      {"notice as text", R"({"update_fail_notice": "soon"})", d},
      {"notice with extra key", R"({"update_fail_notice": {"version": "1", "shown_at": 5, "by": "x"}})",
       with([](Settings& s) { s.update_fail_notice = FailNoticeRecord{"1", 5}; })},
      {"byte-order mark", "\xEF\xBB\xBF{\"resident\": false}", with([](Settings& s) { s.resident = false; })},
      {"only a byte-order mark", "\xEF\xBB\xBF", d},
      {"text after the value", R"({"resident": false} x)", d},
      {"two values", R"({"resident": false}{})", d},
      {"key twice", R"({"resident": false, "resident": false, "theme": "dark"})", with([](Settings& s) { s.theme = "dark"; })},
      {"key twice inside", R"({"update_source_memory": {"last_good": "github", "last_good": null}, "resident": false})",
       with([](Settings& s) { s.resident = false; })},
      {"truncated", "{\"resident\": false, \"theme\": \"da", d},
      {"garbage", "\x89PNG\r\n\x1a\n", d},
      {"a list at the top", R"([{"resident": false}])", d},
      {"a string at the top", R"("resident")", d},
      {"not an object", "[true]", d},
      {"syntax error", R"({"resident": false,})", d},
      {"comment", "// x\n{\"resident\": false}", d},
      {"not UTF-8", "{\"theme\": \"\xff\"}", d},
      {"form feed is not whitespace", "\f{\"resident\": false}", d},
      {"nested 100,000 deep", "{\"resident\": false, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", d},
      {"nested at the depth allowed", "{\"resident\": false, \"x\": " + std::string(511, '[') + std::string(511, ']') + "}",
       with([](Settings& s) { s.resident = false; })},
  };
  ScopedConfigHome home;
  RecordingApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One home serves all rows; each row overwrites the file of the one before.
    home.put(c.text);
    EXPECT_EQ(load_settings(app), c.expected);
    EXPECT_EQ(read_text(home.file()), c.text);  // never written back
  }
}

TEST(SettingsFile, MissingOrUnreadableFileLoadsTheDefaults) {
  ScopedConfigHome home;
  RecordingApp app;
  EXPECT_EQ(load_settings(app), Settings{});
  // Loading must not create even the configuration folder.
  EXPECT_FALSE(fs::exists(home.file().parent_path()));  // nothing created at start-up
  fs::create_directories(home.file());                  // a folder where the file should be
  EXPECT_EQ(load_settings(app), Settings{});
}

TEST(SettingsFile, ReaderTextsNameTheKeyAndTheMismatch) {
  // This reader is strict: it returns an error where start-up would take a default. The detail
  // gives the type found, the type expected and the key; a value that is not an object at the top
  // has no key to name.
  const std::vector<std::pair<shell::Json, std::string>> cases = {
      {{{"resident", "no"}}, "invalid type: string \"no\", expected a boolean at key `resident`"},
      {{{"welcome_seed_rev", -1}}, "invalid value: integer `-1`, expected u32 at key `welcome_seed_rev`"},
      {{{"language", shell::Json::array()}}, "invalid type: sequence, expected a string or null at key `language`"},
      {shell::Json(3), "invalid type: integer `3`, expected struct Settings"},
  };
  for (const auto& [value, text] : cases) {
    auto r = read_settings(value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "INVALID_SETTINGS");
    EXPECT_EQ(r.error().params.at("detail"), text);
  }
}

TEST(SettingsFile, WhatStartUpDropsAndWhetherTheFileReadsWhole) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::size_t dropped;
  };
  // `readable` is false exactly where something was dropped. Unknown keys and malformed update
  // keys do not count, so the fourth row reads whole. Two wrong-typed keys count as two, a
  // repeated key as one, and a text that cannot be parsed as one for the whole file. A byte-order
  // mark counts as one even before an empty object.
  const std::vector<Case> cases = {
      {"empty file", "", true, 0},
      {"only whitespace", "\n \t", true, 0},
      {"a whole record", settings_file_text(Settings{}), true, 0},
      {"unknown key and malformed update keys", R"({"zoom": 1, "update_source_memory": 7, "update_fail_notice": 1})",
       true, 0},
      {"one key of the wrong type", R"({"resident": "no", "theme": "dark"})", false, 1},
      {"two keys of the wrong type", R"({"resident": "no", "setup_card_rev": -1, "theme": "dark"})", false, 2},
      {"key twice", R"({"theme": "dark", "theme": "light"})", false, 1},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, 1},
      {"truncated", R"({"resident": fal)", false, 1},
      {"garbage", "\x01\x02garbage", false, 1},
      {"wrong type at the top", R"([false])", false, 1},
      {"text after the value", R"({} {})", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_settings_text(c.text);
    EXPECT_EQ(read.readable, c.readable);
    EXPECT_EQ(read.dropped.size(), c.dropped);
  }
  auto one = read_settings_text(R"({"resident": "no", "theme": "dark"})");
  // The strict reader's wording is reused for the dropped key, with what becomes of the setting
  // added at the end.
  EXPECT_EQ(one.dropped.at(0),
            "invalid type: string \"no\", expected a boolean at key `resident`; that setting takes its default");
}

TEST(SettingsFile, WhatStandsInTheFilesPlaceLoadsTheDefaultsWithoutWaiting) {
  ScopedConfigHome home;
  fs::create_directories(home.file().parent_path());
  // A FIFO: opening it for reading would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(home.file().c_str(), 0600), 0);
  auto fifo = load_settings_file();
  EXPECT_EQ(fifo.record, Settings{});
  // No text at all, as distinct from an empty text: nothing was read from the FIFO.
  EXPECT_FALSE(fifo.text);
  fs::remove(home.file());
  fs::create_directory(home.file());
  EXPECT_EQ(load_settings_file().record, Settings{});
  // The folder is empty, so fs::remove can delete it and free the path for the link.
  fs::remove(home.file());
  // A link is read through; a dangling one is no file.
  write_text(home.root() / "real.json", R"({"theme": "dark"})");
  fs::create_symlink(home.root() / "real.json", home.file());
  EXPECT_EQ(load_settings_file().record.theme, "dark");
  // Removing the target leaves the link in place but pointing nowhere, and loading gives the
  // defaults instead of an error.
  fs::remove(home.root() / "real.json");
  EXPECT_EQ(load_settings_file().record, Settings{});
}
