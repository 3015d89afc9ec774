#pragma once
// The updater's platform half: the running configuration's updater section, URLs, HTTPS
// transfers on one curl multi handle, minisign verification and laying a package into the
// install prefix. The update attempt itself (order, watchdog, outcome) is the updates module.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace shell {

// What the updater runs with, read once at start-up. `QUILLORY_UPDATER_CONFIG` (tests) names a
// JSON document whose `plugins.updater` replaces the configuration's; `QUILLORY_UPDATER_CA`
// (tests) a PEM file that replaces the system's certificate store.
struct UpdaterRuntime {
  std::optional<Json> section;            // plugins.updater; absent when there is none
  std::optional<std::string> unreadable;  // why the named document could not be read
  std::optional<std::string> ca_file;
};
// From the environment, else from `document` (the compiled-in configuration).
UpdaterRuntime read_updater_runtime(std::string_view document);

// The real path of the running executable, taken once at start-up: after an update has
// replaced the file, /proc/self/exe names the old, deleted one.
void record_program_path();
// The recorded path (recorded now if it never was).
const std::filesystem::path& program_path();

namespace updater {

// An absolute URL as curl's URL parser reads and writes it back.
struct Url {
  std::string href;
  std::string scheme;
  bool operator==(const Url&) const = default;
};
// The parsed URL, or nothing with the parser's message in `error`.
std::optional<Url> parse_url(std::string_view text, std::string* error);
// The URL with its last path segment replaced by `segment`; unchanged when its path has none.
Url with_last_segment(const Url& url, std::string_view segment);

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::optional<std::chrono::milliseconds> total_timeout;  // per request; none: unbounded
  std::optional<std::chrono::seconds> read_timeout;        // longest wait for the next bytes
  std::optional<std::string> ca_file;                      // the only trust anchors; none: the system's
  std::uint64_t max_body = 1 << 20;                        // a longer body fails the request
  std::string body_name = "response";                      // names it in that failure's text
};

// A growing byte buffer whose pages the kernel maps in whole, a large one in 2 MiB pages: on
// some machines faulting in a large package 4 KiB page by page costs more than downloading it.
class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();
  // Room for `n` bytes in all, so that appending up to there never moves the bytes. False when
  // no memory could be had (the buffer is then unchanged).
  bool reserve(std::size_t n);
  // False when no memory could be had (the buffer is then unchanged).
  bool append(const char* data, std::size_t n);
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A finished request: `ok` when it completed with a 2xx status and its whole body.
struct Finished {
  int id = 0;
  bool ok = false;
  long status = 0;
  Bytes body;
  std::string error;  // curl's text, or the status, when not ok
};

// HTTPS GETs (https only, redirects included, peer and host verified) on one curl multi handle,
// driven by the calling thread: nothing runs between calls.
class Client {
 public:
  // Called with each chunk as it joins the body, on the calling thread inside `wait`.
  using ChunkSink = std::function<void(std::string_view chunk)>;

  static std::unique_ptr<Client> create(ClientOptions options, std::string* error);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts a request; answers its id, or 0 with `error` when it could not be started.
  int get(const Url& url, ChunkSink sink, std::string* error);
  int get(const Url& url, std::string* error) { return get(url, {}, error); }
  // Runs the transfers until one finishes or `until` passes; a transfer that finished by then is
  // answered before the deadline is looked at. Nothing when the deadline came first or nothing runs.
  std::optional<Finished> wait(std::chrono::steady_clock::time_point until);
  // Drops a running request.
  void cancel(int id);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The BLAKE2b-512 of a message fed in pieces, as a prehashed minisign signature signs it: a
// download is hashed chunk by chunk while it arrives instead of in a second pass afterwards.
class Prehash {
 public:
  Prehash();
  void update(std::string_view piece);
  // The digest of every piece fed so far, and how many bytes they held.
  std::string digest() const;
  std::uint64_t length() const { return length_; }

 private:
  alignas(64) unsigned char state_[384];
  std::uint64_t length_ = 0;
};

// Checks `message` against a minisign signature file (its text) made with the key of the
// public-key file whose base64 is `pubkey_base64`: prehashed ("ED", BLAKE2b-512) or not ("Ed"),
// the key id, the signature, the global signature over the trusted comment, and the trusted
// comment being exactly `trusted_comment`. `fed`, when given, is a Prehash of the message; it
// stands in for hashing the message only when it covered exactly its length. Nothing when it
// verifies, else the failure's text.
std::optional<std::string> verify_minisign(std::string_view pubkey_base64, std::string_view signature_file,
                                           std::string_view message, std::string_view trusted_comment,
                                           const Prehash* fed = nullptr);

// The files a package may hold, relative to the prefix, with the modes they get.
struct PackageFile {
  std::string_view path;
  std::filesystem::perms mode;
};
const std::vector<PackageFile>& package_files();

// Lays a gzip-compressed tar package over `prefix`: only the files of package_files() (and the
// folders above them), no links, no other entry; `bin/quillory` is required. Every file is
// written and flushed beside its target first; only when all are written are they renamed into
// place. Nothing when installed, else the failure's text (the prefix is then left as it was).
std::optional<std::string> install_package(std::string_view tar_gz, const std::filesystem::path& prefix);

// The folder above `bin/` of the program's path; nothing when the program is not in a `bin` folder.
std::optional<std::filesystem::path> install_prefix_of(const std::filesystem::path& program);

}  // namespace updater
}  // namespace shell
