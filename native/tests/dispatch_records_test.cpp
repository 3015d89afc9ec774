/*
 * Checks the readers that turn JSON into typed records, and the writers that go the other way. A
 * failing read is compared by its exact message, since that text ends up in the answer to a bad
 * command argument. The small adapters at the top let one helper run list readers and the
 * enumeration reader alike.
 */
#include <gtest/gtest.h>

#include "records.hpp"

using shell::Json;

namespace {

// The reader's message for a value, or "ok".
template <class F>
std::string read_message(F read, const char* json) {
  // Only ArgFault becomes text; anything else thrown escapes and fails the test. The value read is
  // dropped, so "ok" says that reading finished, not what it gave.
  try {
    read(Json::parse(json));
    return "ok";
  } catch (const ArgFault& f) {
    return f.what();
  }
}

// The list reader checks for a sequence first and then reads each element, so a fault may come
// from either level.
std::vector<TrayHome> homes(const Json& v) { return reader::list(v, read_tray_home); }
std::vector<SidebarMessage> messages(const Json& v) { return reader::list(v, read_sidebar_message); }

struct Case {
  const char* json;
  const char* message;
};

}  // namespace

// Unknown keys are ignored at both levels, yet a missing key and a null one are different faults.
// Where several are missing, the first is named: with only files given, the message is about root,
// not name.
TEST(RecordReading, TrayHomesAreStrict) {
  for (auto c : std::vector<Case>{
           {R"([{"root":"/r","name":"R","files":[]}])", "ok"},
           {R"([{"root":"/r","name":"R","files":[{"name":"a","path":"/r/a.md","extra":1}],"extra":2}])", "ok"},
           {R"([{"root":"/r","name":"R"}])", "missing field `files`"},
           {R"([{"root":"/r","name":"R","files":null}])", "invalid type: null, expected a sequence"},
           {R"([{"files":[]}])", "missing field `root`"},
           {R"([{"root":"/r","name":"R","files":[{"name":"a","path":null}]}])", "invalid type: null, expected a string"},
           {R"([{"root":"/r","name":"R","files":[{"path":"/a"}]}])", "missing field `name`"},
           {R"([{"root":"/r","name":"R","files":{}}])", "invalid type: map, expected a sequence"},
           {R"(["/r"])", "invalid type: string \"/r\", expected struct TrayHome"},
           {R"({"root":"/r"})", "invalid type: map, expected a sequence"},
       }) {
    EXPECT_EQ(read_message(homes, c.json), c.message) << c.json;
  }
}

// Line numbers must fit u32: 4294967295 passes and 4294967296 does not. A whole number out of
// range is an invalid value, while 2.5 is an invalid type.
TEST(RecordReading, SidebarMessagesAndTheirContext) {
  for (auto c : std::vector<Case>{
           {R"([{"text":"hi"},{"text":"a","context":null},{"text":"b","context":{}}])", "ok"},
           {R"([{"text":"a","id":7,"context":{"path":null,"heading":"H","fromLine":0,"toLine":4294967295}}])", "ok"},
           {R"([{"text":"a","context":{"fromLine":-1}}])", "invalid value: integer `-1`, expected u32"},
           {R"([{"text":"a","context":{"toLine":4294967296}}])", "invalid value: integer `4294967296`, expected u32"},
           {R"([{"text":"a","context":{"fromLine":2.5}}])", "invalid type: floating point `2.5`, expected u32"},
           {R"([{"text":"a","context":"here"}])", "invalid type: string \"here\", expected struct MessageContext"},
           {R"([{"context":null}])", "missing field `text`"},
           {R"([{"text":null}])", "invalid type: null, expected a string"},
           {R"([{"text":"a"},5])", "invalid type: integer `5`, expected struct SidebarMessage"},
       }) {
    EXPECT_EQ(read_message(messages, c.json), c.message) << c.json;
  }
  auto read = messages(Json::parse(R"([{"text":"a"},{"text":"b","context":null},{"text":"c","context":{"heading":"H","toLine":3}}])"));
  ASSERT_EQ(read.size(), 3u);
  // An absent context and a null one both read as empty, whereas an object gives a context whose
  // own members may still be empty.
  EXPECT_FALSE(read[0].context);
  EXPECT_FALSE(read[1].context);
  ASSERT_TRUE(read[2].context);
  EXPECT_EQ(read[2].context->heading, "H");
  EXPECT_FALSE(read[2].context->fromLine);
  EXPECT_EQ(read[2].context->toLine, 3u);
}

TEST(RecordReading, ReasonIsOneOfThreeExactNames) {
  EXPECT_EQ(read_reason(Json("userClose")), Reason::UserClose);
  EXPECT_EQ(read_reason(Json("removeHome")), Reason::RemoveHome);
  EXPECT_EQ(read_reason(Json("quit")), Reason::Quit);
  EXPECT_EQ(read_message(read_reason, R"("QUIT")"),
            "unknown variant `QUIT`, expected one of `userClose`, `removeHome`, `quit`");
  EXPECT_EQ(read_message(read_reason, "null"), "invalid type: null, expected string or map");
}

// Sorted keys would put content and exists ahead of path, so these strings also show that the
// order of writing is kept. Quotes, newlines and tabs inside values come out escaped.
TEST(RecordWriting, CompactWithMembersInDeclarationOrder) {
  Json a, b;
  to_json(a, FileContent{"/n/a \"q\".md", "line\n\ttab"});
  to_json(b, FileChanged{"/n/a.md", false});
  EXPECT_EQ(a.dump(), R"({"path":"/n/a \"q\".md","content":"line\n\ttab"})");
  EXPECT_EQ(b.dump(), R"({"path":"/n/a.md","exists":false})");
}
