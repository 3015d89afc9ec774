/*
 * Looks for a newer version at two endpoints, a mirror and GitHub, then downloads, verifies and
 * installs the package. run_update_attempt drives it: it checks the updater section, picks the
 * order of the sources, runs attempt_source on the first and goes on to the second only after a
 * failed manifest or download. The list of SourceResult values then feeds both the stored source
 * memory and the JSON outcome. Failures travel as text inside OrError or SourceResult. The
 * progress of a running download is the one state that needs a lock, as the chunk callback writes
 * it while the watchdog loop reads it.
 */
#include "update_sources.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <sodium.h>

#include "shell/context.hpp"
#include "shell/logger.hpp"

using shell::Json;
using namespace std::chrono;
using shell::updater::Client;
using shell::updater::ClientOptions;

namespace {
constexpr const char* kTarget = "quillory_lib::update_sources";
constexpr std::string_view kConfigFile = "quillory.conf.json";

// Stops at zero where plain subtraction would go negative: 5 s minus 30 s gives 0, not -25 s.
nanoseconds saturating_minus(nanoseconds a, nanoseconds b) { return a > b ? a - b : nanoseconds(0); }

// Sets only what probes, manifest and package requests share. Callers add their own total or read
// timeouts and body limits to the copy they get.
ClientOptions client_options(const UpdateNet& net, const DownloadCaps& caps) {
  ClientOptions o;
  o.connect_timeout = duration_cast<milliseconds>(caps.connect_timeout);
  o.ca_file = net.ca_file;
  return o;
}
}  // namespace

std::string_view source_name(UpdateSource s) { return s == UpdateSource::Mirror ? "mirror" : "github"; }

// --- the updater section ----------------------------------------------------------------------

std::optional<Json> embedded_updater_config(std::string_view config_text) {
  // Parsing with exceptions off turns bad JSON into a discarded value, which is not an object and
  // so falls out at the next test.
  Json doc = Json::parse(config_text, nullptr, false);
  // The order matters: doc is not const, so looking up a missing member with [] would insert a
  // null. Each lookup therefore comes after its contains test.
  if (!doc.is_object() || !doc.contains("plugins") || !doc["plugins"].is_object() ||
      !doc["plugins"].contains("updater"))
    return std::nullopt;
  // The value can be of any JSON type here. parse_endpoints and check_updater_config test that it
  // is an object.
  return doc["plugins"]["updater"];
}

std::optional<Json> embedded_updater_config() { return embedded_updater_config(config::config_text()); }

OrError<UpdateUrl> parse_endpoint(const Json& entry) {
  if (!entry.is_string()) return {std::nullopt, "endpoint is not a string"};
  const auto& text = entry.get_ref<const std::string&>();
  std::string err;
  auto url = shell::updater::parse_url(text, &err);
  if (!url) return {std::nullopt, fmt::format("endpoint {}: {}", text, err)};
  return {std::move(url), ""};
}

// Position gives the meaning: the first entry is the mirror, the second GitHub, and nothing in the
// entries says so. Null, a section that is not an object and a missing list all end in the same
// error.
OrError<std::pair<UpdateUrl, UpdateUrl>> parse_endpoints(const Json* section) {
  if (!section || !section->is_object() || !section->contains("endpoints") || !(*section)["endpoints"].is_array())
    return {std::nullopt, "plugins.updater.endpoints missing"};
  const Json& list = (*section)["endpoints"];
  if (list.size() != 2)
    return {std::nullopt, fmt::format("plugins.updater.endpoints must hold exactly 2 entries, has {}", list.size())};
  auto first = parse_endpoint(list[0]);
  if (!first) return {std::nullopt, first.error};
  auto second = parse_endpoint(list[1]);
  if (!second) return {std::nullopt, second.error};
  return {std::pair{std::move(*first.value), std::move(*second.value)}, ""};
}

// Runs the rules in a fixed order and stops at the first that fails: endpoints, insecure flag,
// https, key. run_update_attempt relies on a pass here when it later unwraps the endpoints and the
// embedded key without tests.
std::optional<std::string> check_updater_config(const Json* runtime, const Json* embedded) {
  auto urls = parse_endpoints(runtime);
  if (!urls) return urls.error;
  // parse_endpoints has succeeded, so runtime is known to be a non-null object from here on.
  auto insecure = runtime->find("dangerousInsecureTransportProtocol");
  if (insecure != runtime->end() && insecure->is_boolean() && insecure->get<bool>())
    return "dangerousInsecureTransportProtocol is set outside the update bench";
  for (const UpdateUrl* u : {&urls.value->first, &urls.value->second})
    if (u->scheme != "https") return fmt::format("endpoint {} is not https", u->href);
  // Points into the section instead of copying, and gives null for a missing section, a missing
  // key or one that is not a string.
  auto key_of = [](const Json* section) -> const std::string* {
    if (!section || !section->is_object()) return nullptr;
    auto k = section->find("pubkey");
    return k != section->end() && k->is_string() ? &k->get_ref<const std::string&>() : nullptr;
  };
  const std::string* mine = key_of(runtime);
  const std::string* built = key_of(embedded);
  // A key absent on either side is refused just like a different one, so two sections without keys
  // do not count as equal.
  if (!mine || !built || *mine != *built) return fmt::format("updater pubkey is not the one in {}", kConfigFile);
  return std::nullopt;
}

// --- source order -----------------------------------------------------------------------------

UpdateUrl probe_url(const UpdateUrl& endpoint) { return shell::updater::with_last_segment(endpoint, "probe"); }

// Records stand in the order of arrival, so the first one that is ok wins. With the mirror failing
// at 0.4 s and GitHub ok at 1.2 s, GitHub is the winner. An answer at exactly the window's end
// still counts.
std::optional<UpdateSource> probe_winner(const std::vector<ProbeRecord>& records, const DownloadCaps& caps) {
  for (const auto& r : records)
    if (r.ok && r.elapsed <= caps.probe_window) return r.source;
  return std::nullopt;
}

namespace {
// Sends both probes through one client and takes the first good answer. Nothing comes back when
// the client cannot be made, both probes fail or the window closes, and the caller then uses its
// default order.
std::optional<UpdateSource> probe_race(const std::pair<UpdateUrl, UpdateUrl>& endpoints, const DownloadCaps& caps,
                                       const UpdateNet& net) {
  ClientOptions o = client_options(net, caps);
  o.total_timeout = duration_cast<milliseconds>(caps.probe_window);
  o.body_name = "probe answer";
  std::string err;
  auto client = Client::create(o, &err);
  if (!client) {
    shell::log::warn(kTarget, "update_attempt: probe client: {}", err);
    return std::nullopt;
  }
  const auto start = steady_clock::now();
  std::vector<ProbeRecord> records;
  std::vector<std::pair<int, UpdateSource>> running;
  // Ties each endpoint to its source by position, as parse_endpoints laid them out.
  for (auto [url, source] : {std::pair{&endpoints.first, UpdateSource::Mirror},
                             std::pair{&endpoints.second, UpdateSource::Github}}) {
    // An id of 0 means the request did not start. It goes in as a failed record, and the other
    // probe can still win.
    int id = client->get(probe_url(*url), &err);
    if (id) running.emplace_back(id, source);
    else records.push_back({steady_clock::now() - start, source, false});
  }
  const auto deadline = start + caps.probe_window;
  // Ends as soon as there is a winner or no probe is left, so two quick failures do not use up the
  // whole window.
  while (!running.empty() && !probe_winner(records, caps)) {
    auto done = client->wait(deadline);
    if (!done) break;
    // The answer carries only the request's id, and running maps that back to the source.
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& r) { return r.first == done->id; });
    if (it == running.end()) continue;
    records.push_back({steady_clock::now() - start, it->second, done->ok});
    running.erase(it);
  }
  return probe_winner(records, caps);  // dropping the client cancels the probe still running
}
}  // namespace

// A remembered source that has not failed since goes first without any probe: "github" with
// last_good_failed false gives GitHub, then the mirror. With the flag true the race decides, and
// if nobody wins it the mirror goes first.
std::pair<UpdateSource, UpdateSource> choose_source_order(const SourceMemory& memory,
                                                          const std::pair<UpdateUrl, UpdateUrl>& endpoints,
                                                          const DownloadCaps& caps, const UpdateNet& net) {
  std::optional<UpdateSource> remembered;
  // An unset or unknown name matches neither line, so remembered stays empty and the race runs.
  if (memory.last_good == "mirror") remembered = UpdateSource::Mirror;
  if (memory.last_good == "github") remembered = UpdateSource::Github;
  if (remembered && !memory.last_good_failed) return {*remembered, other_source(*remembered)};
  auto winner = probe_race(endpoints, caps, net);
  shell::log::info(kTarget, "update_attempt: probe race winner {}",
                   winner ? fmt::format("Some(\"{}\")", source_name(*winner)) : std::string("None"));
  if (winner) return {*winner, other_source(*winner)};
  return {UpdateSource::Mirror, UpdateSource::Github};
}

// --- one source -------------------------------------------------------------------------------

void record_progress(DownloadProgress& p, nanoseconds elapsed, std::uint64_t bytes) {
  // An empty chunk must not count as the first byte or restart the stall clock.
  if (bytes == 0) return;
  if (!p.first_sample) p.first_sample = elapsed;
  p.last_sample = elapsed;
  // Samples older than 30 s are dropped, which bounds the queue by time. The default rate_window
  // is also 30 s; a longer one would find part of its samples already gone in judge_download.
  p.window.emplace_back(elapsed, bytes);
  while (!p.window.empty() && saturating_minus(elapsed, p.window.front().first) > seconds(30)) p.window.pop_front();
}

// Rules are tried in order: first byte, stall, time cap, rate. strict is meant for a source that
// still has a fallback: it gets the shorter cap and the rate rule, while the last source may be
// slow as long as bytes keep coming.
std::optional<int> judge_download(const DownloadProgress& p, nanoseconds elapsed, bool strict,
                                  const DownloadCaps& caps) {
  // Until a byte arrives only the first-byte limit applies; the stall rule has no sample to
  // measure from.
  if (!p.first_sample) {
    if (elapsed >= caps.first_byte_timeout) return 0;
    return std::nullopt;
  }
  if (saturating_minus(elapsed, p.last_sample.value_or(nanoseconds(0))) >= caps.stall_timeout) return 1;
  if (!strict) {
    if (elapsed >= caps.cap_last_source) return 3;
    return std::nullopt;
  }
  if (elapsed >= caps.cap_with_fallback) return 3;
  // The rate is judged only once a full window has passed since the first byte, so time spent
  // connecting does not pull the average down.
  if (saturating_minus(elapsed, *p.first_sample) < caps.rate_window) return std::nullopt;
  // With the default 30 s window at 50 s elapsed, the cutoff is 20 s and only chunks stamped later
  // than that are summed.
  const nanoseconds cutoff = saturating_minus(elapsed, caps.rate_window);
  std::uint64_t sum = 0;
  for (const auto& [at, bytes] : p.window)
    if (at > cutoff) sum += bytes;
  // Compares byte totals, which avoids a division. The defaults need 30 × 100,000 = 3,000,000
  // bytes in the window; 2,900,000 gives reason 2, and exactly 3,000,000 passes.
  if (sum < static_cast<std::uint64_t>(caps.rate_window.count()) * caps.min_bytes_per_sec) return 2;
  return std::nullopt;
}

// Takes the numbers from the same caps that judge_download used, so text and rule agree. The
// default rate of 100,000 bytes per second reads "below 100 KB/s over 30 s".
std::string download_abort_reason(int reason, const DownloadCaps& caps) {
  switch (reason) {
    case 0:
      return fmt::format("no first byte within {} s", caps.first_byte_timeout.count());
    case 1:
      return fmt::format("no bytes for {} s", caps.stall_timeout.count());
    case 2:
      return fmt::format("below {} KB/s over {} s", caps.min_bytes_per_sec / 1000, caps.rate_window.count());
    default:
      return "over the download time cap";
  }
}

// There are three kinds of answer: an error, a success holding an offer, and a success holding an
// empty optional for "nothing newer". Callers must test the outer value before the inner one.
OrError<std::optional<ManifestOffer>> read_manifest(std::string_view body, std::string_view current_version) {
  using R = OrError<std::optional<ManifestOffer>>;
  Json doc = shell::parse_outside_json(body);
  if (doc.is_discarded()) return R{std::nullopt, "the manifest is not JSON"};
  if (!doc.is_object()) return R{std::nullopt, "the manifest is not a JSON object"};
  auto v = doc.find("version");
  if (v == doc.end() || !v->is_string()) return R{std::nullopt, "the manifest has no version"};
  const std::string& version = v->get_ref<const std::string&>();
  auto offered = shell::parse_semver(version);
  if (!offered) return R{std::nullopt, fmt::format("the manifest's version {} is not a version", version)};
  // A current version that does not parse is replaced by a default SemVer and does not fail the
  // check.
  auto current = shell::parse_semver(current_version).value_or(shell::SemVer{});
  // Compares major, then minor, then patch, and nothing else. Against 0.15.6, an offer of 0.15.7
  // goes on while 0.15.6 and 0.14.9 end here. This comes before the platform lookup, so an old
  // manifest without our platform is "no update" and not an error.
  if (std::tie(offered->major, offered->minor, offered->patch) <= std::tie(current.major, current.minor, current.patch))
    return R{std::optional<ManifestOffer>{}, ""};

  const std::string platform(kManifestPlatform);
  // Points into doc, so it is valid only while doc lives. It stays null when platforms or our key
  // is missing or is not an object, and one message covers all of these.
  const Json* entry = nullptr;
  if (auto p = doc.find("platforms"); p != doc.end() && p->is_object())
    if (auto e = p->find(platform); e != p->end() && e->is_object()) entry = &*e;
  if (!entry) return R{std::nullopt, fmt::format("the manifest has no package for {}", platform)};
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
    return R{std::nullopt, fmt::format("the manifest's {} entry needs a url and a signature", platform)};
  std::string err;
  auto parsed = shell::updater::parse_url(url->get_ref<const std::string&>(), &err);
  if (!parsed) return R{std::nullopt, fmt::format("the package URL {}: {}", url->get<std::string>(), err)};
  if (parsed->scheme != "https") return R{std::nullopt, fmt::format("the package URL {} is not https", parsed->href)};
  const std::string& sig64 = sig->get_ref<const std::string&>();
  // Decoded bytes never outnumber the base64 characters (8 characters give at most 6 bytes), so
  // the text's own size is enough room. The real length is cut to fit afterwards.
  std::string sig_file(sig64.size(), '\0');
  std::size_t len = 0;
  // The null arguments mean that no characters are skipped and that the whole text must decode. A
  // line break or trailing junk therefore makes the signature fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sig_file.data()), sig_file.size(), sig64.data(),
                        sig64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return R{std::nullopt, "the manifest's signature is not base64"};
  sig_file.resize(len);
  return R{std::optional<ManifestOffer>{ManifestOffer{version, std::move(*parsed), std::move(sig_file)}}, ""};
}

namespace {
// One GET to its end: its body, or the failure's text.
OrError<std::string> fetch(const ClientOptions& o, const UpdateUrl& url) {
  std::string err;
  auto client = Client::create(o, &err);
  if (!client) return {std::nullopt, err};
  if (!client->get(url, &err)) return {std::nullopt, err};
  // The request's own total timeout ends it long before this.
  auto done = client->wait(steady_clock::now() + hours(24));
  if (!done) return {std::nullopt, "the request ended without an answer"};
  if (!done->ok) return {std::nullopt, done->error};
  // The body is copied out because done, which owns it, ends with this function.
  return {std::string(done->body.view()), ""};
}

// Keeps the body and its hash together, since attempt_source hands both to verify_minisign.
struct Download {
  shell::updater::Bytes body;
  shell::updater::Prehash hash;  // of the body, taken as it arrived
};

// The package's bytes, or the failure's text (the updater's or the watchdog's).
OrError<Download> download_watched(const ClientOptions& o, const UpdateUrl& url, const DownloadCaps& caps,
                                   bool strict) {
  std::string err;
  auto client = Client::create(o, &err);
  if (!client) return {std::nullopt, err};
  // Guards progress alone. hash needs no lock because this function reads it only after the
  // transfer has ended.
  std::mutex mu;
  DownloadProgress progress;
  shell::updater::Prehash hash;
  const auto start = steady_clock::now();
  int id = client->get(
      url,
      [&](std::string_view chunk) {
        // Hashed while it is still in the cache, not in a second pass over the whole package.
        hash.update(chunk);
        std::lock_guard lock(mu);
        record_progress(progress, steady_clock::now() - start, chunk.size());
      },
      &err);
  if (!id) return {std::nullopt, err};
  // Wakes at least once a second, so an abort comes up to about a second after its limit is
  // crossed.
  for (;;) {
    // A transfer that ended by the tick is taken before the tick is judged.
    if (auto done = client->wait(steady_clock::now() + seconds(1))) {
      if (!done->ok) return {std::nullopt, done->error};
      return {std::optional<Download>(Download{std::move(done->body), hash}), ""};
    }
    std::optional<int> abort;
    {
      // The lock covers only the judging, so the chunk callback is not held up while this loop
      // waits or cancels.
      std::lock_guard lock(mu);
      abort = judge_download(progress, steady_clock::now() - start, strict, caps);
    }
    if (abort) {
      client->cancel(id);
      return {std::nullopt, download_abort_reason(*abort, caps)};
    }
  }
}
}  // namespace

SourceResult attempt_source(const AttemptSetup& setup, UpdateSource source, const UpdateUrl& endpoint,
                            const DownloadCaps& caps, bool strict) {
  // status names the stage in progress, so each early return already carries the right code: 1 for
  // the manifest, 2 from just before the download, 4 from just before the install, and 3 only at
  // the very end.
  SourceResult r{source, 1, "", ""};
  ClientOptions o = client_options(setup.net, caps);
  // Set 3 s above the stall limit (33 s by default) so that the watchdog's stall rule acts first
  // and its text is the one reported.
  o.read_timeout = caps.stall_timeout + seconds(3);

  ClientOptions manifest = o;
  // Only the manifest gets a total timeout. The package's running time is limited by the caps in
  // judge_download instead.
  manifest.total_timeout = duration_cast<milliseconds>(caps.check_timeout);
  manifest.max_body = kMaxManifestBytes;
  manifest.body_name = "manifest";
  auto body = fetch(manifest, endpoint);
  if (!body) return r.error = body.error, r;
  auto offer = read_manifest(*body.value, setup.current_version);
  if (!offer) return r.error = offer.error, r;
  // A success without an offer means this source has nothing newer, which is status 0.
  if (!*offer.value) return r.status = 0, r;
  const ManifestOffer& update = **offer.value;
  r.version = update.version;

  ClientOptions package = o;
  package.max_body = kMaxPackageBytes;
  package.body_name = "package";
  // Holds through verification as well: a package with a bad signature counts as a failed
  // download, and the attempt goes on to the other source.
  r.status = 2;
  auto download = download_watched(package, update.url, caps, strict);
  if (!download) return r.error = download.error, r;
  // Refers into download, which must stay alive until install_package has returned.
  const auto& bytes = download.value->body;
  // Only verified bytes go on to be unpacked.
  if (auto bad = shell::updater::verify_minisign(setup.pubkey, update.signature, bytes.view(),
                                                 fmt::format("quillory {}", update.version), &download.value->hash))
    return r.error = *bad, r;

  // From here the source has delivered a good package, so next_source_memory treats it as working
  // even if the install fails, and no other source is tried.
  r.status = 4;
  // Tested this late so that a program without a prefix can still learn that there is no update.
  if (!setup.prefix)
    return r.error = fmt::format("the program {} is not in a bin folder of its own", shell::program_path().string()), r;
  if (auto failed = shell::updater::install_package(bytes.view(), *setup.prefix)) return r.error = *failed, r;
  r.status = 3;
  return r;
}

// --- the attempt ------------------------------------------------------------------------------

std::string describe_source_result(const SourceResult& r) {
  auto s = source_name(r.source);
  switch (r.status) {
    case 0:
      return fmt::format("{}: no update", s);
    case 1:
      return fmt::format("{}: manifest failed: {}", s, r.error);
    case 2:
      return fmt::format("{}: download of v{} failed: {}", s, r.version, r.error);
    case 3:
      return fmt::format("{}: installed v{}", s, r.version);
    default:
      return fmt::format("{}: install of v{} failed: {}", s, r.version, r.error);
  }
}

// A source that got as far as the install becomes the remembered one. Otherwise, if the remembered
// source failed, it is kept but flagged, which makes the next attempt race. With the mirror
// remembered, mirror 2 and GitHub 3 give GitHub, unflagged; mirror 1 and GitHub 0 give the mirror,
// flagged.
SourceMemory next_source_memory(const SourceMemory& remembered, const std::vector<SourceResult>& results) {
  for (const auto& r : results)
    if (r.status == 3 || r.status == 4) return {std::string(source_name(r.source)), false};
  if (remembered.last_good == "mirror" || remembered.last_good == "github")
    for (const auto& r : results)
      if ((r.status == 1 || r.status == 2) && source_name(r.source) == *remembered.last_good)
        return {remembered.last_good, true};
  return remembered;
}

// The strongest result wins wherever it stands in the list: installed, then failed, then
// no_update, then unreachable. Mirror 1 with GitHub 0 is therefore no_update, while mirror 2 with
// GitHub 0 is failed.
Json decide_outcome(const std::vector<SourceResult>& results) {
  auto lines = [&] {
    Json list = Json::array();
    for (const auto& r : results) list.push_back(describe_source_result(r));
    return list;
  };
  for (const auto& r : results)
    if (r.status == 3) return Json{{"outcome", "installed"}, {"version", r.version}};
  // version and first can come from different sources: when the mirror's manifest fails and
  // GitHub's download fails, first is "mirror" and version is the one GitHub offered.
  for (const auto& r : results)
    if (r.status == 2 || r.status == 4)
      return Json{{"outcome", "failed"},
                  {"version", r.version},
                  {"first", source_name(results.front().source)},
                  {"platform", kOutcomePlatform},
                  {"per_source", lines()}};
  for (const auto& r : results)
    if (r.status == 0) return Json{{"outcome", "no_update"}};
  // Reached when every manifest failed, and also for an empty list.
  return Json{{"outcome", "unreachable"}, {"per_source", lines()}};
}

Json run_update_attempt(const UpdateInputs& in, shell::App& app, SettingsState& settings) {
  const Json* runtime = in.runtime ? &*in.runtime : nullptr;
  auto embedded = embedded_updater_config(in.embedded_text);
  // A configuration that could not be read is the refusal by itself, and the section is then not
  // examined.
  std::optional<std::string> refusal = in.unreadable;
  if (!refusal) refusal = check_updater_config(runtime, embedded ? &*embedded : nullptr);
  if (refusal) {
    shell::log::error(kTarget, "update_attempt: refusing the updater config: {}", *refusal);
    // A refusal takes the shape of unreachable with its text as the only line. No request has been
    // made and the source memory is left alone.
    return Json{{"outcome", "unreachable"}, {"per_source", Json::array({*refusal})}};
  }
  // Parses again what check_updater_config has just accepted, so the value is present.
  auto endpoints = *parse_endpoints(runtime).value;
  const DownloadCaps caps = in.caps;
  // One copy serves both the choice of order and the later comparison, so a settings change during
  // a long download does not alter either.
  const SourceMemory memory = settings.snapshot().update_source_memory;
  auto order = choose_source_order(memory, endpoints, caps, in.net);

  // Takes the key from the embedded section, which the check has shown to be a string equal to the
  // running one.
  AttemptSetup setup{in.net, (*embedded)["pubkey"].get<std::string>(), in.current_version, in.prefix};
  std::vector<SourceResult> results;
  for (UpdateSource source : {order.first, order.second}) {
    // True only for the first source tried, since the second has nothing to fall back on.
    const bool strict = results.empty();
    const UpdateUrl& url = source == UpdateSource::Mirror ? endpoints.first : endpoints.second;
    SourceResult r = attempt_source(setup, source, url, caps, strict);
    shell::log::info(kTarget, "update_attempt: {}", describe_source_result(r));
    results.push_back(r);
    // Only a failed manifest or download moves on. "No update" from the first source ends the
    // attempt without asking the second.
    if (r.status != 1 && r.status != 2) break;
  }

  SourceMemory next = next_source_memory(memory, results);
  // Settings are written only when the memory changed. If that fails, the outcome stays as it is,
  // because the install may already be done.
  if (next != memory) {
    Json value{{"last_good", next.last_good ? Json(*next.last_good) : Json()}, {"last_good_failed", next.last_good_failed}};
    auto patched = patch_settings(app, settings, Json{{"update_source_memory", std::move(value)}});
    if (!patched.ok())
      shell::log::warn(kTarget, "update_attempt: could not record the source memory: {}", patched.error().debug());
  }
  Json outcome = decide_outcome(results);
  shell::log::info(kTarget, "update_attempt: outcome {}", outcome["outcome"].get<std::string>());
  return outcome;
}

Json update_attempt(shell::App& app, SettingsState& settings) {
  // A build the system's package manager updates asks no server.
  if (!updates_in_place()) return Json{{"outcome", "no_update"}};
  UpdateInputs in;
  // Without this state the runtime section stays empty, and run_update_attempt refuses it for its
  // missing endpoints.
  if (auto rt = app.states().get<shell::UpdaterRuntime>()) {
    in.runtime = rt->section;
    in.unreadable = rt->unreadable;
    in.net.ca_file = rt->ca_file;
  }
  in.embedded_text = std::string(config::config_text());
  in.prefix = shell::updater::install_prefix_of(shell::program_path());
  Json doc = Json::parse(in.embedded_text, nullptr, false);
  in.current_version = doc.is_object() ? doc.value("version", std::string()) : std::string();
  return run_update_attempt(in, app, settings);
}
