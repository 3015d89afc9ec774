// The update package as `make update-package` makes it: the tree `make install` staged (named
// by QUILLORY_PACKAGE_STAGE), packed and signed by packaging/update-package.sh with a throw-away
// minisign key, served with its manifest over loopback HTTPS, and installed by this build's
// updater configured with the key's public half. `make test-update-package` runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "recording_app.hpp"
#include "shell/context.hpp"
#include "test_paths.hpp"
#include "update_sources.hpp"
#include "update_support.hpp"

namespace {
using shell::Json;
namespace fs = std::filesystem;
using update_test::Reply;
using update_test::ScriptedServer;
using update_test::kGithub;
using update_test::kMirror;
using update_test::snapshot;

std::string version() { return Json::parse(config::config_text())["version"].get<std::string>(); }
std::string package_name() { return "quillory_" + version() + "_amd64.tar.gz"; }

struct ScriptRun {
  int status;
  std::string output;
};
// packaging/update-package.sh with these arguments; its exit status and what it wrote.
ScriptRun package_script(const std::vector<std::string>& args, const fs::path& log) {
  std::string cmd = std::string(QUILLORY_SOURCE_DIR) + "/packaging/update-package.sh";
  for (const auto& a : args) cmd += " '" + a + "'";
  int status = std::system((cmd + " >'" + log.string() + "' 2>&1").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(log)};
}

class UpdatePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* s = std::getenv("QUILLORY_PACKAGE_STAGE");
    ASSERT_TRUE(s && *s) << "QUILLORY_PACKAGE_STAGE names the staged tree (make test-update-package)";
    stage = s;
    ASSERT_TRUE(fs::is_regular_file(stage / "bin/quillory")) << stage;
    update_test::sh("cd " + keys.path().string() + " && minisign -G -W -p key.pub -s key.sec >/dev/null");
    pubkey = update_test::base64(read_text(keys / "key.pub"));
  }

  // A prefix holding an older program, as an install that is to be updated.
  void old_install(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    write_text(prefix / "bin/quillory", "#!/bin/sh\necho older\n");
    fs::permissions(prefix / "bin/quillory", fs::perms::owner_all);
  }

  // The updater of this build, its configuration's key replaced by the throw-away key's public
  // half and its endpoints by the loopback server's; the program it updates is an older one.
  Json attempt(const ScriptedServer& server, const fs::path& prefix) {
    UpdateInputs in;
    in.runtime = Json{{"endpoints", {server.url(kMirror), server.url(kGithub)}}, {"pubkey", pubkey}};
    Json doc = Json::parse(config::config_text());
    doc["plugins"]["updater"]["pubkey"] = pubkey;
    in.embedded_text = doc.dump();
    in.net.ca_file = ca.ca_file();
    in.prefix = prefix;
    in.current_version = "0.0.1";
    return run_update_attempt(in, app, settings);
  }

  // Both endpoints serve the manifest the script wrote; the package is read when it is asked for.
  ScriptedServer::Handler serving(const fs::path& dir) {
    return [dir](const std::string& path) -> Reply {
      if (path == kMirror || path == kGithub) return {200, read_text(dir / "latest-v2.json")};
      if (path == "/pkg/" + package_name()) return {200, read_text(dir / package_name())};
      if (path.ends_with("/probe")) return {204, ""};
      return {404, "no"};
    };
  }

  fs::path stage;
  TempFolder keys;
  TempFolder work;
  std::string pubkey;
  update_test::TestCa ca;
  ScopedConfigHome config_home;
  RecordingApp app;
  SettingsState settings{Settings{}};
};

TEST_F(UpdatePackage, TheSignedPackageOfThisBuildIsInstalledByItsUpdaterAndOneChangedByteIsRefused) {
  const fs::path out = work / "out";
  ScriptedServer server(ca, serving(out));
  ScriptRun made = package_script({stage.string(), out.string(), version(), server.url("/pkg"), (keys / "key.sec").string()},
                            work / "script.log");
  ASSERT_EQ(made.status, 0) << made.output;

  // The manifest names the package where it is served, with the signature of the trusted comment.
  Json manifest = Json::parse(read_text(out / "latest-v2.json"));
  EXPECT_EQ(manifest["version"], version());
  const Json& entry = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(entry["url"], server.url("/pkg/" + package_name()));
  EXPECT_EQ(entry["signature"], update_test::base64(read_text(out / (package_name() + ".minisig"))));
  EXPECT_NE(read_text(out / (package_name() + ".minisig")).find("\ntrusted comment: quillory " + version() + "\n"),
            std::string::npos);

  TempFolder prefix;
  old_install(prefix.path());
  EXPECT_EQ(attempt(server, prefix.path()).dump(), Json({{"outcome", "installed"}, {"version", version()}}).dump());
  // The prefix now holds the staged tree, byte for byte and mode for mode, and nothing else.
  auto want = snapshot(stage);
  std::erase_if(want, [](const auto& e) { return e.first.ends_with(".cache"); });
  EXPECT_EQ(snapshot(prefix.path()), want);

  // One byte of the served package changed: both sources refuse it, the older install stays.
  std::string bytes = read_text(out / package_name());
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_text(out / package_name(), bytes);
  TempFolder second;
  old_install(second.path());
  auto before = snapshot(second.path());
  Json refused = attempt(server, second.path());
  EXPECT_EQ(refused["outcome"], "failed") << refused.dump();
  ASSERT_EQ(refused["per_source"].size(), 2u) << refused.dump();
  for (const auto& line : refused["per_source"])
    EXPECT_NE(line.get<std::string>().find("the package's signature does not verify"), std::string::npos) << line;
  EXPECT_EQ(snapshot(second.path()), before);
}

// Without a key the package alone, with no manifest of an earlier run left beside it; a key that
// cannot be read fails with its path named and changes nothing.
TEST_F(UpdatePackage, UnsignedWithoutAKeyAndNothingWrittenWithAMissingOne) {
  const fs::path out = work / "out";
  const std::string url = "https://127.0.0.1:9/pkg";
  ASSERT_EQ(package_script({stage.string(), out.string(), version(), url, (keys / "key.sec").string()}, work / "1.log").status, 0);

  ScriptRun unsigned_run = package_script({stage.string(), out.string(), version(), url}, work / "2.log");
  ASSERT_EQ(unsigned_run.status, 0) << unsigned_run.output;
  EXPECT_NE(unsigned_run.output.find("unsigned"), std::string::npos) << unsigned_run.output;
  EXPECT_NE(unsigned_run.output.find("MINISIGN_KEY="), std::string::npos) << unsigned_run.output;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{package_name()});

  auto before = snapshot(out);
  ScriptRun missing = package_script({stage.string(), out.string(), version(), url, (work / "missing").string()}, work / "3.log");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find((work / "missing").string() + " is not a readable file"), std::string::npos)
      << missing.output;
  EXPECT_EQ(snapshot(out), before);

  // An empty folder for a fresh release: a missing key leaves it without a package.
  ScriptRun fresh = package_script({stage.string(), (work / "fresh").string(), version(), url, (work / "missing").string()},
                             work / "4.log");
  EXPECT_NE(fresh.status, 0);
  EXPECT_FALSE(fs::exists(work / "fresh" / package_name()));
}

}  // namespace
