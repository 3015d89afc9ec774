// The note the program was launched on, read for the page's first frame: only one plain request
// for a small Markdown file gives it, and looking never changes the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "launch.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// The fields not set here keep their defaults, which makes this the plain request that the refused
// cases depart from.
OpenRequest request(const fs::path& p) {
  OpenRequest r;
  r.path = p.string();
  return r;
}

struct FirstNoteCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Makes the files under the folder and answers the queue's requests.
  std::function<std::vector<OpenRequest>(const fs::path& dir)> queue;
  std::optional<std::string> text;  // the note's text, for the first request's path; none: no note
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FirstNoteCase& c, std::ostream* os) { *os << c.name; }

// Holds a two-byte letter, markup and quotes, so a text that was escaped or re-encoded on the way
// would not compare equal.
const std::string kNote = "# Plan\n\nÜber <b>&</b> \"quoted\"\n";
// Exactly the greatest size accepted; over_the_limit adds a single byte to it and must get
// nothing.
const std::string kFull(kFirstNoteMaxBytes, 'x');

std::vector<OpenRequest> note_at(const fs::path& dir, const char* name, const std::string& text) {
  write_text(dir / name, text);
  return {request(dir / name)};
}

// Changes one field of a request that is otherwise accepted, so a refusal can only come from that
// field.
std::vector<OpenRequest> plain_note_with(const fs::path& dir, const std::function<void(OpenRequest&)>& change) {
  auto q = note_at(dir, "a.md", kNote);
  change(q.front());
  return q;
}

// The table copies kNote and kFull while namespace-scope objects are initialised, which runs from
// top to bottom here, so both strings must stay defined above it.
const FirstNoteCase kCases[] = {
    {"small_note", [](const fs::path& d) { return note_at(d, "a.md", kNote); }, kNote},
    {"markdown_any_case", [](const fs::path& d) { return note_at(d, "B.MarkDown", kNote); }, kNote},
    {"exactly_the_limit", [](const fs::path& d) { return note_at(d, "full.md", kFull); }, kFull},
    {"link_to_a_note",
     [](const fs::path& d) {
       // The request names the link, and the test later expects that same path back, not
       // target.md.
       write_text(d / "target.md", kNote);
       fs::create_symlink(d / "target.md", d / "link.md");
       return std::vector{request(d / "link.md")};
     },
     kNote},
    {"two_requests",
     [](const fs::path& d) {
       // Both requests name the same good note, so it is the count of two that refuses them, not a
       // doubt about which note is meant.
       auto q = note_at(d, "a.md", kNote);
       q.push_back(q.front());
       return q;
     },
     std::nullopt},
    {"empty_queue", [](const fs::path&) { return std::vector<OpenRequest>{}; }, std::nullopt},
    {"folder_request", [](const fs::path& d) { return plain_note_with(d, [](auto& r) { r.folder = true; }); }, std::nullopt},
    {"reveal", [](const fs::path& d) { return plain_note_with(d, [](auto& r) { r.reveal = RevealTarget{"Plan", 1}; }); },
     std::nullopt},
    {"wait_id", [](const fs::path& d) { return plain_note_with(d, [](auto& r) { r.waitId = 4; }); }, std::nullopt},
    {"source", [](const fs::path& d) { return plain_note_with(d, [](auto& r) { r.source = "agent"; }); }, std::nullopt},
    {"unsupported_name", [](const fs::path& d) { return plain_note_with(d, [](auto& r) { r.unsupported_name = true; }); },
     std::nullopt},
    {"txt_name", [](const fs::path& d) { return note_at(d, "a.txt", kNote); }, std::nullopt},
    {"relative_path",
     [](const fs::path& d) {
       // The same file is accepted by its absolute path, which leaves the form of the path as the
       // sole reason for the refusal.
       note_at(d, "a.md", kNote);
       // A relative path that does name the note from here.
       return std::vector{request(fs::relative(d / "a.md", fs::current_path()))};
     },
     std::nullopt},
    {"directory",
     [](const fs::path& d) {
       // The name passes as Markdown, so the refusal has to come from the kind of entry found on
       // disk.
       fs::create_directory(d / "x.md");
       return std::vector{request(d / "x.md")};
     },
     std::nullopt},
    {"fifo",
     [](const fs::path& d) {
       // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
       // test. The throw matters too: without the FIFO the case would pass merely as a missing
       // file.
       if (::mkfifo((d / "x.md").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       return std::vector{request(d / "x.md")};
     },
     std::nullopt},
    {"link_to_a_device",
     [](const fs::path& d) {
       // The link's own name ends in .md and its target never reaches an end, so the target's kind
       // or a bound on the read has to stop it.
       fs::create_symlink("/dev/zero", d / "zero.md");
       return std::vector{request(d / "zero.md")};
     },
     std::nullopt},
    {"over_the_limit", [](const fs::path& d) { return note_at(d, "big.md", kFull + "x"); }, std::nullopt},
    {"not_utf8", [](const fs::path& d) { return note_at(d, "a.md", "caf\xE9\n"); }, std::nullopt},
    {"nul_byte", [](const fs::path& d) { return note_at(d, "a.md", std::string("a\0b", 3)); }, std::nullopt},
    {"leading_bom", [](const fs::path& d) { return note_at(d, "a.md", "\xEF\xBB\xBF# Plan\n"); }, std::nullopt},
    {"missing_file", [](const fs::path& d) { return std::vector{request(d / "gone.md")}; }, std::nullopt},
};

class FirstNoteRules : public testing::TestWithParam<FirstNoteCase> {};

TEST_P(FirstNoteRules, GivesTheNoteOnlyForOnePlainSmallMarkdownFile) {
  const auto& c = GetParam();
  TempFolder dir;
  PendingOpen pending;
  // Runs the case's lambda first, so the files exist before first_note looks. The requests stay in
  // queued for the path comparison at the end.
  auto queued = c.queue(dir.path());
  pending.append(queued);

  auto note = first_note(pending);
  // Both forms must refuse: a JSON answer for a request that first_note turns down would still put
  // the note on the page.
  if (!c.text) {
    EXPECT_FALSE(note.has_value());
    EXPECT_FALSE(first_note_json(pending).has_value());
    return;
  }
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->path, queued.front().path);
  EXPECT_EQ(note->text, *c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstNoteRules, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstNote, LookingLeavesTheQueueForThePage) {
  TempFolder dir;
  // One request gives a note and two give none, so the queue is checked after both outcomes.
  for (std::size_t count : {1u, 2u}) {
    PendingOpen pending;
    // Parentheses matter: they ask for count copies of the one request.
    std::vector<OpenRequest> queued(count, note_at(dir.path(), "a.md", kNote).front());
    pending.append(queued);
    (void)first_note(pending);
    (void)first_note_json(pending);
    // Taking is what empties the queue. All count requests must still be there after both looks,
    // and a second take must find nothing.
    auto taken = take_pending_open(pending);
    ASSERT_EQ(taken.size(), count);
    for (const auto& r : taken) EXPECT_EQ(r.path, queued.front().path);
    EXPECT_TRUE(take_pending_open(pending).empty());
  }
}

TEST(FirstNote, JsonHoldsThePathThenTheText) {
  TempFolder dir;
  PendingOpen pending;
  pending.append(note_at(dir.path(), "a.md", "line \"one\"\n\ttwo"));
  // The whole string is compared, so key order and spacing count. The path is put in unescaped,
  // which holds as long as the temp folder's name has no character that JSON must escape.
  EXPECT_EQ(first_note_json(pending),
            R"({"path":")" + (dir / "a.md").string() + R"(","text":"line \"one\"\n\ttwo"})");
}

}  // namespace
