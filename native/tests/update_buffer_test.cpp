// The download buffer: bytes kept in order whatever the chunk sizes, across the switch to
// 2 MiB pages and across growth with and without room made first.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/updater.hpp"

using shell::updater::Bytes;

TEST(DownloadBuffer, KeepsEveryByteInOrder) {
  std::mt19937 rng(7);
  std::string source(9 << 20, '\0');
  for (auto& c : source) c = static_cast<char>(rng());
  const struct {
    const char* name;
    std::size_t reserved;  // room made before the first byte
    std::size_t total;
  } cases[] = {
      {"small, grown", 0, 100'000},
      {"past 2 MiB, grown", 0, (5 << 20) + 123},
      {"announced exactly", (3 << 20) + 1, (3 << 20) + 1},
      {"announced short, then grown", 1 << 20, 9 << 20},
      {"announced long", 8 << 20, (2 << 20) - 1},
  };
  for (const auto& c : cases) {
    Bytes b;
    ASSERT_TRUE(b.reserve(c.reserved)) << c.name;
    std::size_t at = 0;
    while (at < c.total) {
      std::size_t n = std::min<std::size_t>(rng() % 40'000, c.total - at);
      ASSERT_TRUE(b.append(source.data() + at, n)) << c.name;
      at += n;
    }
    EXPECT_EQ(b.size(), c.total) << c.name;
    EXPECT_TRUE(b.view() == std::string_view(source).substr(0, c.total)) << c.name;
    Bytes moved = std::move(b);
    EXPECT_EQ(b.size(), 0u) << c.name;
    EXPECT_TRUE(moved.view() == std::string_view(source).substr(0, c.total)) << c.name;
  }
}
