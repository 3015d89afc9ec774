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
  // Frames of an animation (GIF), counted in the bytes given; 1 for a still image.
  std::uint64_t frames = 1;
};

// The size declared by the leading bytes of an image file; nothing when they are no image this
// knows, are cut short before the size, or declare a zero side.
std::optional<ImageHeader> read_image_header(std::string_view bytes);

// The most pixels an image may declare, over all its frames, and still be decoded by the page
// (50 megapixels).
inline constexpr std::uint64_t kImagePixelBudget = 50'000'000;

inline bool over_pixel_budget(const ImageHeader& h) {
  // Sides are at most 32 bits: the product of the two fits, and is only multiplied by frames below the budget.
  std::uint64_t still = h.width * h.height;
  return still > kImagePixelBudget || still * h.frames > kImagePixelBudget;
}

}  // namespace shell
