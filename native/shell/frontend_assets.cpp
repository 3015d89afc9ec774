/*
 * Serves files embedded in the program as brotli streams. serve_embedded turns a request path into
 * a table key and tries a few candidates; find_embedded looks each up through a perfect hash, and
 * decompress unpacks the hit. The table is only read, and a result holds the unpacked body beside
 * the entry's key and mime type.
 */
#include "shell/frontend_assets.hpp"

#include <brotli/decode.h>

#include "shell/perfect_hash.hpp"

namespace shell {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The text must not be empty: the first byte is read unchecked.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 are left out, as they could only start overlong forms, and lead bytes above 0xf4
  // would pass U+10FFFF.
  size_t n = (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xc0) != 0x80) return 0;
  if (c == 0xe0 && b(1) < 0xa0) return 0;  // overlong
  if (c == 0xed && b(1) > 0x9f) return 0;  // surrogates
  if (c == 0xf0 && b(1) < 0x90) return 0;  // overlong
  if (c == 0xf4 && b(1) > 0x8f) return 0;  // beyond U+10FFFF
  return n;
}
}  // namespace

// Works in two passes, since an escape gives one byte and a character may need several: "%C3%A9"
// becomes the bytes C3 A9, valid only together.
std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // A "%" without two hex digits after it stays as written: "100%" is kept whole.
    raw += text[i];
  }
  std::string out;
  out.reserve(raw.size());
  std::string_view rest(raw);
  while (!rest.empty()) {
    size_t n = utf8_sequence(rest);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One byte is dropped per replacement, so E2 82 before an "A" gives two replacement
      // characters and the "A" survives.
      rest.remove_prefix(1);
    } else {
      out.append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  return out;
}

const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view key) {
  if (table.files.empty() || table.seeds.empty() || table.slots.empty()) return nullptr;
  auto s = perfect_hash::slot(key, table.seeds.data(), static_cast<std::uint32_t>(table.seeds.size()),
                              static_cast<std::uint32_t>(table.slots.size()));
  std::int32_t index = table.slots[s];
  if (index < 0) return nullptr;
  const EmbeddedFile& f = table.files[static_cast<size_t>(index)];
  // The hash sends an unknown key to some slot as well, so only comparing the stored key proves a
  // hit.
  return f.key == key ? &f : nullptr;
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
  // A stream with bytes left over, or one cut short, is not a file.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<ServedFile> serve_embedded(const EmbeddedTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode_lossy(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  std::string key = "/" + path;
  // For "/guide/" the order is /guide, /guide.html, /guide/index.html, /index.html. A path that
  // matches nothing thus gets the start page if the table holds one, and a file that fails to
  // unpack gives way to the next candidate.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const EmbeddedFile* f = find_embedded(table, candidate);
    if (!f) continue;
    if (auto body = decompress(*f)) return ServedFile{f->key, f->mime, std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace shell
