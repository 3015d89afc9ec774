#include "shell/image_header.hpp"

#include <cstring>

namespace shell {
namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool starts(std::string_view b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
}

std::optional<ImageHeader> sized(std::string_view format, std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0) return std::nullopt;
  return ImageHeader{format, w, h};
}

std::optional<ImageHeader> png(std::string_view b) {
  // The signature, then IHDR first: its length, its type, width and height.
  if (b.size() < 24 || !starts(b, "IHDR", 12)) return std::nullopt;
  return sized("png", be32(b, 16), be32(b, 20));
}

// Skips a run of data sub-blocks (a length byte, that many bytes) up to its empty block; the
// position after it, or npos when the bytes end first.
std::size_t skip_sub_blocks(std::string_view b, std::size_t at) {
  while (at < b.size()) {
    std::size_t len = std::uint8_t(b[at]);
    if (len == 0) return at + 1;
    at += 1 + len;
  }
  return std::string_view::npos;
}

std::optional<ImageHeader> gif(std::string_view b) {
  if (b.size() < 13) return std::nullopt;
  auto header = sized("gif", le16(b, 6), le16(b, 8));
  if (!header) return header;
  // The frames: image descriptors among the extensions, up to the trailer or the end of the bytes.
  std::uint64_t frames = 0;
  std::uint8_t packed = std::uint8_t(b[10]);
  std::size_t at = 13 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0u);
  while (at < b.size()) {
    std::uint8_t kind = std::uint8_t(b[at]);
    if (kind == 0x21) {
      at = at + 2 <= b.size() ? skip_sub_blocks(b, at + 2) : std::string_view::npos;
    } else if (kind == 0x2c) {
      if (at + 11 > b.size()) break;
      ++frames;
      std::uint8_t local = std::uint8_t(b[at + 9]);
      at += 10 + ((local & 0x80) ? 3u * (2u << (local & 7)) : 0u) + 1;  // the descriptor, its table, the code size
      at = at <= b.size() ? skip_sub_blocks(b, at) : std::string_view::npos;
    } else {
      break;  // the trailer, or bytes that are no block
    }
    if (at == std::string_view::npos) break;
  }
  header->frames = frames > 0 ? frames : 1;
  return header;
}

std::optional<ImageHeader> bmp(std::string_view b) {
  if (b.size() < 18) return std::nullopt;
  std::uint32_t info = le32(b, 14);
  if (info == 12) {  // the old core header: 16-bit sides
    if (b.size() < 22) return std::nullopt;
    return sized("bmp", le16(b, 18), le16(b, 20));
  }
  if (info < 40 || b.size() < 26) return std::nullopt;
  // The height is negative for rows stored top down.
  auto w = std::int32_t(le32(b, 18));
  auto h = std::int32_t(le32(b, 22));
  auto mag = [](std::int32_t v) { return v < 0 ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v); };
  return sized("bmp", mag(w), mag(h));
}

std::optional<ImageHeader> webp(std::string_view b) {
  if (starts(b, "VP8 ", 12)) {
    if (b.size() < 30) return std::nullopt;
    // A key frame's start code, then 14-bit sides.
    if (!starts(b, "\x9d\x01\x2a", 23)) return std::nullopt;
    return sized("webp", le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
  }
  if (starts(b, "VP8L", 12)) {
    if (b.size() < 25 || std::uint8_t(b[20]) != 0x2f) return std::nullopt;
    std::uint32_t bits = le32(b, 21);
    return sized("webp", (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (starts(b, "VP8X", 12) && b.size() >= 30) return sized("webp", le24(b, 24) + 1, le24(b, 27) + 1);
  return std::nullopt;
}

std::optional<ImageHeader> jpeg(std::string_view b) {
  // Segments from after SOI until the first frame header (SOF0..SOF15 but DHT, JPG and DAC).
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xff) return std::nullopt;
    std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // the end or the scan before a frame
    std::uint32_t len = be16(b, at + 2);
    if (len < 2) return std::nullopt;
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      if (at + 9 > b.size()) return std::nullopt;
      return sized("jpeg", be16(b, at + 7), be16(b, at + 5));
    }
    at += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> read_image_header(std::string_view b) {
  if (starts(b, "\x89PNG\r\n\x1a\n")) return png(b);
  if (starts(b, "\xff\xd8")) return jpeg(b);
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return gif(b);
  if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return webp(b);
  if (starts(b, "BM")) return bmp(b);
  return std::nullopt;
}

}  // namespace shell
