// The download buffer and the hash taken as the bytes arrive.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/updater.hpp"
#include "update_support.hpp"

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

// A package hashed while it arrives verifies as the whole package does; a hash over other
// bytes of the same length fails it, and one over a different length is not used.
TEST(DownloadPrehash, StandsInForTheWholePackageOnlyWhenItCoveredIt) {
  update_test::SigningKey key;
  std::mt19937 rng(3);
  std::string package(300'000, '\0');
  for (auto& c : package) c = static_cast<char>(rng());
  const std::string sig = key.sign(package, "quillory 0.16.0");
  auto fed = [](std::string_view text, std::size_t piece) {
    shell::updater::Prehash h;
    for (std::size_t at = 0; at < text.size(); at += piece) h.update(text.substr(at, piece));
    return h;
  };
  std::string other = package;
  other[12345] ^= 1;
  const struct {
    const char* name;
    shell::updater::Prehash hash;
    std::optional<std::string> want;
  } cases[] = {
      {"fed in odd pieces", fed(package, 16'381), std::nullopt},
      {"fed in one piece", fed(package, package.size()), std::nullopt},
      {"other bytes of the same length", fed(other, 4096), "the package's signature does not verify"},
      {"a shorter feed is not used", fed(std::string_view(package).substr(0, 1000), 100), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::updater::verify_minisign(key.pubkey(), sig, package, "quillory 0.16.0", &c.hash), c.want) << c.name;
  // The digest can be read more than once while feeding goes on.
  auto h = fed(package, 1 << 20);
  EXPECT_EQ(h.digest(), h.digest());
  EXPECT_EQ(h.length(), package.size());
}
