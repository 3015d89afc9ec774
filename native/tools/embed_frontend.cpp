// Build-time tool: walks the frontend build, compresses each file as one Brotli stream,
// records the digests of the script modules and writes the lookup table with a perfect hash
// over the keys. Usage: embed_frontend DIST OUT.cpp [FUNCTION]
// FUNCTION (default embedded_frontend) names the generated accessor in namespace shell.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/perfect_hash.hpp"

namespace fs = std::filesystem;

namespace {

std::string mime_of(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},         {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},          {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},         {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".txt", "text/plain"},         {".wasm", "application/wasm"}, {".map", "application/json"},
      {".md", "text/markdown"},       {".webmanifest", "application/manifest+json"},
  };
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key, mime, data, digest;
  bool script = false;
};

Entry compress(const fs::path& dist, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string raw = ss.str();
  size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  size_t out_size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed on " + file.string());
  out.resize(out_size);
  Entry e;
  e.key = "/" + fs::relative(file, dist).generic_string();
  e.mime = mime_of(file);
  e.data = std::move(out);
  e.script = file.extension() == ".js";
  if (e.script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    e.digest = std::string("'sha256-") + b64 + "'";
  }
  return e;
}

// Hash and displace: buckets with the most keys first, each gets the first seed that puts
// all its keys into free slots.
bool build_hash(const std::vector<Entry>& entries, std::vector<uint32_t>& seeds, std::vector<int32_t>& slots) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint32_t buckets = std::max<uint32_t>(1, (n + 3) / 4);
  const uint32_t m = std::max<uint32_t>(1, n + n / 4 + 1);
  seeds.assign(buckets, 0);
  slots.assign(m, -1);
  std::vector<std::vector<uint32_t>> members(buckets);
  for (uint32_t i = 0; i < n; ++i)
    members[shell::perfect_hash::hash(entries[i].key, 0) % buckets].push_back(i);
  std::vector<uint32_t> order(buckets);
  for (uint32_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return members[a].size() > members[b].size(); });
  for (uint32_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (uint32_t seed = 0; seed < 10'000'000 && !placed; ++seed) {
      std::vector<uint32_t> taken;
      bool ok = true;
      for (uint32_t i : members[b]) {
        uint32_t s = static_cast<uint32_t>(shell::perfect_hash::hash(entries[i].key, uint64_t{seed} + 1) % m);
        if (slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(s);
      }
      if (!ok) continue;
      for (size_t k = 0; k < taken.size(); ++k) slots[taken[k]] = static_cast<int32_t>(members[b][k]);
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: embed_frontend DIST OUT.cpp [FUNCTION]\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path dist = argv[1];
  std::string fn = argc == 4 ? argv[3] : "embedded_frontend";
  std::vector<fs::path> files;
  if (fs::is_directory(dist))
    for (const auto& de : fs::recursive_directory_iterator(dist))
      if (de.is_regular_file()) files.push_back(de.path());
  std::vector<std::future<Entry>> jobs;
  for (const auto& f : files) jobs.push_back(std::async(std::launch::async, compress, dist, f));
  std::vector<Entry> entries;
  try {
    for (auto& j : jobs) entries.push_back(j.get());
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<uint32_t> seeds;
  std::vector<int32_t> slots;
  if (!build_hash(entries, seeds, slots)) {
    std::cerr << "no perfect hash found\n";
    return 1;
  }

  std::ostringstream os;
  os << "// Generated by embed_frontend from " << dist.generic_string() << "; do not edit.\n"
     << "#include \"shell/frontend_assets.hpp\"\n\nnamespace shell {\nnamespace {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    os << "const unsigned char kData" << i << "[] = {";
    for (size_t j = 0; j < entries[i].data.size(); ++j) {
      if (j % 32 == 0) os << "\n";
      os << static_cast<unsigned>(static_cast<unsigned char>(entries[i].data[j])) << ',';
    }
    os << "0};\n";
  }
  os << "const EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    os << "  {" << c_string(entries[i].key) << ", " << c_string(entries[i].mime) << ", kData" << i << ", "
       << entries[i].data.size() << "},\n";
  if (entries.empty()) os << "  {\"\", \"\", nullptr, 0},\n";
  os << "};\nconst std::uint32_t kSeeds[] = {";
  for (auto s : seeds) os << s << ',';
  os << "};\nconst std::int32_t kSlots[] = {";
  for (auto s : slots) os << s << ',';
  os << "};\nconst std::string_view kDigests[] = {\n";
  size_t scripts = 0;
  for (const auto& e : entries)
    if (e.script) {
      os << "  " << c_string(e.digest) << ",\n";
      ++scripts;
    }
  if (scripts == 0) os << "  \"\",\n";
  os << "};\n}  // namespace\n\n";
  os << "const EmbeddedTable& " << fn << "() {\n  static const EmbeddedTable table{\n"
     << "      std::span<const EmbeddedFile>(kFiles, " << entries.size() << "), kSeeds, kSlots,\n"
     << "      std::span<const std::string_view>(kDigests, " << scripts << ")};\n  return table;\n}\n"
     << "}  // namespace shell\n";

  std::string text = os.str();
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
