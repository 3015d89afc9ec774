#pragma once
// The pixel size an image file declares in its header, read before the file is handed to the
// web view: decoding an image far larger than the screen stalls the page and costs gigabytes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {

struct ImageHeader {
  std::string_view format;  // "png", "jpeg", "gif", "webp", "bmp"
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size declared by the leading bytes of an image file; nothing when they are no image this
// knows, are cut short before the size, or declare a zero side.
std::optional<ImageHeader> read_image_header(std::string_view bytes);

// The most pixels an image may declare and still be decoded by the page (50 megapixels).
inline constexpr std::uint64_t kImagePixelBudget = 50'000'000;

inline bool over_pixel_budget(const ImageHeader& h) { return h.width * h.height > kImagePixelBudget; }

}  // namespace shell
