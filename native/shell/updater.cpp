/*
 * Fetches files over HTTPS, checks minisign signatures and replaces installed files from a tar.gz
 * held in memory. A request started by get makes progress only inside wait, where curl hands each
 * chunk to take_chunk; that fills the transfer's buffer and then calls the caller's sink, which is
 * a place to feed a Prehash. The finished body is moved out to the caller, whose view of it suits
 * both verify_minisign and install_package. Those two do not call each other: install_package
 * looks at entry names and types, not at signatures, so verification has to come first.
 * Process-wide state is limited to the recorded program path, the one-time library set-ups,
 * constant tables and a counter for temporary names.
 */
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "shell/regular_file.hpp"

namespace fs = std::filesystem;

namespace shell {

namespace {
constexpr const char* kLog = "quillory::updater";
// Answers a copy of plugins.updater whatever its JSON type, so the reader of the section must
// still check that it is an object. A missing or non-object level above it gives nothing.
std::optional<Json> updater_section_of(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto plugins = doc.find("plugins");
  if (plugins == doc.end() || !plugins->is_object()) return std::nullopt;
  auto u = plugins->find("updater");
  if (u == plugins->end()) return std::nullopt;
  return *u;
}
}  // namespace

// An environment variable set to the empty string counts as unset. Once a document is named, a
// failure to read or parse it fills `unreadable` and leaves `section` absent; it never falls back
// to the compiled-in configuration.
UpdaterRuntime read_updater_runtime(std::string_view document) {
  UpdaterRuntime rt;
  if (const char* ca = std::getenv("QUILLORY_UPDATER_CA"); ca && *ca) rt.ca_file = ca;
  const char* named = std::getenv("QUILLORY_UPDATER_CONFIG");
  if (!named || !*named) {
    // Parsing with exceptions off yields a discarded value for malformed text. That value is not
    // an object, so the section simply comes out absent and `unreadable` stays empty.
    rt.section = updater_section_of(Json::parse(document, nullptr, false));
    return rt;
  }
  std::string text;
  if (std::error_code ec = read_regular_file(named, text, std::size_t(8) << 20)) {
    rt.unreadable = fmt::format("QUILLORY_UPDATER_CONFIG {}: {}", named, ec.message());
    return rt;
  }
  Json doc = parse_outside_json(text);
  if (doc.is_discarded()) {
    rt.unreadable = fmt::format("QUILLORY_UPDATER_CONFIG {}: not a JSON document", named);
    return rt;
  }
  rt.section = updater_section_of(doc);
  return rt;
}

namespace {
std::once_flag program_once;
fs::path program_file;
}  // namespace

// The first call decides the value for the life of the process. If the link cannot be resolved the
// path stays empty, and later calls do not try again.
void record_program_path() {
  std::call_once(program_once, [] {
    std::error_code ec;
    program_file = fs::canonical("/proc/self/exe", ec);
    if (ec) program_file.clear();
  });
}

const fs::path& program_path() {
  record_program_path();
  return program_file;
}

namespace updater {

// --- URLs -------------------------------------------------------------------------------------

namespace {
// Owns one curl URL handle for a scope. `u` is null when curl had no memory, so users test it
// before setting a URL.
struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  // An absent part and a failed read both come back as an empty string. curl allocates the text,
  // hence the copy and the curl_free.
  std::string get(CURLUPart part) const {
    char* s = nullptr;
    if (curl_url_get(u, part, &s, 0) != CURLUE_OK || !s) return {};
    std::string out(s);
    curl_free(s);
    return out;
  }
};
}  // namespace

std::optional<Url> parse_url(std::string_view text, std::string* error) {
  UrlHandle h;
  std::string t(text);
  if (!h.u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  // c_str() would end at an embedded NUL and curl would then accept the shortened text, so such
  // input is refused first. Schemes curl cannot transfer are accepted here; the https restriction
  // is applied in Client::get.
  CURLUcode rc = t.find('\0') != std::string::npos ? CURLUE_MALFORMED_INPUT
                                                    : curl_url_set(h.u, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    if (error) *error = curl_url_strerror(rc);
    return std::nullopt;
  }
  // Both parts are read back from the handle, so href is curl's own spelling of the URL rather
  // than the caller's text.
  return Url{h.get(CURLUPART_URL), h.get(CURLUPART_SCHEME)};
}

// For example, the path /dl/app.tar.gz with segment app.sig becomes /dl/app.sig, and /dl/ becomes
// /dl/app.sig as well. Only the path is set, so a query in the URL stays. Any failure returns the
// URL as given.
Url with_last_segment(const Url& url, std::string_view segment) {
  UrlHandle h;
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, url.href.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
  std::string path = h.get(CURLUPART_PATH);
  auto slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return url;
  path.resize(slash + 1);
  path += segment;
  if (curl_url_set(h.u, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return url;
  return Url{h.get(CURLUPART_URL), h.get(CURLUPART_SCHEME)};
}

// --- transfers --------------------------------------------------------------------------------

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// Unmaps the current buffer, then move-constructs in place, which leaves `other` empty. Without
// the self test the buffer would be unmapped before being taken over.
Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    this->~Bytes();
    new (this) Bytes(std::move(other));
  }
  return *this;
}

Bytes::~Bytes() {
  if (data_) ::munmap(data_, capacity_);
}

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// At least `want` bytes of fresh memory, faulted in; `want` becomes the length mapped. Where the
// host fills a virtual machine's page tables lazily, the first touch of each 4 KiB page costs
// more than copying it, so a large buffer is aligned to 2 MiB and asks for huge pages first.
char* map_buffer(std::size_t& want) {
  // Small requests are rounded up to whole 4 KiB pages, so 5000 becomes 8192, and MAP_POPULATE
  // faults them in during the call.
  if (want < kHugePage) {
    want = (want + 4095) & ~std::size_t(4095);
    void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  want = (want + kHugePage - 1) & ~(kHugePage - 1);
  // mmap promises only page alignment, so one extra 2 MiB is mapped and the surplus cut off at
  // both ends. For 3 MiB, `want` becomes 4 MiB and 6 MiB are mapped; if the start lies 1 MiB past
  // a boundary, 1 MiB is unmapped in front and 1 MiB behind.
  void* raw = ::mmap(nullptr, want + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(raw);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  if (char* tail = aligned + want; tail < start + want + kHugePage)
    ::munmap(tail, static_cast<std::size_t>(start + want + kHugePage - tail));
  // Either may be unsupported here; the pages are then faulted in as they are written.
  (void)::madvise(aligned, want, MADV_HUGEPAGE);
  (void)::madvise(aligned, want, MADV_POPULATE_WRITE);
  return aligned;
}
}  // namespace

// The new mapping is obtained before the old one is touched, which is what keeps the buffer
// unchanged on failure. Growing moves the bytes, so views taken earlier become invalid.
bool Bytes::reserve(std::size_t n) {
  if (n <= capacity_) return true;
  std::size_t want = n;
  char* p = map_buffer(want);
  if (!p) return false;
  if (size_) std::memcpy(p, data_, size_);
  if (data_) ::munmap(data_, capacity_);
  data_ = p;
  // The mapped length is stored, not the requested one, because munmap in the destructor and in
  // the next reserve needs the full length.
  capacity_ = want;
  return true;
}

bool Bytes::append(const char* data, std::size_t n) {
  // Grows to the largest of double the capacity, the size needed and 64 KiB, so many small chunks
  // cause few copies. Ten bytes into an empty buffer map 65536; one byte more than that fits makes
  // it 131072. `data` must not point into this buffer, since growing unmaps the old bytes before
  // the copy below.
  if (size_ + n > capacity_ && !reserve(std::max({capacity_ * 2, size_ + n, std::size_t(1) << 16}))) return false;
  if (n) std::memcpy(data_ + size_, data, n);
  size_ += n;
  return true;
}

namespace {
// One request in flight. curl keeps raw pointers to this object and to `error`, so it lives behind
// a unique_ptr and must not move while the easy handle exists. It does not free `easy` itself;
// Impl::drop does.
struct Transfer {
  int id = 0;
  CURL* easy = nullptr;
  Bytes body;
  Client::ChunkSink sink;
  std::uint64_t max_body = 0;
  bool too_big = false;
  bool no_memory = false;
  char error[CURL_ERROR_SIZE] = {0};
};

// curl's write callback. Returning anything but `len` makes curl end the transfer with
// CURLE_WRITE_ERROR, and the two flags tell `wait` which of the causes here it was.
std::size_t take_chunk(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t len = size * n;
  // Tested before appending, so the body never grows past max_body even when the server announced
  // no length or a wrong one.
  if (t->body.size() + len > t->max_body) {
    t->too_big = true;
    return 0;  // curl ends the transfer with a write error
  }
  // The announced length, within the cap, is made room for at once: growing the buffer as the
  // bytes come would copy them and touch twice the memory.
  if (t->body.size() == 0) {
    // Stays at -1 when the server gave no length. A failed reserve is ignored because append below
    // asks for memory itself and reports its own failure.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        static_cast<std::uint64_t>(announced) <= t->max_body)
      (void)t->body.reserve(static_cast<std::size_t>(announced));
  }
  if (!t->body.append(data, len)) {
    t->no_memory = true;
    return 0;
  }
  // The sink sees a chunk only after it has joined the body, so the pieces it received add up to
  // exactly the stored bytes.
  if (t->sink && len > 0) t->sink(std::string_view(data, len));
  return len;
}

// Whole mebibytes are shortened: 1048576 gives "1 MiB", while 1500000 gives "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}
}  // namespace

// Holds the multi handle and the requests added to it, keyed by id. Ids start at 1 because `get`
// answers 0 for failure.
struct Client::Impl {
  ClientOptions opt;
  CURLM* multi = nullptr;
  std::map<int, std::unique_ptr<Transfer>> running;
  int next_id = 1;

  // The easy handle leaves the multi handle before it is cleaned up, as curl requires, and the
  // Transfer goes last because the handle still points at its buffers until then.
  void drop(std::map<int, std::unique_ptr<Transfer>>::iterator it) {
    curl_multi_remove_handle(multi, it->second->easy);
    curl_easy_cleanup(it->second->easy);
    running.erase(it);
  }
  ~Impl() {
    while (!running.empty()) drop(running.begin());
    // Runs after the loop above has removed each transfer. It is null when curl_multi_init failed
    // in `create`, which destroys the Impl as well.
    if (multi) curl_multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr can delete Impl only where its
// definition is visible.
Client::~Client() = default;

std::unique_ptr<Client> Client::create(ClientOptions options, std::string* error) {
  // The TLS layer's process-wide set-up, once; a second caller finds it done.
  static std::once_flag global;
  std::call_once(global, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->multi = curl_multi_init();
  if (!impl->multi) {
    if (error) *error = "the HTTP client could not be created";
    return nullptr;
  }
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

namespace {
// A host under the reserved .invalid domain never resolves: it is answered here, without a
// lookup that would leave the machine.
bool reserved_invalid_host(const Url& url) {
  UrlHandle h;
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, url.href.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  std::string host = h.get(CURLUPART_HOST);
  // Case and trailing dots do not change a host name, so "Example.INVALID." is compared as
  // "example.invalid". The dot in ".invalid" below keeps a name such as "notinvalid" out.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (host.ends_with(".")) host.pop_back();
  return host == "invalid" || host.ends_with(".invalid");
}
}  // namespace

// Only prepares the request and adds it to the multi handle; the bytes arrive during `wait`. Each
// failure path returns 0 and leaves no entry in `running`.
int Client::get(const Url& url, ChunkSink sink, std::string* error) {
  if (reserved_invalid_host(url)) {
    if (error) *error = fmt::format("Could not resolve host: {} (a reserved .invalid name)", url.href);
    return 0;
  }
  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) {
    if (error) *error = "the HTTP request could not be created";
    return 0;
  }
  const ClientOptions& o = impl_->opt;
  t->sink = std::move(sink);
  t->max_body = o.max_body;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url.href.c_str());
  // https only, for the request and every redirect it follows.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed inside curl, at most ten, so the caller sees only the final answer
  // under the same id.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The directory of certificates is cleared too; otherwise curl could go on trusting a default
  // CAPATH beside the given file.
  if (o.ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout->count()));
  // An average below 1 byte per second over read_timeout seconds aborts the transfer. A slow but
  // moving download goes on, unless total_timeout ends it.
  if (o.read_timeout) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.read_timeout->count()));
  }
  // Lets curl refuse an announced length over the cap before any body arrives; take_chunk covers
  // bodies whose length was not announced.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body));
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above becomes a curl error, so its error page is not delivered as a body.
  // `wait` still checks for 2xx to catch the statuses below 400.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillory-updater");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &take_chunk);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // Lets `wait` get from a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // Until the handle is in `running`, drop cannot reach it, so this path has to free it by hand.
  if (CURLMcode mc = curl_multi_add_handle(impl_->multi, e); mc != CURLM_OK) {
    curl_easy_cleanup(e);
    if (error) *error = curl_multi_strerror(mc);
    return 0;
  }
  t->id = impl_->next_id++;
  int id = t->id;
  impl_->running.emplace(id, std::move(t));
  return id;
}

// Drives every running request but answers one per call; other completions stay queued in curl for
// the next call. A deadline already past still gives one round of non-blocking progress, which
// makes it usable as a poll.
std::optional<Finished> Client::wait(std::chrono::steady_clock::time_point until) {
  auto& im = *impl_;
  for (;;) {
    int still = 0;
    curl_multi_perform(im.multi, &still);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(im.multi, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      auto it = t ? im.running.find(t->id) : im.running.end();
      if (it == im.running.end()) continue;
      Finished f;
      f.id = t->id;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &f.status);
      CURLcode rc = m->data.result;
      // Running out of memory and exceeding the cap both end in CURLE_WRITE_ERROR, so the flags
      // are looked at before curl's general text, which would only mention a failed write.
      if (rc == CURLE_WRITE_ERROR && t->no_memory) {
        f.error = fmt::format("out of memory for the {}", im.opt.body_name);
      } else if ((rc == CURLE_WRITE_ERROR && t->too_big) || rc == CURLE_FILESIZE_EXCEEDED) {
        f.error = fmt::format("the {} is larger than {}", im.opt.body_name, size_text(im.opt.max_body));
      } else if (rc != CURLE_OK) {
        // The error buffer usually has more detail than the generic text, but curl may leave it
        // empty.
        f.error = t->error[0] ? t->error : curl_easy_strerror(rc);
      } else if (f.status < 200 || f.status > 299) {
        f.error = fmt::format("the server answered HTTP {}", f.status);
      } else {
        f.ok = true;
        // Only a successful answer carries the body. Moving it hands over the mapping without
        // copying, and it survives the drop below.
        f.body = std::move(t->body);
      }
      // Frees the Transfer and its easy handle, so `t`, `m` and `it` must not be used after this;
      // all that is needed is already in `f`.
      im.drop(it);
      return f;
    }
    if (im.running.empty()) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin; adding one
    // makes it wait 1 ms. The cap of 60 seconds keeps the value within int, and a longer wait just
    // loops again.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    curl_multi_poll(im.multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 60'000)), nullptr);
  }
}

// An id that has finished or never existed is ignored, so callers need not track which requests
// are still running.
void Client::cancel(int id) {
  if (auto it = impl_->running.find(id); it != impl_->running.end()) impl_->drop(it);
}

// --- minisign ---------------------------------------------------------------------------------

namespace {
// The text length is always room enough, as base64 shrinks when decoded. No characters are skipped
// and no end pointer is passed, so a stray space or trailing text fails the whole decode.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines are views into `text`, which must outlive them. Both \n and \r\n end a line, and a
// final line end adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// sodium_init answers 1 when it was already done and a negative value on failure, so anything from
// 0 up is ready. The result is kept for the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}
}  // namespace

static_assert(sizeof(crypto_generichash_state) <= 384, "Prehash holds the hash state in place");

Prehash::Prehash() {
  (void)sodium_ready();
  // No key and the full 64-byte output: the same parameters as the one-shot hash in
  // verify_minisign, so that the two digests are interchangeable.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::string_view piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), bytes(piece), piece.size());
  length_ += piece.size();
}

std::string Prehash::digest() const {
  // Finalising spoils a hash state, so a copy is finalised. More pieces can be fed afterwards and
  // digest can be called again.
  auto copy = *reinterpret_cast<const crypto_generichash_state*>(state_);
  std::string out(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&copy, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::optional<std::string> verify_minisign(std::string_view pubkey_base64, std::string_view signature_file,
                                           std::string_view message, std::string_view trusted_comment,
                                           const Prehash* fed) {
  if (!sodium_ready()) return "the signature library could not be initialised";
  // The key file: an untrusted comment, then base64 of "Ed", the key id (8) and the key (32).
  auto key_file = from_base64(pubkey_base64);
  // The decoded key text stays in `key_file` because these lines are views into it.
  auto key_lines = key_file ? text_lines(*key_file) : std::vector<std::string_view>{};
  auto key = key_lines.size() >= 2 ? from_base64(key_lines[1]) : std::nullopt;
  // 42 is 2 + 8 + 32. This check is what makes the fixed offsets into the key further down valid.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return "the updater key is not a minisign public key";

  // The signature file: untrusted comment, base64 of the algorithm (2), key id (8) and signature
  // (64), "trusted comment: " and its text, base64 of the global signature (64).
  auto lines = text_lines(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted))
    return "the signature is not a minisign signature";
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 is 2 + 8 + 64, the first signature with its header; the global one is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return "the signature is not a minisign signature";
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fmt::format("the signature's algorithm {} is not supported", alg);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (alg == "ED") {
    // Only the length of `fed` is compared, so the caller must have fed it these very bytes. When
    // the lengths differ the message is hashed here instead.
    if (fed && fed->length() == message.size()) std::memcpy(hash, fed->digest().data(), sizeof hash);
    else crypto_generichash(hash, sizeof hash, bytes(message), message.size(), nullptr, 0);
  }
  // Compares the 8-byte key ids at offset 2. This only gives a clearer message for the wrong key;
  // the proof is the signature check that follows.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return "the package is signed with another key";

  // The key and the signature both start at offset 10, after the 2-byte algorithm and the 8-byte
  // key id.
  const unsigned char* pk = bytes(*key) + 10;
  const unsigned char* signature = bytes(*sig) + 10;
  int bad = alg == "ED" ? crypto_sign_verify_detached(signature, hash, sizeof hash, pk)
                        : crypto_sign_verify_detached(signature, bytes(message), message.size(), pk);
  if (bad) return "the package's signature does not verify";

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // "trusted comment: " prefix. This ties the comment to this signature, so one from another file
  // cannot be swapped in.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment += comment;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), pk))
    return "the signature's trusted comment does not verify";
  // Compared only after the global signature has verified, so the text being matched is the one
  // the key holder signed.
  if (comment != trusted_comment)
    return fmt::format("the signature's trusted comment is \"{}\", not \"{}\"", comment, trusted_comment);
  return std::nullopt;
}

// --- installing -------------------------------------------------------------------------------

const std::vector<PackageFile>& package_files() {
  using P = fs::perms;
  // Comes to mode 0755; `plain` below is 0644.
  static const P exec = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  static const P plain = P::owner_read | P::owner_write | P::group_read | P::others_read;
  // bin/quillory has to stay first: install_package rotates the list by one to install it last.
  static const std::vector<PackageFile> files = {
      {"bin/quillory", exec},
      {"share/applications/quillory.desktop", plain},
      {"share/doc/quillory/third-party-notices.txt.gz", plain},
      {"share/icons/hicolor/16x16/apps/quillory.png", plain},
      {"share/icons/hicolor/22x22/apps/quillory.png", plain},
      {"share/icons/hicolor/24x24/apps/quillory.png", plain},
      {"share/icons/hicolor/32x32/apps/quillory.png", plain},
      {"share/icons/hicolor/48x48/apps/quillory.png", plain},
      {"share/icons/hicolor/64x64/apps/quillory.png", plain},
      {"share/icons/hicolor/128x128/apps/quillory.png", plain},
      {"share/icons/hicolor/256x256/apps/quillory.png", plain},
      {"share/icons/hicolor/scalable/apps/quillory.svg", plain},
      {"share/man/man1/quillory.1.gz", plain},
  };
  return files;
}

// /usr/bin/quillory gives /usr. A relative bin/quillory gives nothing, because the folder above
// bin would be an empty path. The test is on the path's text only; the disk is not consulted.
std::optional<fs::path> install_prefix_of(const fs::path& program) {
  fs::path bin = program.parent_path();
  if (bin.filename() != "bin" || bin.parent_path().empty()) return std::nullopt;
  return bin.parent_path();
}

namespace {
// The entry's path without leading "./"; nothing for a path that climbs, is absolute or has
// empty or "." parts.
std::optional<std::string> clean_entry_path(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  while (p.ends_with("/")) p.remove_suffix(1);
  // The package's root folder, written "." or "./", becomes the empty path, which
  // is_package_folder accepts.
  if (p == "." ) return std::string();
  // Comes after "./" is stripped, so ".//etc" is caught here as "/etc".
  if (p.starts_with("/")) return std::nullopt;
  std::string_view rest = p;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // An empty part comes from a doubled slash, as in "share//man". Refusing it leaves one
    // spelling per file, which the exact lookup and the duplicate check rely on.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(p);
}

const PackageFile* package_file(std::string_view path) {
  for (const auto& f : package_files())
    if (f.path == path) return &f;
  return nullptr;
}

// The character after the match must be a slash, so "share/man" is a folder of the package and
// "share/ma" is not. The length test comes first and keeps that index in range.
bool is_package_folder(std::string_view path) {
  if (path.empty()) return true;
  for (const auto& f : package_files())
    if (f.path.size() > path.size() && f.path.starts_with(path) && f.path[path.size()] == '/') return true;
  return false;
}

// A file written but not yet in place. `temp` is empty when no temporary file was created.
struct Staged {
  fs::path target;
  fs::path temp;
};

void remove_temps(const std::vector<Staged>& staged) {
  for (const auto& s : staged) ::unlink(s.temp.c_str());
}

// Creates missing parent folders, then writes the content to a hidden file in the target's own
// folder, because a rename replaces in one step only within a file system. On failure `temp` tells
// the caller whether there is a file to remove: empty means none was created.
std::optional<std::string> write_beside(const fs::path& target, std::string_view content, fs::perms mode,
                                        fs::path& temp) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message());
  // The process id and the counter keep names apart, as in .quillory.1234-0.ql-update.
  temp = target.parent_path() /
         fmt::format(".{}.{}-{}.ql-update", target.filename().string(), ::getpid(), counter.fetch_add(1));
  // O_EXCL refuses an existing file or link of that name instead of writing through it. The file
  // stays private to its owner until the content is complete.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    // Cleared so that the caller does not unlink a file this call did not create.
    temp.clear();
    return fmt::format("cannot write {}: {}", target.string(), std::strerror(err));
  }
  const char* p = content.data();
  std::size_t left = content.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A write may be interrupted or take only part of the data, so the loop continues from where
    // it stopped. A return of 0 is treated as an I/O error, or the loop might never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fchmod sets the exact mode, which the umask would have cut down had it been given to open.
  if (!err && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  // The content must be on disk before the rename; otherwise a power cut could leave the new name
  // on an empty or partial file.
  if (!err && ::fsync(fd) != 0) err = errno;
  // Closed on every path. Its error is reported only when no earlier one explains the failure.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fmt::format("cannot write {}: {}", target.string(), std::strerror(err));
  return std::nullopt;
}

// A rename is an entry in the folder, so the folder is flushed to make it last through a crash.
// This is best effort: failures are not reported.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

std::optional<std::string> install_package(std::string_view tar_gz, const fs::path& prefix) {
  // Read the whole package first: nothing is written unless every entry is one we expect.
  std::map<std::string, std::string> contents;
  {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    if (!a) return "the package reader could not be created";
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
      return fmt::format("the package cannot be read: {}", archive_error_string(a.get()));
    archive_entry* entry = nullptr;
    for (;;) {
      int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      // Warnings are refused as well, since anything but ARCHIVE_OK ends the reading here.
      if (rc != ARCHIVE_OK) return fmt::format("the package cannot be read: {}", archive_error_string(a.get()));
      const char* raw = archive_entry_pathname(entry);
      std::string shown = raw ? raw : "";
      auto path = clean_entry_path(shown);
      if (!path) return fmt::format("the package holds an entry outside its tree: {}", shown);
      auto type = archive_entry_filetype(entry);
      // A hard link can carry the type of a regular file, so the link fields are checked in
      // addition to the type.
      if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
        return fmt::format("the package holds a link or special file: {}", shown);
      // Folder entries are only checked. The folders themselves are made by write_beside when a
      // file needs them, so the package's folder modes have no effect.
      if (type == AE_IFDIR) {
        if (!is_package_folder(*path)) return fmt::format("the package holds an unexpected entry: {}", shown);
        continue;
      }
      if (!package_file(*path)) return fmt::format("the package holds an unexpected entry: {}", shown);
      // The key is the cleaned path, so "./bin/quillory" and "bin/quillory" count as the same
      // file.
      if (contents.count(*path)) return fmt::format("the package holds {} twice", *path);
      std::string& body = contents[*path];
      char buf[65536];
      for (la_ssize_t n; (n = archive_read_data(a.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) return fmt::format("the package cannot be read: {}", archive_error_string(a.get()));
        body.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  if (!contents.count("bin/quillory")) return "the package holds no bin/quillory";

  // Every file beside its target, flushed; the program last, so that it replaces the old one
  // only once everything else is in place.
  std::vector<Staged> staged;
  auto order = package_files();
  // Moves the first entry, bin/quillory, to the end and keeps the order of the rest. `order` is a
  // copy, so the shared list is unchanged.
  std::rotate(order.begin(), order.begin() + 1, order.end());
  for (const auto& f : order) {
    auto it = contents.find(std::string(f.path));
    // A listed file the package lacks is skipped, and a copy already installed stays as it is.
    // Only the program is required, as checked above.
    if (it == contents.end()) continue;
    Staged s{prefix / f.path, {}};
    auto err = write_beside(s.target, it->second, f.mode, s.temp);
    if (err) {
      // A file that failed halfway is not in `staged` yet, so it is added here to be removed with
      // the others.
      if (!s.temp.empty()) staged.push_back(s);
      remove_temps(staged);
      return err;
    }
    staged.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
      int err = errno;
      remove_temps(std::vector<Staged>(staged.begin() + static_cast<long>(i), staged.end()));
      return fmt::format("cannot replace {}: {}", staged[i].target.string(), std::strerror(err));
    }
  }
  for (const auto& s : staged) sync_folder(s.target.parent_path());
  return std::nullopt;
}

}  // namespace updater
}  // namespace shell
