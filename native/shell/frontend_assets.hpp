#pragma once
// The embedded frontend: each file of the build, Brotli-compressed, keyed by its path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/app-1234.js"
  std::string_view mime;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

// The generated table, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file that serves a request path, following the serving order; null when none.
const EmbeddedFile* resolve_embedded(std::string_view request_path);

// Decompresses an embedded file.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace shell
