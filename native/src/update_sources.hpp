#pragma once
// Updates: the updater section's check, the two sources and their order (remembered or raced),
// one source's check, download under a watchdog, verification and install, and the attempt's
// outcome with the source memory. Log target quillory_lib::update_sources.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/updater.hpp"

enum class UpdateSource { Mirror = 0, Github = 1 };
std::string_view source_name(UpdateSource s);
inline UpdateSource other_source(UpdateSource s) {
  return s == UpdateSource::Mirror ? UpdateSource::Github : UpdateSource::Mirror;
}

struct DownloadCaps {
  std::uint64_t min_bytes_per_sec;
  std::chrono::seconds check_timeout;
  std::chrono::seconds connect_timeout;
  std::chrono::seconds first_byte_timeout;
  std::chrono::seconds stall_timeout;
  std::chrono::seconds rate_window;
  std::chrono::seconds cap_with_fallback;
  std::chrono::seconds cap_last_source;
  std::chrono::seconds probe_window;
};
inline constexpr DownloadCaps kDownloadCaps{100'000,
                                            std::chrono::seconds(15),
                                            std::chrono::seconds(15),
                                            std::chrono::seconds(15),
                                            std::chrono::seconds(30),
                                            std::chrono::seconds(30),
                                            std::chrono::seconds(900),
                                            std::chrono::seconds(1800),
                                            std::chrono::seconds(5)};

// The largest manifest and package the updater takes.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;
// The platform key of the manifest and the `platform` of a failed outcome.
inline constexpr std::string_view kManifestPlatform = "linux-x86_64";
inline constexpr std::string_view kOutcomePlatform = "linux";

using UpdateUrl = shell::updater::Url;

// A value or the text of the first thing that failed.
template <class T>
struct OrError {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// --- the updater section ----------------------------------------------------------------------

// `plugins` → `updater` of a configuration text; nothing when it does not parse or lacks either.
std::optional<shell::Json> embedded_updater_config(std::string_view config_text);
// The same of the compiled-in configuration.
std::optional<shell::Json> embedded_updater_config();
OrError<UpdateUrl> parse_endpoint(const shell::Json& entry);
OrError<std::pair<UpdateUrl, UpdateUrl>> parse_endpoints(const shell::Json* section);
// Nothing when the running section is accepted, else the text of the first rule that fails.
std::optional<std::string> check_updater_config(const shell::Json* runtime, const shell::Json* embedded);

// --- source order -----------------------------------------------------------------------------

UpdateUrl probe_url(const UpdateUrl& endpoint);

struct ProbeRecord {
  std::chrono::nanoseconds elapsed;
  UpdateSource source;
  bool ok;
};
// The first record that is ok within the probe window.
std::optional<UpdateSource> probe_winner(const std::vector<ProbeRecord>& records, const DownloadCaps& caps);

// The network the attempt uses: trust anchors (none: the system's store).
struct UpdateNet {
  std::optional<std::string> ca_file;
};

std::pair<UpdateSource, UpdateSource> choose_source_order(const SourceMemory& memory,
                                                          const std::pair<UpdateUrl, UpdateUrl>& endpoints,
                                                          const DownloadCaps& caps, const UpdateNet& net);

// --- one source -------------------------------------------------------------------------------

struct SourceResult {
  UpdateSource source = UpdateSource::Mirror;
  int status = 0;  // 0 no update, 1 manifest failed, 2 download failed, 3 installed, 4 install failed
  std::string version;
  std::string error;
  bool operator==(const SourceResult&) const = default;
};

struct DownloadProgress {
  std::optional<std::chrono::nanoseconds> first_sample;
  std::optional<std::chrono::nanoseconds> last_sample;
  std::deque<std::pair<std::chrono::nanoseconds, std::uint64_t>> window;
};
void record_progress(DownloadProgress& p, std::chrono::nanoseconds elapsed, std::uint64_t bytes);
// Nothing: go on; else the abort reason 0 (no first byte), 1 (stalled), 2 (too slow), 3 (time cap).
std::optional<int> judge_download(const DownloadProgress& p, std::chrono::nanoseconds elapsed, bool strict,
                                  const DownloadCaps& caps);
std::string download_abort_reason(int reason, const DownloadCaps& caps);

// What one source attempt needs besides its URL.
struct AttemptSetup {
  UpdateNet net;
  std::string pubkey;                           // base64 of the minisign public-key file
  std::string current_version;                  // "0.15.6"
  std::optional<std::filesystem::path> prefix;  // where the package goes; none: it cannot be installed
};

// A manifest's offer: the version and its package for this platform.
struct ManifestOffer {
  std::string version;
  UpdateUrl url;
  std::string signature;  // the .minisig file's text
};
// Nothing when the manifest offers no newer version; an error text for a manifest that is not
// ours (not JSON, a bad version, no entry for this platform, a package URL that is not https).
OrError<std::optional<ManifestOffer>> read_manifest(std::string_view body, std::string_view current_version);

SourceResult attempt_source(const AttemptSetup& setup, UpdateSource source, const UpdateUrl& endpoint,
                            const DownloadCaps& caps, bool strict);

// --- the attempt ------------------------------------------------------------------------------

std::string describe_source_result(const SourceResult& r);
SourceMemory next_source_memory(const SourceMemory& remembered, const std::vector<SourceResult>& results);
shell::Json decide_outcome(const std::vector<SourceResult>& results);

// Everything an attempt runs with, so tests bring their own server, key and caps.
struct UpdateInputs {
  std::optional<shell::Json> runtime;     // the running section
  std::optional<std::string> unreadable;  // the running configuration could not be read
  std::string embedded_text;              // the configuration document the program carries
  UpdateNet net;
  DownloadCaps caps = kDownloadCaps;
  std::optional<std::filesystem::path> prefix;
  std::string current_version;
};
shell::Json run_update_attempt(const UpdateInputs& in, shell::App& app, SettingsState& settings);

// Whether this build checks for and installs its updates itself; off in the build a package
// manager installs and updates (the CMake option QUILLORY_IN_PLACE_UPDATES).
bool updates_in_place();

// update_attempt: the inputs of this process (the updater plugin's state, the compiled-in
// configuration, the recorded program path).
shell::Json update_attempt(shell::App& app, SettingsState& settings);
