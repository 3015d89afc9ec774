// Whole update attempts over loopback HTTPS: a scripted server of the test's own whose
// certificate comes from a CA made for the test, trusted only by the attempt under test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "invoke_process.hpp"
#include "recording_app.hpp"
#include "shell/context.hpp"
#include "update_sources.hpp"
#include "update_support.hpp"

namespace {
using shell::Json;
using namespace std::chrono;
namespace fs = std::filesystem;
using update_test::Reply;
using update_test::ScriptedServer;
using update_test::kGithub;
using update_test::kMirror;
using update_test::snapshot;
// The updater makes a probe address by replacing the last path segment of an endpoint, so this and
// the next path must stay in step with kMirror and kGithub. A handler that misses them answers the
// race with its fallback, mostly a 404, which loses.
const std::string kMirrorProbe = "/m/probe";
const std::string kGithubProbe = "/g/releases/latest/download/probe";
const std::string kPackage = "/pkg/quillory_0.16.0_amd64.tar.gz";

// Path inside the package to file content. The installer refuses entries it does not expect, so a
// path added here must be one it accepts.
const std::map<std::string, std::string> kRelease = {
    {"bin/quillory", "#!/bin/sh\necho 0.16.0\n"},
    {"share/applications/quillory.desktop", "[Desktop Entry]\nName=Quillory\nExec=quillory %F\n"},
    {"share/icons/hicolor/32x32/apps/quillory.png", "32"},
    {"share/icons/hicolor/128x128/apps/quillory.png", "128"},
    {"share/icons/hicolor/256x256/apps/quillory.png", "256"},
};

// Takes the signature as minisign's plain text and encodes it here, because the updater decodes
// base64 when it reads the manifest. Passing text that is already encoded would encode it twice.
std::string manifest(const std::string& version, const std::string& url, const std::string& minisig) {
  return Json{{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", update_test::base64(minisig)}}}}}}
      .dump();
}

// Takes the list into a local first, so that begin and end belong to the same container. The match
// is on the whole path.
bool asked(const ScriptedServer& s, const std::string& path) {
  auto p = s.paths();
  return std::find(p.begin(), p.end(), path) != p.end();
}

// googletest builds a new fixture for each test, so keys, prefix and settings never carry over. A
// test scripts a server, points inputs() at it, runs attempt() and then reads the traces: the
// returned JSON, the prefix, the paths the server saw and the settings with their events.
class UpdateAttempt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix / "bin");
    write_text(prefix / "bin/quillory", "#!/bin/sh\necho 0.15.6\n");
    // owner_all is 0700, while an installed program gets 0755, so the mode alone tells a replaced
    // file from the old one.
    fs::permissions(prefix / "bin/quillory", fs::perms::owner_all);
  }

  // The order of the endpoints matters: the first is reported as "mirror", the second as "github".
  // The caps default to the real limits; a test shortens one only when it has to wait for it.
  UpdateInputs inputs(const ScriptedServer& s, DownloadCaps caps = kDownloadCaps) {
    UpdateInputs in;
    in.runtime = Json{{"endpoints", {s.url(kMirror), s.url(kGithub)}}, {"pubkey", key.pubkey()}};
    // The updater accepts a running section only if its pubkey equals the embedded one, so both
    // must carry the test's key. This reads in.runtime, which has to be set before.
    in.embedded_text = Json{{"version", "0.15.6"}, {"plugins", {{"updater", *in.runtime}}}}.dump();
    // Without this the server's certificate would not verify and both sources would end as failed
    // manifests.
    in.net.ca_file = ca.ca_file();
    in.caps = caps;
    in.prefix = prefix.path();
    in.current_version = "0.15.6";
    return in;
  }
  Json attempt(const UpdateInputs& in) { return run_update_attempt(in, app, settings); }
  // Probes answered, and the mirror offering 0.16.0 at `pkg_url`, signed with the test's key.
  ScriptedServer::Handler offering(const std::string& package, const std::string& pkg_url) {
    // Holds references to both arguments, so they must outlive the server. In return pkg_url may
    // still be empty when the server starts, provided it is filled in before the manifest is asked
    // for.
    return [this, &package, &pkg_url](const std::string& path) -> Reply {
      // Neither probe is delayed, so either source may win. If GitHub does, its manifest falls
      // through to the 404 below and the attempt goes on to the mirror, which gives the same
      // outcome.
      if (path == kMirrorProbe || path == kGithubProbe) return {204, ""};
      // Verification also compares the signature's trusted comment with the expected release, so
      // it has to name the version that the manifest offers.
      if (path == kMirror) return {200, manifest("0.16.0", pkg_url, key.sign(package, "quillory 0.16.0"))};
      if (path == kPackage) return {200, package};
      return {404, "no"};
    };
  }
  // Gives the event's name and just the memory part of its payload. Events are not filtered by
  // name, so an empty result means that nothing at all was emitted.
  std::vector<std::string> settings_events() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.name + " " + e.payload["update_source_memory"].dump());
    return out;
  }

  update_test::TestCa ca;
  update_test::SigningKey key;
  ScopedConfigHome config_home;
  TempFolder prefix;
  RecordingApp app;
  // The defaults name no good source, so an attempt begins with the probe race unless a test
  // patches the memory first.
  SettingsState settings{Settings{}};
};

TEST_F(UpdateAttempt, InstallsASignedPackageIntoThePrefixAndRemembersTheSource) {
  const std::string package = update_test::make_package(kRelease);
  // The address needs the server and the server's handler needs the address. Handing over an empty
  // string by reference and filling it in before the attempt breaks the circle.
  std::string pkg_url;
  ScriptedServer server(ca, offering(package, pkg_url));
  pkg_url = server.url(kPackage);
  EXPECT_EQ(attempt(inputs(server)).dump(), R"({"outcome":"installed","version":"0.16.0"})");

  auto after = snapshot(prefix.path());
  // snapshot() joins content and permission bits with a bar and prints the bits in decimal: 0755
  // reads as 493 and 0644 as 420.
  EXPECT_EQ(after["bin/quillory"], "#!/bin/sh\necho 0.16.0\n|" + std::to_string(0755));
  EXPECT_EQ(after["share/applications/quillory.desktop"], kRelease.at("share/applications/quillory.desktop") + "|" +
                                                              std::to_string(0644));
  for (const auto& [path, _] : after) EXPECT_EQ(path.find(".ql-update"), std::string::npos) << path;
  // The new memory has to arrive in three places, checked in turn: the live settings, the file on
  // disk and exactly one event to the app.
  EXPECT_EQ(settings.snapshot().update_source_memory, (SourceMemory{"mirror", false}));
  EXPECT_NE(read_text(config_home.file()).find(R"("last_good": "mirror")"), std::string::npos);
  EXPECT_EQ(settings_events(), std::vector<std::string>{R"(ql:settings-changed {"last_good":"mirror","last_good_failed":false})"});
}

// A program larger than the buffer's huge pages arrives whole.
TEST_F(UpdateAttempt, InstallsAProgramOfSeveralMegabytesByteForByte) {
  // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the package
  // stays about as large as the program.
  std::mt19937 rng(11);
  std::string program(5 << 20, '\0');
  for (auto& c : program) c = static_cast<char>(rng());
  const std::string package = update_test::make_package({{"bin/quillory", program}});
  // Guards the test's own premise: 5,242,880 bytes of program must still make a package of more
  // than 4,194,304.
  ASSERT_GT(package.size(), std::size_t(4) << 20);
  std::string pkg_url;
  ScriptedServer server(ca, offering(package, pkg_url));
  pkg_url = server.url(kPackage);
  EXPECT_EQ(attempt(inputs(server)).dump(), R"({"outcome":"installed","version":"0.16.0"})");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary on a mismatch.
  EXPECT_TRUE(read_text(prefix / "bin/quillory") == program);
}

TEST_F(UpdateAttempt, ABadSignatureOrATamperedPackageIsRefusedOnBothSourcesAndThePrefixStaysAsItWas) {
  const std::string package = update_test::make_package(kRelease);
  update_test::SigningKey stranger;
  std::string tampered = package;
  // Flips a single bit and keeps the length, so the size cannot give the change away.
  tampered[tampered.size() / 2] ^= 0x20;
  ScriptedServer packages(ca, [&](const std::string& path) -> Reply {
    if (path == "/tampered") return {200, tampered};
    if (path == "/stranger") return {200, package};
    return {404, ""};
  });
  ScriptedServer manifests(ca, [&](const std::string& path) -> Reply {
    if (path == kMirrorProbe) return {200, "ok"};
    // The 300 ms delay lets the mirror win the race, which fixes the order of the lines in
    // per_source and of the package requests.
    if (path == kGithubProbe) return {Reply{200, "ok", {}, milliseconds(300)}};
    // This signature is genuine but belongs to the package before the bit was flipped. GitHub's
    // case is the reverse: intact bytes, signed with a key the updater does not hold.
    if (path == kMirror) return {200, manifest("0.16.0", packages.url("/tampered"), key.sign(package, "quillory 0.16.0"))};
    if (path == kGithub)
      return {200, manifest("0.16.0", packages.url("/stranger"), stranger.sign(package, "quillory 0.16.0"))};
    return {404, ""};
  });
  auto before = snapshot(prefix.path());
  EXPECT_EQ(attempt(inputs(manifests)).dump(),
            R"({"outcome":"failed","version":"0.16.0","first":"mirror","platform":"linux","per_source":[)"
            R"("mirror: download of v0.16.0 failed: the package's signature does not verify",)"
            R"("github: download of v0.16.0 failed: the package is signed with another key"]})");
  EXPECT_EQ(snapshot(prefix.path()), before);
  // Each package was fetched once, in source order: a refused one is not asked for again.
  EXPECT_EQ(packages.paths(), (std::vector<std::string>{"/tampered", "/stranger"}));
  EXPECT_TRUE(settings_events().empty());  // the memory did not change
}

TEST_F(UpdateAttempt, APrefixThatCannotBeWrittenIsAFailedInstallThatKeepsTheOldProgram) {
  // A file in the folder's place stops the install even for root, whom permission bits would not
  // hold back.
  write_text(prefix / "share", "a file where the folder should be");
  const std::string package = update_test::make_package(kRelease);
  std::string pkg_url;
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    if (path == kMirrorProbe) return {200, "ok"};
    if (path == kMirror) return {200, manifest("0.16.0", pkg_url, key.sign(package, "quillory 0.16.0"))};
    if (path == "/pkg") return {200, package};
    return {404, ""};
  });
  pkg_url = server.url("/pkg");
  auto before = snapshot(prefix.path());
  Json out = attempt(inputs(server));
  // An install failure ends the attempt. Had GitHub been asked as well, its 404 would have added a
  // second line to per_source.
  EXPECT_EQ(out["outcome"], "failed") << out.dump();
  EXPECT_EQ(out["per_source"], Json::array({"mirror: install of v0.16.0 failed: cannot create " +
                                            (prefix / "share/applications").string() + ": Not a directory"}));
  EXPECT_EQ(snapshot(prefix.path()), before);
  // The package came in and verified: the source is remembered as good.
  EXPECT_EQ(settings.snapshot().update_source_memory, (SourceMemory{"mirror", false}));
}

TEST_F(UpdateAttempt, AnHttpEndpointIsRefusedWithoutAConnection) {
  update_test::CountingListener plain;
  ScriptedServer server(ca, [](const std::string&) { return Reply{404, ""}; });
  // inputs() has already written embedded_text, so the change below reaches the running section
  // alone. The keys still match, which leaves the scheme as the reason for the refusal.
  auto in = inputs(server);
  (*in.runtime)["endpoints"][0] = plain.url(kMirror);
  EXPECT_EQ(attempt(in).dump(), Json({{"outcome", "unreachable"},
                                      {"per_source", {"endpoint " + plain.url(kMirror) + " is not https"}}})
                                    .dump());
  // Nothing signals a connection that does not come, so a late one gets time to be counted before
  // the zero is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(plain.connections(), 0);
  // The section is checked before the race starts, so even the valid https endpoint sees no probe.
  EXPECT_TRUE(server.paths().empty());
}

TEST_F(UpdateAttempt, AnHttpPackageUrlOrARedirectToHttpFetchesNothing) {
  update_test::CountingListener plain;
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    if (path == kMirrorProbe) return {200, "ok"};
    if (path == kGithubProbe) return {Reply{200, "ok", {}, milliseconds(300)}};
    // The signature can be plain "sig" in both manifests: the mirror's URL is refused while the
    // manifest is read, and GitHub's download ends at the redirect, before there are bytes to
    // verify.
    if (path == kMirror) return {200, manifest("0.16.0", plain.url("/pkg"), "sig")};
    if (path == "/redirect") return {Reply{302, "", {"Location: " + plain.url("/pkg")}}};
    return {404, ""};
  });
  // The second manifest's package is the https address that redirects to plain http.
  ScriptedServer second(ca, [&](const std::string& path) -> Reply {
    if (path == kGithub) return {200, manifest("0.16.0", server.url("/redirect"), "sig")};
    // This also answers the second server's probe, so GitHub cannot win the race and the mirror
    // comes first whatever the timing.
    return {404, ""};
  });
  auto in = inputs(server);
  (*in.runtime)["endpoints"][1] = second.url(kGithub);
  in.embedded_text = Json{{"plugins", {{"updater", *in.runtime}}}}.dump();
  Json out = attempt(in);
  ASSERT_EQ(out["outcome"], "failed") << out.dump();
  EXPECT_EQ(out["first"], "mirror");
  EXPECT_EQ(out["per_source"][0], "mirror: manifest failed: the package URL " + plain.url("/pkg") + " is not https");
  const std::string second_line = out["per_source"][1];
  // Pins the fixed prefix and a mention of http, and leaves the transfer's own wording free to
  // change.
  EXPECT_TRUE(second_line.starts_with("github: download of v0.16.0 failed: ")) << second_line;
  EXPECT_NE(second_line.find("http"), std::string::npos) << second_line;
  // Shows that the redirect was reached. Without this, zero connections could just mean that the
  // package was never asked for.
  EXPECT_TRUE(asked(server, "/redirect"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(plain.connections(), 0);
}

// The handler would answer any path with 200, so the failure has to come from the TLS handshake.
// The probes fail for the same reason and nobody wins the race, yet both sources are still asked
// for a manifest.
TEST_F(UpdateAttempt, AServerWithAnotherCasCertificateIsAFailedManifest) {
  update_test::TestCa stranger_ca;
  ScriptedServer server(stranger_ca, [&](const std::string&) { return Reply{200, manifest("0.16.0", "x", "")}; });
  Json out = attempt(inputs(server));
  ASSERT_EQ(out["outcome"], "unreachable") << out.dump();
  ASSERT_EQ(out["per_source"].size(), 2u);
  for (const auto& line : out["per_source"]) {
    EXPECT_NE(line.get<std::string>().find(": manifest failed: "), std::string::npos) << line;
    EXPECT_NE(line.get<std::string>().find("certificate"), std::string::npos) << line;
  }
}

TEST_F(UpdateAttempt, AStalledDownloadIsAbandonedAndTheOtherSourceAsked) {
  const std::string package = update_test::make_package(kRelease);
  ScriptedServer stall(ca, [&](const std::string&) {
    Reply r{200, package};
    // Half the bytes arrive, which satisfies the first-byte limit and leaves the stall limit to
    // end the download.
    r.stall_after = package.size() / 2;
    return r;
  });
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    if (path == kMirrorProbe) return {200, "ok"};
    if (path == kGithubProbe) return {Reply{200, "ok", {}, milliseconds(300)}};
    if (path == kMirror) return {200, manifest("0.16.0", stall.url("/pkg"), key.sign(package, "quillory 0.16.0"))};
    // Offers the version already running, so GitHub reports no update and the package address is
    // not fetched.
    if (path == kGithub) return {200, manifest("0.15.6", stall.url("/unused"), "")};
    return {404, ""};
  });
  auto in = inputs(server);
  // The abort text is built from this cap, so the expected line reads 2 s instead of the usual 30
  // s.
  in.caps.stall_timeout = 2s;
  auto started = steady_clock::now();
  Json out = attempt(in);
  auto took = steady_clock::now() - started;
  EXPECT_EQ(out.dump(), R"({"outcome":"failed","version":"0.16.0","first":"mirror","platform":"linux","per_source":[)"
                        R"("mirror: download of v0.16.0 failed: no bytes for 2 s","github: no update"]})");
  // The lower bound shows that the stall limit was really waited out. The upper one leaves room
  // for the race and the second manifest.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 6s);
  EXPECT_EQ(snapshot(prefix.path()).size(), 2u);  // bin and the old program
}

TEST_F(UpdateAttempt, AMirrorThatIsDownLosesTheRaceAndIsNotAsked) {
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    // The failure comes 200 ms before GitHub's good answer: being first must not be enough to win.
    if (path == kMirrorProbe) return {Reply{404, "down", {}, milliseconds(100)}};
    if (path == kGithubProbe) return {Reply{200, "ok", {}, milliseconds(300)}};
    if (path == kGithub) return {200, manifest("0.15.6", "https://127.0.0.1:1/", "")};
    return {503, "down"};
  });
  auto started = steady_clock::now();
  EXPECT_EQ(attempt(inputs(server)).dump(), R"({"outcome":"no_update"})");
  // The race has a window of 5 s, so finishing within 3 s shows that it ends at the first good
  // answer.
  EXPECT_LT(steady_clock::now() - started, 3s);
  EXPECT_TRUE(asked(server, kGithub));
  EXPECT_FALSE(asked(server, kMirror));
  EXPECT_TRUE(settings_events().empty());
}

TEST_F(UpdateAttempt, ARememberedGoodSourceSendsNoProbeAndAFailureIsRemembered) {
  ASSERT_TRUE(patch_settings(app, settings, Json::parse(R"({"update_source_memory":{"last_good":"github","last_good_failed":false}})")).ok());
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    if (path == kGithub) return {500, "broken"};
    if (path == kMirror) return {200, manifest("0.15.6", "https://127.0.0.1:1/", "")};
    // A probe would get a good answer here, so one sent by mistake shows up in the recorded paths.
    return {200, "ok"};
  });
  EXPECT_EQ(attempt(inputs(server)).dump(), R"({"outcome":"no_update"})");
  EXPECT_EQ(server.paths(), (std::vector<std::string>{kGithub, kMirror}));
  // The mirror's "no update" does not make it the good source. GitHub keeps its place with the
  // flag set, and that flag makes the next attempt race again.
  EXPECT_EQ(settings.snapshot().update_source_memory, (SourceMemory{"github", true}));
}

TEST_F(UpdateAttempt, ThisBuildsPlaceholderEndpointsFailAtOnceWithoutALookup) {
  UpdateInputs in;
  in.runtime = embedded_updater_config();
  in.embedded_text = std::string(config::config_text());
  in.prefix = prefix.path();
  in.current_version = "0.15.6";
  auto started = steady_clock::now();
  // The delimiter x is needed because the expected text itself contains a closing bracket followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(attempt(in).dump(),
            R"x({"outcome":"unreachable","per_source":[)x"
            R"x("mirror: manifest failed: Could not resolve host: https://mirror.quillory.invalid/latest-v2.json (a reserved .invalid name)",)x"
            R"x("github: manifest failed: Could not resolve host: https://releases.quillory.invalid/vantor/quillory/releases/latest/download/latest-v2.json (a reserved .invalid name)"]})x");
  // Too short for a resolver to time out, so the names must be refused without asking one.
  EXPECT_LT(steady_clock::now() - started, 1s);
}

// --- through quillory-invoke -------------------------------------------------------------------

class InvokeUpdate : public ::testing::Test {
 protected:
  // Changes only the endpoints of the build's own configuration, so the pubkey still matches the
  // embedded one. It also writes updater.json, which the test with another key edits afterwards.
  std::map<std::string, std::string> env(const ScriptedServer& s) {
    Json doc = Json::parse(config::config_text());
    doc["plugins"]["updater"]["endpoints"] = {s.url(kMirror), s.url(kGithub)};
    write_text(root / "updater.json", doc.dump());
    return {{"QUILLORY_UPDATER_CONFIG", (root / "updater.json").string()},
            {"QUILLORY_UPDATER_CA", ca.ca_file().string()}};
  }
  TempFolder root;
  update_test::TestCa ca;
};

TEST_F(InvokeUpdate, ADownloadWithoutAFirstByteIsAbandonedAfter15s) {
  ScriptedServer server(ca, [&](const std::string& path) -> Reply {
    if (path == kMirrorProbe) return {200, "ok"};
    // The handler names the server it is being passed to. That works because it runs only on a
    // request, and the process that sends requests starts later.
    if (path == kMirror) return {200, manifest("0.16.0", server.url("/pkg"), "sig")};
    if (path == "/pkg") {
      Reply r{200, std::string(4096, 'x')};
      // Zero holds back the whole body: the connection succeeds, but the first byte never comes.
      r.stall_after = 0;
      return r;
    }
    return {404, ""};
  });
  // env() passes only a configuration and a CA, no caps, so the real 15 s limit applies and the
  // wait for the answer has to be well above it.
  invoke_test::InvokeProcess p(root.path(), env(server));
  Json out = p.answer(p.send("update_attempt"), 60s);
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(out["ok"]["outcome"], "failed");
  EXPECT_EQ(out["ok"]["per_source"][0], "mirror: download of v0.16.0 failed: no first byte within 15 s");
  EXPECT_EQ(out["ok"]["per_source"][1], "github: manifest failed: The requested URL returned error: 404");
  p.finish();
  auto log = read_text(root / "stderr.log");
  for (const char* line : {"[quillory_lib::update_sources][INFO] update_attempt: probe race winner Some(\"mirror\")",
                           "update_attempt: mirror: download of v0.16.0 failed: no first byte within 15 s",
                           "update_attempt: outcome failed"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // Neither source answered with a package: the memory stays as it was, no settings file.
  EXPECT_FALSE(fs::exists(root / "config/com.vantor.quillory/settings.json"));
}

TEST_F(InvokeUpdate, AnUnreadableConfigurationRefusesEveryAttempt) {
  invoke_test::InvokeProcess p(root.path(), {{"QUILLORY_UPDATER_CONFIG", (root / "missing.json").string()}});
  // The second round shows that a refusal does not make the next attempt fall back to the embedded
  // section.
  for (int i = 0; i < 2; ++i) {
    Json out = p.call("update_attempt", Json::object());
    ASSERT_TRUE(out.contains("ok")) << out.dump();
    EXPECT_EQ(out["ok"]["outcome"], "unreachable");
    EXPECT_EQ(out["ok"]["per_source"],
              Json::array({"QUILLORY_UPDATER_CONFIG " + (root / "missing.json").string() + ": No such file or directory"}));
  }
  p.finish();
  EXPECT_NE(read_text(root / "stderr.log").find("[ERROR] update_attempt: refusing the updater config: "),
            std::string::npos);
}

TEST_F(InvokeUpdate, AnotherKeyInTheRunningSectionIsRefused) {
  update_test::SigningKey key;
  ScriptedServer server(ca, [](const std::string&) { return Reply{200, "ok"}; });
  // Must come before the read below, since this call is what writes updater.json.
  auto e = env(server);
  Json doc = Json::parse(read_text(root / "updater.json"));
  doc["plugins"]["updater"]["pubkey"] = key.pubkey();
  write_text(root / "updater.json", doc.dump());
  invoke_test::InvokeProcess p(root.path(), e);
  Json out = p.call("update_attempt", Json::object());
  EXPECT_EQ(out["ok"].dump(), R"({"outcome":"unreachable","per_source":["updater pubkey is not the one in quillory.conf.json"]})");
  p.finish();
  // The key is checked before any source is contacted, so not even a probe went out.
  EXPECT_TRUE(server.paths().empty());
}

}  // namespace
