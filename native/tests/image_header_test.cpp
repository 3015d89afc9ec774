// The sizes image headers declare, read from their first bytes: each format, cut short, lying.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/image_header.hpp"

namespace {

// Byte i of v (0 the lowest); bytes past its four are 0.
char byte_of(std::uint32_t v, int i) { return i < 4 ? char((v >> (8 * i)) & 0xff) : '\0'; }
// Highest byte first, as PNG and JPEG store numbers: be(13, 4) gives 00 00 00 0d.
std::string be(std::uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += byte_of(v, i);
  return s;
}
// Lowest byte first, as GIF, WebP and BMP store numbers: le(300, 2) gives 2c 01. A count above
// four pads with zeros, which `bmp_core` uses.
std::string le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte_of(v, i);
  return s;
}

// The width starts at byte 16 and the height at byte 20. The checksum is just four zeros, so these
// cases pass only while the reader does not verify it. Lengths are given to the strings because a
// literal alone would stop at its first zero byte.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) + std::string("\x08\x06\0\0\0", 5) +
         be(0, 4);
}
// Two segments of 18 and 304 bytes come before the frame, so the reader has to step over them by
// their lengths, which count their own two bytes. An extra ff before the frame marker is legal
// padding. The height, at byte 330, is stored before the width.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
  std::string app0 = std::string("\xff\xe0", 2) + be(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  std::string exif = std::string("\xff\xe1", 2) + be(2 + 300, 2) + std::string(300, 'e');
  std::string sof = std::string("\xff\xc2", 2) + be(11, 2) + "\x08" + be(h, 2) + be(w, 2) + std::string("\x01\x01\x11\0", 4);
  return std::string("\xff\xd8", 2) + app0 + exif + "\xff" + sof + std::string("\xff\xda\0\x02", 4);
}
// The flags byte is zero, so no colour table follows and the trailer comes right after the 13
// header bytes.
std::string gif(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le(w, 2) + le(h, 2) + std::string("\0\0\0", 3) + ";"; }
// An animation: a global table of two colours, then per frame a control extension, a descriptor
// with a local table and one data block.
std::string gif_frames(std::uint32_t w, std::uint32_t h, int frames) {
  // 13 header bytes, 6 for the colour table and 19 for the loop extension put the first frame at
  // byte 38.
  std::string s = "GIF89a" + le(w, 2) + le(h, 2) + std::string("\x80\0\0", 3) + std::string(6, '\0');
  s += std::string("\x21\xff\x0b", 3) + "NETSCAPE2.0" + std::string("\x03\x01\0\0\0", 5);
  for (int f = 0; f < frames; ++f) {
    s += std::string("\x21\xf9\x04\0\x02\0\0\0", 8);
    // With the 8 bytes of the control extension, one frame takes 30 bytes. "\x03" and "abc" are
    // separate strings because a, b and c are hex digits and would be read as part of the escape.
    s += "\x2c" + le(0, 4) + le(w, 2) + le(h, 2) + "\x80" + std::string(6, '\0') + "\x02" + "\x03" + "abc" + std::string(1, '\0');
  }
  return s + ";";
}

// Sides are stored less one in 24 bits, so the largest, 1 << 24, becomes ffffff. A side of 0
// cannot be written this way.
std::string webp_vp8x(std::uint32_t w, std::uint32_t h) {
  return "RIFF" + le(22, 4) + "WEBPVP8X" + le(10, 4) + std::string(4, '\0') + le(w - 1, 3) + le(h - 1, 3);
}
// Both sides, less one, share one number: 14 bits for the width, then 14 for the height. 16384
// fills its bits exactly; a larger width would spill into the height.
std::string webp_lossless(std::uint32_t w, std::uint32_t h) {
  return "RIFF" + le(20, 4) + "WEBPVP8L" + le(5, 4) + "\x2f" + le((w - 1) | ((h - 1) << 14), 4) + std::string(4, '\0');
}
// The start code sits at bytes 23 to 25, after a three-byte frame tag, and the sides follow it as
// they are, not less one.
std::string webp_lossy(std::uint32_t w, std::uint32_t h) {
  return "RIFF" + le(30, 4) + "WEBPVP8 " + le(10, 4) + std::string(3, '\0') + "\x9d\x01\x2a" + le(w, 2) + le(h, 2) +
         std::string(4, '\0');
}
// A negative height means the rows run from top to bottom. The cast keeps its bit pattern, so -600
// is stored as fffffda8 and must be read back as 600.
std::string bmp(std::int32_t w, std::int32_t h) {
  return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(std::uint32_t(w), 4) + le(std::uint32_t(h), 4) +
         std::string(28, '\0');
}
// The older header is 12 bytes long and has 16-bit sides, so the reader must look at the header
// size before it knows where the height is.
std::string bmp_core(std::uint32_t w, std::uint32_t h) { return "BM" + le(0, 12) + le(12, 4) + le(w, 2) + le(h, 2) + le(1, 2); }

struct Case {
  const char* name;
  std::string bytes;
  const char* format;  // nullptr: no size read
  std::uint64_t width, height;
};

class Header : public ::testing::TestWithParam<Case> {};

TEST_P(Header, DeclaresItsSize) {
  const Case& c = GetParam();
  auto got = shell::read_image_header(c.bytes);
  if (!c.format) {
    // The message is evaluated only when the check fails, that is, when a size is present, so
    // reading `got` here is sound.
    EXPECT_FALSE(got.has_value()) << got->width << "x" << got->height;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->format, c.format);
  EXPECT_EQ(got->width, c.width);
  EXPECT_EQ(got->height, c.height);
}

// The cuts fall inside a field: 22 bytes of the PNG keep half the height, and 331 of the JPEG keep
// its first byte. The lambdas damage a single field of a header that is otherwise good. INT32_MIN
// has no positive counterpart in 32 bits, so its height of 2147483648 needs a wider type.
const Case kCases[] = {
    {"png", png(20000, 20000), "png", 20000, 20000},
    {"png_strip", png(100000, 1), "png", 100000, 1},
    {"png_largest_sides", png(0xffffffff, 0xffffffff), "png", 0xffffffff, 0xffffffff},
    {"png_cut_in_ihdr", png(640, 480).substr(0, 22), nullptr, 0, 0},
    {"png_signature_only", png(640, 480).substr(0, 8), nullptr, 0, 0},
    {"png_other_chunk_first", [] { auto s = png(640, 480); s.replace(12, 4, "tEXt"); return s; }(), nullptr, 0, 0},
    {"png_zero_width", png(0, 480), nullptr, 0, 0},
    {"jpeg_after_app_segments", jpeg(20000, 15000), "jpeg", 20000, 15000},
    {"jpeg_cut_before_frame", jpeg(640, 480).substr(0, 200), nullptr, 0, 0},
    {"jpeg_cut_in_frame", jpeg(640, 480).substr(0, 331), nullptr, 0, 0},
    {"jpeg_scan_before_frame", std::string("\xff\xd8\xff\xda\0\x02", 6) + jpeg(640, 480).substr(2), nullptr, 0, 0},
    {"jpeg_garbage_between_segments", std::string("\xff\xd8\x00\x00", 4) + jpeg(640, 480).substr(2), nullptr, 0, 0},
    {"jpeg_segment_length_past_end", std::string("\xff\xd8\xff\xe1\xff\xff", 6) + "abc", nullptr, 0, 0},
    {"jpeg_zero_length_segment", std::string("\xff\xd8\xff\xe1\0\0", 6) + jpeg(640, 480).substr(2), nullptr, 0, 0},
    {"gif", gif(65535, 65535), "gif", 65535, 65535},
    {"gif_cut", gif(10, 10).substr(0, 8), nullptr, 0, 0},
    {"webp_extended", webp_vp8x(16384, 16384), "webp", 16384, 16384},
    {"webp_extended_largest", webp_vp8x(1u << 24, 1u << 24), "webp", 1u << 24, 1u << 24},
    {"webp_lossless", webp_lossless(16384, 3), "webp", 16384, 3},
    {"webp_lossless_bad_signature", [] { auto s = webp_lossless(10, 10); s[20] = 0; return s; }(), nullptr, 0, 0},
    {"webp_lossy", webp_lossy(16383, 200), "webp", 16383, 200},
    {"webp_lossy_no_start_code", [] { auto s = webp_lossy(10, 10); s[23] = 0; return s; }(), nullptr, 0, 0},
    {"webp_cut", webp_vp8x(10, 10).substr(0, 26), nullptr, 0, 0},
    {"webp_lossless_cut", webp_lossless(10, 10).substr(0, 24), nullptr, 0, 0},
    {"bmp", bmp(30000, 30000), "bmp", 30000, 30000},
    {"bmp_top_down", bmp(800, -600), "bmp", 800, 600},
    {"bmp_most_negative_height", bmp(1, INT32_MIN), "bmp", 1, 2147483648u},
    {"bmp_core_header", bmp_core(300, 200), "bmp", 300, 200},
    {"bmp_unknown_header", [] { auto s = bmp(10, 10); s[14] = 20; return s; }(), nullptr, 0, 0},
    {"bmp_cut", bmp(10, 10).substr(0, 24), nullptr, 0, 0},
    {"svg_text", "<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'/>", nullptr, 0, 0},
    {"empty", "", nullptr, 0, 0},
};

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Header, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(GifFrames, AreCountedToTheTrailerOrTheEnd) {
  // The cut case keeps the 38 leading bytes, ten frames of 30 and 20 bytes more, which end just
  // past the 11th descriptor; a frame that has begun is counted. In the last case, byte 98 is
  // where the third frame starts, so the count stops at 2.
  struct {
    std::string bytes;
    std::uint64_t frames;
  } cases[] = {
      {gif_frames(400, 400, 500), 500},
      {gif_frames(400, 400, 1), 1},
      {gif(10, 10), 1},  // no frame at all counts as one
      {gif_frames(400, 400, 40).substr(0, 13 + 6 + 19 + 10 * 30 + 20), 11},  // cut inside the 11th
      {gif_frames(400, 400, 3) + std::string(1000, '\x2c'), 3},            // the trailer ends it
      {[] { auto s = gif_frames(400, 400, 5); s[13 + 6 + 19 + 2 * 30] = 'x'; return s; }(), 2},  // no block
  };
  for (const auto& c : cases) {
    auto got = shell::read_image_header(c.bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->frames, c.frames);
  }
  // The budget counts the pixels of all frames together: 400 x 400 x 500 is 80 million and too
  // much, while 300 frames give 48 million and pass.
  EXPECT_TRUE(shell::over_pixel_budget(*shell::read_image_header(gif_frames(400, 400, 500))));
  EXPECT_FALSE(shell::over_pixel_budget(*shell::read_image_header(gif_frames(400, 400, 300))));
}

TEST(PixelBudget, HoldsFiftyMegapixels) {
  // 5000 x 10000 is exactly 50 million and still allowed; one more row goes over.
  EXPECT_FALSE(shell::over_pixel_budget({"png", 5000, 10000}));
  EXPECT_TRUE(shell::over_pixel_budget({"png", 5000, 10001}));
  // A single long side is no reason to refuse, only the product counts. For the largest sides, a
  // 32-bit product would wrap round to 1 and wrongly pass.
  EXPECT_FALSE(shell::over_pixel_budget({"png", 100000, 1}));
  // Sides that overflow 32 bits when multiplied.
  EXPECT_TRUE(shell::over_pixel_budget({"png", 0xffffffff, 0xffffffff}));
}

}  // namespace
