#pragma once
// The hash of the embedded frontend's lookup table, shared by the build-time embedder and the
// shell: a key's bucket picks a displacement seed, the seed picks its slot (hash and displace).
#include <cstdint>
#include <string_view>

namespace shell::perfect_hash {

constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 1469598103934665603ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Slot of a key in a table of `slots` entries with `buckets` displacement seeds.
constexpr std::uint32_t slot(std::string_view key, const std::uint32_t* seeds, std::uint32_t buckets,
                             std::uint32_t slots) {
  std::uint32_t b = static_cast<std::uint32_t>(hash(key, 0) % buckets);
  return static_cast<std::uint32_t>(hash(key, std::uint64_t{seeds[b]} + 1) % slots);
}

}  // namespace shell::perfect_hash
