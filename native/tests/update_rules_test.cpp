// The updater's rules without a network: the section check, probe URLs, the watchdog's
// judgement, the memory and the outcome, manifests, signatures and package installs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_sources.hpp"
#include "update_support.hpp"

namespace {
using shell::Json;
using namespace std::chrono;
namespace fs = std::filesystem;
using update_test::SigningKey;

// Used for both the running and the embedded section, because the check demands identical text:
// one added newline is already refused.
const Json kKey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUFDQTg1NTU4QjhGMENFNQpSV1RsREkrTFZZWEtXdFlZUWhNaS93YjU5OG82L1VUMkdCWTVtNnJ1Z01ndldmbSs4VlJ5cGNZaAo=";

// A braced list of plain strings turns into a JSON array here. The JSON library would build an
// object only if each element were itself a pair led by a string.
Json section(Json endpoints) { return Json{{"endpoints", std::move(endpoints)}, {"pubkey", kKey}}; }

TEST(UpdaterConfig, ChecksTheRunningSectionRuleByRule) {
  // Its endpoint list is empty on purpose: the check takes only the key from the embedded side, so
  // the list must not matter.
  const Json embedded = section(Json::array());
  const Json good = section({"https://a.invalid/latest-v2.json", "https://b.invalid/x/latest-v2.json"});
  // Edits a copy of the good section, so a message can be traced to what that one case changed.
  auto with = [&](auto edit) {
    Json s = good;
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    std::optional<Json> runtime;
    std::optional<std::string> want;  // nothing: accepted
  };
  const Case cases[] = {
      {"accepted", good, std::nullopt},
      {"no section", std::nullopt, "plugins.updater.endpoints missing"},
      {"endpoints a string", with([](Json& s) { s["endpoints"] = "https://a.invalid/"; }),
       "plugins.updater.endpoints missing"},
      {"three endpoints", with([](Json& s) { s["endpoints"].push_back("https://c.invalid/"); }),
       "plugins.updater.endpoints must hold exactly 2 entries, has 3"},
      {"no endpoints", with([](Json& s) { s["endpoints"] = Json::array(); }),
       "plugins.updater.endpoints must hold exactly 2 entries, has 0"},
      {"a number", with([](Json& s) { s["endpoints"][1] = 5; }), "endpoint is not a string"},
      {"not a URL", with([](Json& s) { s["endpoints"][0] = "not a url"; }), "endpoint not a url: Bad scheme"},
      {"insecure true", with([](Json& s) { s["dangerousInsecureTransportProtocol"] = true; }),
       "dangerousInsecureTransportProtocol is set outside the update bench"},
      {"insecure false", with([](Json& s) { s["dangerousInsecureTransportProtocol"] = false; }), std::nullopt},
      {"first http, named alone", with([](Json& s) { s["endpoints"] = {"http://a.invalid", "http://b.invalid/"}; }),
       "endpoint http://a.invalid/ is not https"},
      {"second http", with([](Json& s) { s["endpoints"][1] = "http://b.invalid/x"; }),
       "endpoint http://b.invalid/x is not https"},
      {"upper-case scheme", with([](Json& s) { s["endpoints"][0] = "HTTPS://a.invalid/latest-v2.json"; }), std::nullopt},
      {"key with a trailing newline", with([](Json& s) { s["pubkey"] = kKey.get<std::string>() + "\n"; }),
       "updater pubkey is not the one in quillory.conf.json"},
      {"no key", with([](Json& s) { s.erase("pubkey"); }), "updater pubkey is not the one in quillory.conf.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a section goes in as a null pointer, which is reported as missing endpoints.
    EXPECT_EQ(check_updater_config(c.runtime ? &*c.runtime : nullptr, &embedded), c.want);
  }
  // Without an embedded section there is no key to compare with, so even a good running section is
  // refused.
  EXPECT_EQ(check_updater_config(&good, nullptr), "updater pubkey is not the one in quillory.conf.json");
}

TEST(UpdaterConfig, ThisBuildsOwnConfigurationIsAccepted) {
  auto embedded = embedded_updater_config();
  ASSERT_TRUE(embedded);
  // Compared with itself, the key cannot differ. What this shows is that the build's endpoints
  // pass the other rules: exactly two, both https.
  EXPECT_EQ(check_updater_config(&*embedded, &*embedded), std::nullopt);
  auto urls = parse_endpoints(&*embedded);
  ASSERT_TRUE(urls);
  // The pair keeps the order of the array, so first is the mirror.
  EXPECT_EQ(urls.value->first.href, "https://mirror.quillory.invalid/latest-v2.json");
  // Text that is not JSON and JSON without an updater section both give an empty result, not an
  // exception.
  EXPECT_FALSE(embedded_updater_config("{not json"));
  EXPECT_FALSE(embedded_updater_config(R"({"plugins":{}})"));
}

TEST(ProbeUrl, ReplacesTheLastPathSegment) {
  // Only the text after the path's last slash changes: /a/b.json?x=1#f becomes /a/probe?x=1#f,
  // with query and fragment kept. A path that ends in a slash has an empty last segment, so
  // "probe" is appended to it.
  const std::pair<const char*, const char*> cases[] = {
      {"https://mirror.quillory.invalid/latest-v2.json", "https://mirror.quillory.invalid/probe"},
      {"https://r.invalid/vantor/quillory/releases/latest/download/latest-v2.json",
       "https://r.invalid/vantor/quillory/releases/latest/download/probe"},
      {"https://h.invalid:8443/a/b.json?x=1#f", "https://h.invalid:8443/a/probe?x=1#f"},
      {"https://h.invalid", "https://h.invalid/probe"},
      {"https://h.invalid/dir/", "https://h.invalid/dir/probe"},
  };
  for (const auto& [in, want] : cases) {
    std::string err;
    auto url = shell::updater::parse_url(in, &err);
    ASSERT_TRUE(url) << err;
    EXPECT_EQ(probe_url(*url).href, want) << in;
  }
}

TEST(ProbeWinner, TakesTheFirstGoodRecordWithinTheWindow) {
  using S = UpdateSource;
  // A record holds the time since the start, the source and whether the answer was good. The
  // mirror's failure at 100 ms is passed over for GitHub's success at 300 ms.
  EXPECT_EQ(probe_winner({{100ms, S::Mirror, false}, {300ms, S::Github, true}}, kDownloadCaps), S::Github);
  EXPECT_EQ(probe_winner({{100ms, S::Github, true}, {120ms, S::Mirror, true}}, kDownloadCaps), S::Github);
  // The window includes its end: an answer at exactly 5 s still wins, one at 5,001 ms is too late.
  EXPECT_EQ(probe_winner({{5s, S::Mirror, true}}, kDownloadCaps), S::Mirror);
  EXPECT_EQ(probe_winner({{5001ms, S::Mirror, true}}, kDownloadCaps), std::nullopt);
  // No winner is a normal result. The caller then falls back to the mirror first, as the next test
  // shows.
  EXPECT_EQ(probe_winner({{1s, S::Mirror, false}, {2s, S::Github, false}}, kDownloadCaps), std::nullopt);
}

TEST(SourceOrder, AGoodMemorySendsNoProbe) {
  // Endpoints that would fail at once if asked: the order comes from the memory alone.
  std::string err;
  // One address serves for both sources, because only the order of the names is under test.
  auto m = *shell::updater::parse_url("https://127.0.0.1:1/latest-v2.json", &err);
  auto order = choose_source_order({"github", false}, {m, m}, kDownloadCaps, {});
  EXPECT_EQ(order, std::pair(UpdateSource::Github, UpdateSource::Mirror));
  order = choose_source_order({"mirror", false}, {m, m}, kDownloadCaps, {});
  EXPECT_EQ(order, std::pair(UpdateSource::Mirror, UpdateSource::Github));
  // Otherwise a race; nobody answers on port 1, so the order falls back to mirror first.
  for (SourceMemory memory : {SourceMemory{"github", true}, SourceMemory{std::nullopt, false},
                              SourceMemory{"elsewhere", false}})
    EXPECT_EQ(choose_source_order(memory, {m, m}, kDownloadCaps, {}), std::pair(UpdateSource::Mirror, UpdateSource::Github));
}

// --- the watchdog -----------------------------------------------------------------------------

DownloadProgress steady(nanoseconds from, nanoseconds to, nanoseconds every, std::uint64_t bytes) {
  DownloadProgress p;
  // Both ends are included: 0 s to 20 s in steps of 1 s makes 21 samples. Times rise from call to
  // call, and recording drops samples that have grown too old by the newest time.
  for (auto t = from; t <= to; t += every) record_progress(p, t, bytes);
  return p;
}

TEST(Watchdog, JudgesEachReason) {
  struct Case {
    const char* name;
    DownloadProgress progress;
    nanoseconds at;
    // Strict adds the rate rule and lowers the cap on the total time from 1,800 s to 900 s.
    bool strict;
    // The reason's number: 0 no first byte, 1 silence, 2 too slow, 3 over the time cap. Nothing
    // means that the download may go on.
    std::optional<int> want;
  };
  // The slow case at 31 s has its cutoff at 1 s, where the first sample is no longer counted. That
  // leaves 30 samples of 50,000, or 1,500,000 bytes, against the 3,000,000 needed for 30 s. One
  // second earlier only 29 s have passed since the first byte, so the rate is not judged yet. The
  // silence case has its last byte at 20 s, so 50 s is exactly 30 s later and already counts.
  const Case cases[] = {
      {"no byte yet", {}, 14999ms, true, std::nullopt},
      {"no byte within 15 s", {}, 15s, false, 0},
      {"bytes then 30 s of nothing", steady(0s, 20s, 1s, 200'000), 50s, false, 1},
      {"29.9 s of nothing", steady(0s, 20s, 1s, 200'000), 49900ms, false, std::nullopt},
      {"strict at 50,000 B/s", steady(1s, 31s, 1s, 50'000), 31s, true, 2},
      {"lenient at 50,000 B/s", steady(1s, 31s, 1s, 50'000), 31s, false, std::nullopt},
      {"strict, under 30 s since the first byte", steady(1s, 30s, 1s, 50'000), 30s, true, std::nullopt},
      {"strict at a good rate", steady(1s, 40s, 1s, 200'000), 40s, true, std::nullopt},
      {"strict over 900 s", steady(0s, 900s, 1s, 200'000), 900s, true, 3},
      {"lenient at 900 s", steady(0s, 900s, 1s, 200'000), 900s, false, std::nullopt},
      {"lenient at 1,800 s", steady(0s, 1800s, 1s, 200'000), 1800s, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_download(c.progress, c.at, c.strict, kDownloadCaps), c.want);
  }
}

TEST(Watchdog, TheRateWindowKeepsASampleExactly30sOldButDoesNotCountOneAtTheCutoff) {
  DownloadProgress p;
  record_progress(p, 0s, 2'000'000);
  // Recording drops samples older than 30 s, while judging counts only those younger than 30 s, so
  // a sample of exactly that age is kept but adds nothing.
  record_progress(p, 30s, 1'000'000);
  ASSERT_EQ(p.window.size(), 2u);  // exactly 30 s old: kept
  // At 30 s the sample at 0 s lies on the cutoff: not counted, so 1,000,000 < 3,000,000.
  EXPECT_EQ(judge_download(p, 30s, true, kDownloadCaps), 2);
  // At 30.001 s the first sample is 30.001 s old and goes, while this one is added, so the size
  // stays at two.
  record_progress(p, 30001ms, 1);
  EXPECT_EQ(p.window.size(), 2u);  // now more than 30 s old: dropped
  // A sample just after the cutoff counts, and exactly 3,000,000 bytes are enough.
  DownloadProgress q;
  // Its one byte starts the clock, so that 30 s have passed when the rate is judged. The sample
  // itself lies on the cutoff and does not count.
  record_progress(q, 0s, 1);
  record_progress(q, 1ms, 2'000'000);
  record_progress(q, 29s, 1'000'000);
  // 2,000,000 from 1 ms and 1,000,000 from 29 s make exactly the 3,000,000 required, and the rule
  // aborts only below that.
  EXPECT_EQ(judge_download(q, 30s, true, kDownloadCaps), std::nullopt);
}

TEST(Watchdog, AnEmptyChunkNeitherStartsNorResetsTheClocks) {
  DownloadProgress p;
  record_progress(p, 3s, 0);
  EXPECT_FALSE(p.first_sample);
  // A chunk did arrive at 3 s, but it held no bytes, so the first-byte limit still runs from the
  // start.
  EXPECT_EQ(judge_download(p, 15s, true, kDownloadCaps), 0);
  record_progress(p, 4s, 10);
  record_progress(p, 33s, 0);
  // Had the empty chunk at 33 s counted, the silence at 34 s would be 1 s. Measured from 4 s it is
  // exactly 30 s, so the download is judged stalled.
  EXPECT_EQ(p.last_sample, nanoseconds(4s));
  EXPECT_EQ(p.window.size(), 1u);
  EXPECT_EQ(judge_download(p, 34s, false, kDownloadCaps), 1);
}

TEST(Watchdog, AbortTextsComeFromTheCaps) {
  EXPECT_EQ(download_abort_reason(0, kDownloadCaps), "no first byte within 15 s");
  EXPECT_EQ(download_abort_reason(1, kDownloadCaps), "no bytes for 30 s");
  EXPECT_EQ(download_abort_reason(2, kDownloadCaps), "below 100 KB/s over 30 s");
  EXPECT_EQ(download_abort_reason(3, kDownloadCaps), "over the download time cap");
  DownloadCaps short_caps = kDownloadCaps;
  short_caps.stall_timeout = 2s;
  // The text shows whole kilobytes of 1,000 bytes, rounded down: 1,999 becomes 1 KB/s.
  short_caps.min_bytes_per_sec = 1'999;
  EXPECT_EQ(download_abort_reason(1, short_caps), "no bytes for 2 s");
  EXPECT_EQ(download_abort_reason(2, short_caps), "below 1 KB/s over 30 s");
}

// --- memory and outcome -----------------------------------------------------------------------

SourceResult res(UpdateSource s, int status, std::string version = "", std::string error = "") {
  // The status numbers, as the expected texts below show: 0 no update, 1 manifest failed, 2
  // download failed, 3 installed, 4 install failed. Version and error stay empty where a result
  // has none.
  return {s, status, std::move(version), std::move(error)};
}

TEST(UpdateOutcome, MemoryAndOutcomeFollowTheResults) {
  using S = UpdateSource;
  const std::string rate = "below 100 KB/s over 30 s";
  struct Case {
    const char* name;
    std::vector<SourceResult> results;
    SourceMemory before;
    SourceMemory after;
    // Compared as text with the dumped JSON, so the order of the keys counts too.
    const char* outcome;
  };
  // In these cases the memory changes in two ways. A source whose package verified, status 3 or 4,
  // becomes last_good with the flag cleared, even if the install then failed. A failure of the
  // remembered source, status 1 or 2, sets its flag. "No update" changes nothing, so the mirror is
  // not remembered for it, and a failure of the source that is not remembered leaves the memory
  // alone.
  const Case cases[] = {
      {"mirror manifest failed, github no update",
       {res(S::Mirror, 1, "", "boom"), res(S::Github, 0)}, {"mirror", false}, {"mirror", true},
       R"({"outcome":"no_update"})"},
      {"the same with another memory", {res(S::Mirror, 1, "", "boom"), res(S::Github, 0)}, {"github", false},
       {"github", false}, R"({"outcome":"no_update"})"},
      {"mirror no update", {res(S::Mirror, 0)}, {std::nullopt, false}, {std::nullopt, false}, R"({"outcome":"no_update"})"},
      {"rate abort then install failed",
       {res(S::Mirror, 2, "0.16.0", rate), res(S::Github, 4, "0.16.0", "cannot write /usr/local/bin/quillory")},
       {"mirror", false}, {"github", false},
       R"({"outcome":"failed","version":"0.16.0","first":"mirror","platform":"linux","per_source":["mirror: download of v0.16.0 failed: below 100 KB/s over 30 s","github: install of v0.16.0 failed: cannot write /usr/local/bin/quillory"]})"},
      {"both manifests failed", {res(S::Github, 1, "", "a"), res(S::Mirror, 1, "", "b")}, {"github", true},
       {"github", true}, R"({"outcome":"unreachable","per_source":["github: manifest failed: a","mirror: manifest failed: b"]})"},
      {"github download failed, mirror no update", {res(S::Github, 2, "0.16.1", "x"), res(S::Mirror, 0)},
       {"github", false}, {"github", true},
       R"({"outcome":"failed","version":"0.16.1","first":"github","platform":"linux","per_source":["github: download of v0.16.1 failed: x","mirror: no update"]})"},
      {"installed", {res(S::Mirror, 2, "0.16.0", "x"), res(S::Github, 3, "0.16.0")}, {"elsewhere", true},
       {"github", false}, R"({"outcome":"installed","version":"0.16.0"})"},
      {"an unknown memory is kept", {res(S::Mirror, 1, "", "x"), res(S::Github, 1, "", "y")}, {"elsewhere", false},
       {"elsewhere", false}, R"({"outcome":"unreachable","per_source":["mirror: manifest failed: x","github: manifest failed: y"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_source_memory(c.before, c.results), c.after);
    // One "no update" outweighs a failed manifest from the other source, but not a failed
    // download: there a newer version is known to exist, and the outcome names it. "unreachable"
    // is left for the case where both manifests failed.
    EXPECT_EQ(decide_outcome(c.results).dump(), c.outcome);
  }
  // An installed outcome carries no per_source list, so this wording does not appear in the cases
  // above.
  EXPECT_EQ(describe_source_result(res(S::Github, 3, "0.16.0")), "github: installed v0.16.0");
}

// --- manifests --------------------------------------------------------------------------------

TEST(Manifest, OffersOnlyANewerVersionWithAnHttpsPackage) {
  // The parameters are JSON values and not strings, so that a case can pass the number 16 as a
  // version.
  auto manifest = [](Json version, Json url) {
    return Json{{"version", std::move(version)},
                {"notes", "n"},
                {"pub_date", "2026-01-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", std::move(url)}, {"signature", update_test::base64("sig")}}}}}}
        .dump();
  };
  const std::string pkg = "https://p.invalid/quillory_0.16.0_amd64.tar.gz";
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // "" when read
    bool offered;
  };
  // Versions compare number by number: 0.9.99 is older than 0.15.6 because 9 is less than 15,
  // though as text it would sort after it. The case without an entry offers a newer version, so
  // the missing platform is what gets reported.
  const Case cases[] = {
      {"newer", manifest("0.16.0", pkg), "", true},
      {"newer patch", manifest("0.15.7", pkg), "", true},
      {"the same", manifest("0.15.6", pkg), "", false},
      {"older", manifest("0.9.99", pkg), "", false},
      {"not JSON", "<html>", "the manifest is not JSON", false},
      {"an array", "[]", "the manifest is not a JSON object", false},
      {"a bad version", manifest("0.16", pkg), "the manifest's version 0.16 is not a version", false},
      {"a numeric version", manifest(16, pkg), "the manifest has no version", false},
      {"http package", manifest("0.16.0", "http://p.invalid/q.tar.gz"),
       "the package URL http://p.invalid/q.tar.gz is not https", false},
      {"no entry", R"({"version":"0.16.0","platforms":{"windows-x86_64":{}}})",
       "the manifest has no package for linux-x86_64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_manifest(c.body, "0.15.6");
    EXPECT_EQ(read.error, c.error);
    // An empty text starts with its terminating zero, so this skips the cases that expect an
    // error, where there is no value to look at.
    if (*c.error) continue;
    ASSERT_TRUE(read);
    // Two layers: the outer one says that the manifest was read, the inner one holds an offer only
    // for a newer version. The same or an older version is no error; it just offers nothing.
    EXPECT_EQ(read.value->has_value(), c.offered);
    if (c.offered) {
      // The manifest carries the base64 of "sig", so the reader has decoded it.
      EXPECT_EQ((*read.value)->signature, "sig");
    }
  }
}

// --- signatures -------------------------------------------------------------------------------

TEST(Signature, VerifiesMinisignSignaturesAndTheirTrustedComment) {
  SigningKey key, other;
  const std::string package = "the package's bytes\n";
  auto replace_line = [](std::string sig, int line, const std::string& with) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = sig.find('\n', at) + 1;
    sig.replace(at, sig.find('\n', at) - at, with);
    return sig;
  };
  struct Case {
    const char* name;
    std::string signature;
    // The bytes handed to verification; the tampered cases make them differ from the signed ones.
    std::string message;
    std::optional<std::string> want;
  };
  // Two cases differ only in who wrote the comment. Rewriting 0.15.0 to 0.16.0 in the text breaks
  // the signature over the comment. A genuine 0.15.0 signature passes that step and is refused for
  // its version, so an older release cannot be offered as a newer one.
  const Case cases[] = {
      {"prehashed (default)", key.sign(package, "quillory 0.16.0"), package, std::nullopt},
      {"legacy (-l)", key.sign(package, "quillory 0.16.0", true), package, std::nullopt},
      {"another key", other.sign(package, "quillory 0.16.0"), package, "the package is signed with another key"},
      {"a tampered package", key.sign(package, "quillory 0.16.0"), package + "!",
       "the package's signature does not verify"},
      {"a tampered legacy package", key.sign(package, "quillory 0.16.0", true), "x" + package,
       "the package's signature does not verify"},
      {"an altered trusted comment", replace_line(key.sign(package, "quillory 0.15.0"), 2, "trusted comment: quillory 0.16.0"),
       package, "the signature's trusted comment does not verify"},
      {"an older release's signature", key.sign(package, "quillory 0.15.0"), package,
       "the signature's trusted comment is \"quillory 0.15.0\", not \"quillory 0.16.0\""},
      {"not a signature", "hello", package, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::updater::verify_minisign(key.pubkey(), c.signature, c.message, "quillory 0.16.0"), c.want);
  }
  // The signature is good here, so the message has to blame the key's text.
  EXPECT_EQ(shell::updater::verify_minisign("bm90IGEga2V5", key.sign(package, "quillory 0.16.0"), package, "quillory 0.16.0"),
            "the updater key is not a minisign public key");
}

// --- installing -------------------------------------------------------------------------------

std::map<std::string, std::string> tree(const fs::path& root) {
  // Paths are relative to the root, so the keys do not depend on the temporary folder's name. Only
  // regular files are entered, so the size counts files and not folders.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    if (e.is_regular_file()) {
      struct stat st;
      ::stat(e.path().c_str(), &st);
      // The mask drops the file type and keeps the permission bits, setuid, setgid and sticky
      // included. They are printed in decimal, so 0755 reads as 493.
      out[rel] = read_text(e.path()) + "|" + std::to_string(st.st_mode & 07777);
    }
  }
  return out;
}

// The files a complete package holds. The refusal cases add one path to a copy of this.
const std::map<std::string, std::string> kRelease = {
    {"bin/quillory", "#!/bin/sh\necho new\n"},
    {"share/applications/quillory.desktop", "[Desktop Entry]\nName=Quillory\n"},
    {"share/icons/hicolor/32x32/apps/quillory.png", "png32"},
    {"share/icons/hicolor/128x128/apps/quillory.png", "png128"},
    {"share/icons/hicolor/256x256/apps/quillory.png", "png256"},
};

TEST(Install, ReplacesTheFilesAndModesWithNothingLeftBeside) {
  TempFolder prefix;
  fs::create_directories(prefix / "bin");
  write_text(prefix / "bin/quillory", "old");
  // Starts at 0700, so finding 0755 later shows that the mode comes from the install and is not
  // carried over from the old file.
  fs::permissions(prefix / "bin/quillory", fs::perms::owner_all);
  write_text(prefix / "bin/other-tool", "kept");
  ASSERT_EQ(shell::updater::install_package(update_test::make_package(kRelease), prefix.path()), std::nullopt);
  auto after = tree(prefix.path());
  EXPECT_EQ(after["bin/quillory"], "#!/bin/sh\necho new\n|" + std::to_string(0755));
  EXPECT_EQ(after["share/applications/quillory.desktop"], "[Desktop Entry]\nName=Quillory\n|" + std::to_string(0644));
  EXPECT_EQ(after["share/icons/hicolor/256x256/apps/quillory.png"], "png256|" + std::to_string(0644));
  // Compares the content and the bar only, because this file's mode depends on the umask of
  // whoever runs the test.
  EXPECT_EQ(after["bin/other-tool"].substr(0, 5), "kept|");
  // Five files from the package and the other tool.
  EXPECT_EQ(after.size(), 6u);  // no temporaries
}

TEST(Install, RefusesAnyOtherEntryAndLeavesThePrefixAsItWas) {
  TempFolder t;
  // Entries tar cannot make from plain files: a link, a climbing path, an absolute path.
  fs::create_directories(t / "src/bin");
  write_text(t / "src/bin/quillory", "x");
  // tar stores the link itself and does not follow it, so its target is never read.
  fs::create_symlink("/etc/passwd", t / "src/bin/link");
  // Sorting makes the archive the same on each run, with bin/link ahead of bin/quillory.
  update_test::sh("tar -C " + (t / "src").string() + " --sort=name -czf " + (t / "link.tar.gz").string() + " bin");
  // The transform turns quillory into ../quillory, and -P keeps tar from stripping the climbing
  // part again.
  update_test::sh("cd " + (t / "src/bin").string() + " && tar -P -czf " + (t / "up.tar.gz").string() +
                  " --transform 's,^,../,' quillory");
  // Here -P keeps the leading slash, so bin/quillory is stored as /tmp/bin/quillory.
  update_test::sh("tar -C " + (t / "src").string() + " -czf " + (t / "abs.tar.gz").string() +
                  " -P --transform 's,^,/tmp/,' bin/quillory");
  struct Case {
    const char* name;
    std::string package;
    // Null where an error is required but its wording is left open.
    const char* want;
  };
  auto with = [](std::string path, std::string content) {
    auto files = kRelease;
    files[path] = content;
    return update_test::make_package(files);
  };
  // Entries from make_package start with "./", those of the archives built above do not, and the
  // messages repeat the name as stored. An extra folder is reported at its own entry, before the
  // file in it.
  const Case cases[] = {
      {"an extra file", with("bin/qlr", "x"), "the package holds an unexpected entry: ./bin/qlr"},
      {"an extra folder", with("lib/x", "x"), "the package holds an unexpected entry: ./lib/"},
      {"a link", read_text(t / "link.tar.gz"), "the package holds a link or special file: bin/link"},
      {"a climbing path", read_text(t / "up.tar.gz"), "the package holds an entry outside its tree: ../quillory"},
      {"an absolute path", read_text(t / "abs.tar.gz"), "the package holds an entry outside its tree: /tmp/bin/quillory"},
      {"no program", update_test::make_package({{"share/applications/quillory.desktop", "d"}}),
       "the package holds no bin/quillory"},
      {"not a package", "plain bytes", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new prefix for each case, so that one case cannot hide what another left behind.
    TempFolder prefix;
    fs::create_directories(prefix / "bin");
    write_text(prefix / "bin/quillory", "old");
    auto before = tree(prefix.path());
    auto err = shell::updater::install_package(c.package, prefix.path());
    ASSERT_TRUE(err);
    if (c.want) {
      EXPECT_EQ(*err, c.want);
    }
    // Several of these packages hold a valid bin/quillory too, and it must not have replaced the
    // old one before the refusal.
    EXPECT_EQ(tree(prefix.path()), before);
  }
}

TEST(Install, ThePrefixIsTheFolderAboveBin) {
  // The last two segments are removed, but only if the folder is called bin. A program elsewhere
  // has no prefix, so the second path gives nothing.
  EXPECT_EQ(shell::updater::install_prefix_of("/home/u/.local/bin/quillory"), fs::path("/home/u/.local"));
  EXPECT_EQ(shell::updater::install_prefix_of("/opt/quillory/quillory"), std::nullopt);
}

}  // namespace
