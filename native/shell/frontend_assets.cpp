#include "shell/frontend_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

namespace {
const EmbeddedFile* find_exact(std::string_view path) {
  auto files = embedded_files();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it != files.end() && it->path == path) return &*it;
  return nullptr;
}
}  // namespace

const EmbeddedFile* resolve_embedded(std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  if (const auto* f = find_exact(path)) return f;
  if (path.back() == '/') {
    if (const auto* f = find_exact(path + "index.html")) return f;
  } else if (const auto* f = find_exact(path + ".html")) {
    return f;
  } else if (const auto* f2 = find_exact(path + "/index.html")) {
    return f2;
  }
  return find_exact("/index.html");
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = file.data;
  size_t avail_in = file.size;
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace shell
