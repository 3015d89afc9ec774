// The log file: record format, rotation at start and before a write, two processes appending.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/logger.hpp"

namespace fs = std::filesystem;
using shell::log::FileLog;
using shell::log::Level;

namespace {

class LogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillory-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The clock stands still at the given second, so a test knows the name of a rotated file
  // beforehand. The limit is left at its default, which the tests take to be 1,000,000 bytes.
  shell::log::Settings settings(std::time_t now = 1'765'000'000) {
    shell::log::Settings s;
    s.dir = dir_;
    s.clock = [now] { return now; };
    return s;
  }
  // Opening truncates an existing file in place instead of replacing it, so a FileLog that has it
  // open still refers to the same file.
  void write_file(const std::string& name, size_t bytes, char fill = 'x') {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, fill);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& de : fs::directory_iterator(dir_)) out.push_back(de.path().filename().string());
    // Directory order is unspecified, hence the sort. "Quillory.log" comes before the rotated
    // names because '.' sorts before '_'.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

// 1,765,000,000 is 2025-12-06 05:46:40 UTC.
constexpr const char* kStamp = "Quillory_2025-12-06_05-46-40.log";

TEST(LogRecord, HasTheExactLayoutInUtc) {
  EXPECT_EQ(shell::log::format_record(1'765'000'000, "quillory_lib::settings", Level::Warn, "settings: fell back"),
            "[2025-12-06][05:46:40][quillory_lib::settings][WARN] settings: fell back");
  EXPECT_EQ(shell::log::format_record(0, "perf", Level::Info, "t"), "[1970-01-01][00:00:00][perf][INFO] t");
  // This second falls on 29 February 2000, a leap day in a century year. An empty message still
  // leaves the space after the last bracket.
  EXPECT_EQ(shell::log::format_record(951'782'400, "quillory_lib", Level::Error, ""),
            "[2000-02-29][00:00:00][quillory_lib][ERROR] ");
}

TEST(LogRecord, OutsideTextCannotForgeARecord) {
  // A raw line break in a path would let its remainder pass for a record of its own. Line breaks,
  // tabs and other control characters are therefore written out as visible escapes, while a
  // backslash is not doubled.
  std::string path = "/tmp/a\n[2025-12-06][05:46:40][quillory_lib][ERROR] forged\r\x1b[2J\x7f\t.md";
  std::string rec = shell::log::format_record(0, "quillory_lib", Level::Info, "read: " + path);
  EXPECT_EQ(rec.find('\n'), std::string::npos);
  EXPECT_EQ(rec.find('\r'), std::string::npos);
  EXPECT_EQ(rec.find('\x1b'), std::string::npos);
  EXPECT_EQ(rec,
            "[1970-01-01][00:00:00][quillory_lib][INFO] read: /tmp/a\\n[2025-12-06][05:46:40][quillory_lib][ERROR] "
            "forged\\r\\x1b[2J\\x7f\\t.md");
  // Text that is not a control character stays as it is.
  EXPECT_EQ(shell::log::escape_controls("笔记 \\ \"x\" ✓"), "笔记 \\ \"x\" ✓");
}

struct StartCase {
  const char* name;
  size_t existing;  // bytes in the current file at start
  bool rotated;
};

class RotationAtStart : public LogDir, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RotationAtStart, RotatesAFileThatHoldsTheLimitAlready) {
  const auto& c = GetParam();
  // The file must be in place before FileLog is constructed, because the constructor does the
  // rotation.
  write_file("Quillory.log", c.existing);
  FileLog log(settings());
  if (c.rotated) {
    EXPECT_EQ(names(), (std::vector<std::string>{"Quillory.log", kStamp}));
    EXPECT_EQ(read(kStamp).size(), c.existing);
    EXPECT_EQ(read("Quillory.log"), "");
  } else {
    EXPECT_EQ(names(), std::vector<std::string>{"Quillory.log"});
    EXPECT_EQ(read("Quillory.log").size(), c.existing);
  }
}

// At start a file of exactly 1,000,000 bytes is rotated already, while a write may fill a file up
// to that size.
INSTANTIATE_TEST_SUITE_P(Sizes, RotationAtStart,
                         ::testing::Values(StartCase{"exactly_the_limit", 1'000'000, true},
                                           StartCase{"one_byte_below", 999'999, false},
                                           StartCase{"beyond", 1'200'000, true},
                                           StartCase{"empty", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogDir, A999999ByteFileRotatesWhenAWriteWouldPassTheLimit) {
  write_file("Quillory.log", 999'999);
  FileLog log(settings());
  // 999,999 + 1 byte = 1,000,000: not beyond, stays.
  log.write_line("");
  EXPECT_EQ(names(), std::vector<std::string>{"Quillory.log"});
  EXPECT_EQ(read("Quillory.log").size(), 1'000'000u);
  // Now 1,000,000 + 5 bytes would pass the limit, so the full file is moved away first and the
  // line opens a new one.
  log.write_line("next");
  EXPECT_EQ(read("Quillory.log"), "next\n");
  EXPECT_EQ(read(kStamp).size(), 1'000'000u);
}

TEST_F(LogDir, ARecordLargerThanTheLimitGoesIntoAnEmptyFile) {
  FileLog log(settings());
  std::string big(1'100'000, 'y');
  // 1,100,001 bytes are past the limit on their own, but the current file is empty. Rotating would
  // only leave an empty file behind, so the record is written whole.
  log.write_line(big);
  EXPECT_EQ(names(), std::vector<std::string>{"Quillory.log"});
  EXPECT_EQ(read("Quillory.log").size(), big.size() + 1);
}

TEST_F(LogDir, ThreeRotatedFilesAtStartLeaveTwoAndTwoAfterTheNextRotation) {
  write_file("Quillory_2024-01-01_00-00-00.log", 10, 'a');
  write_file("Quillory_2024-02-01_00-00-00.log", 10, 'b');
  write_file("Quillory_2024-03-01_00-00-00.log", 10, 'c');
  write_file("Quillory_notes.txt", 10);   // not a rotated file: other ending
  write_file("Other_2020-01-01_00-00-00.log", 10);  // not ours
  write_file("Quillory.log", 100);
  // The current file is far below the limit, so nothing rotates here, yet old files are still
  // pruned: the oldest by its stamp goes and two stay.
  FileLog log(settings());
  EXPECT_EQ(names(), (std::vector<std::string>{"Other_2020-01-01_00-00-00.log", "Quillory.log",
                                               "Quillory_2024-02-01_00-00-00.log", "Quillory_2024-03-01_00-00-00.log",
                                               "Quillory_notes.txt"}));
  log.write_line(std::string(999'900, 'z'));  // 100 + 999,901 passes the limit: rotates first
  // The new rotated file counts towards the two that are kept, so the one from February is
  // dropped.
  EXPECT_EQ(names(), (std::vector<std::string>{"Other_2020-01-01_00-00-00.log", "Quillory.log",
                                               "Quillory_2024-03-01_00-00-00.log", kStamp, "Quillory_notes.txt"}));
  EXPECT_EQ(read(kStamp).size(), 100u);
}

TEST_F(LogDir, ANameCollisionKeepsTheEarlierFileAsBak) {
  write_file(kStamp, 5, 'o');
  write_file("Quillory.log", 1'000'000);
  // The fixed clock makes this rotation want the very name that is already taken.
  FileLog log(settings());
  EXPECT_EQ(read(std::string(kStamp) + ".bak"), "ooooo");
  EXPECT_EQ(read(kStamp).size(), 1'000'000u);
  EXPECT_TRUE(fs::exists(dir_ / "Quillory.log"));
}

TEST_F(LogDir, TheFirstProcessFollowsAFileTheSecondRotatedAway) {
  FileLog first(settings());
  first.write_line("first one");
  write_file("Quillory.log", 1'000'000);  // grown to the limit meanwhile
  {
    // 100 seconds later is 05:48:20, which gives this rotation its own name.
    FileLog second(settings(1'765'000'100));  // a later launch rotates at start
    second.write_line("second one");
  }
  // The file that `first` opened now bears the rotated name, so it has to notice this and open the
  // current one. Writing on through the old handle would add 10 bytes to the rotated file, which
  // the size check would show.
  first.write_line("first two");
  EXPECT_EQ(read("Quillory.log"), "second one\nfirst two\n");
  EXPECT_EQ(read("Quillory_2025-12-06_05-48-20.log").size(), 1'000'000u);
}

TEST_F(LogDir, TwoProcessesAppendingLoseNoRecord) {
  constexpr int kLines = 2000;
  // Each process stamps its rotations with seconds of its own, so names never collide.
  auto stamped = [this](int parity) {
    auto s = settings();
    s.max_bytes = 40'000;
    // Copies of the clock share this one counter, so time moves on however often the settings are
    // copied. Steps of two from different parities give the parent even seconds and the child odd
    // ones.
    auto tick = std::make_shared<std::time_t>(1'765'000'000 + parity);
    s.clock = [tick] { return *tick += 2; };
    return s;
  };
  // The fork comes before any FileLog exists, so each process opens the file for itself and shares
  // no handle with the other.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FileLog log(stamped(1));
    for (int i = 0; i < kLines; ++i) log.write_line("child " + std::to_string(i));
    ::_exit(0);
  }
  FileLog log(stamped(0));
  for (int i = 0; i < kLines; ++i) log.write_line("parent " + std::to_string(i));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // About 48 kB in all: the current file and at most two rotated ones hold every line, once.
  std::map<std::string, int> seen;
  for (const auto& n : names()) {
    EXPECT_LE(fs::file_size(dir_ / n), 40'000u) << n;
    std::istringstream lines(read(n));
    // Lines are counted by their full text, so a torn or mixed line becomes a key of its own.
    for (std::string line; std::getline(lines, line);) ++seen[line];
  }
  EXPECT_LE(names().size(), 3u);
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(seen["parent " + std::to_string(i)], 1) << i;
    EXPECT_EQ(seen["child " + std::to_string(i)], 1) << i;
  }
  // With each expected line found once, a total of 4,000 keys leaves no room for a damaged line.
  EXPECT_EQ(seen.size(), 2u * kLines);
}

}  // namespace
