#pragma once
// The updater plugin's settings, from the configuration document's `plugins.updater`.
// Checking, downloading and installing use them (the updates module).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the mirror, then the release host
  std::string pubkey;                  // base64 of a minisign public-key file
};

// Reads and checks `plugins.updater` of a configuration document: exactly two https
// endpoints and a public key that decodes to a minisign public-key file. The failure text
// otherwise.
struct UpdaterSettingsOutcome {
  std::optional<UpdaterSettings> settings;
  std::string error;
};
UpdaterSettingsOutcome read_updater_settings(std::string_view document);

}  // namespace shell
