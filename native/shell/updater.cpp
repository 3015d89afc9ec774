#include "shell/updater.hpp"

#include <sodium.h>

#include "shell/json.hpp"

namespace shell {

UpdaterSettingsOutcome read_updater_settings(std::string_view document) {
  Json doc = Json::parse(document, nullptr, false);
  if (!doc.is_object()) return {std::nullopt, "the configuration is not a JSON object"};
  const Json* u = nullptr;
  if (doc.contains("plugins") && doc["plugins"].is_object() && doc["plugins"].contains("updater"))
    u = &doc["plugins"]["updater"];
  if (!u || !u->is_object()) return {std::nullopt, "the configuration has no updater settings"};
  if (!u->contains("endpoints") || !(*u)["endpoints"].is_array() || (*u)["endpoints"].size() != 2)
    return {std::nullopt, "the updater needs exactly two endpoints"};
  UpdaterSettings s;
  for (const auto& e : (*u)["endpoints"]) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://"))
      return {std::nullopt, "every updater endpoint must be an https address"};
    s.endpoints.push_back(e.get<std::string>());
  }
  if (!u->contains("pubkey") || !(*u)["pubkey"].is_string()) return {std::nullopt, "the updater has no public key"};
  s.pubkey = (*u)["pubkey"].get<std::string>();
  // The key file: an untrusted comment line, then "Ed" + key id + key in base64 (42 bytes).
  std::string file(s.pubkey.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), s.pubkey.data(),
                        s.pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {std::nullopt, "the updater's public key is not base64"};
  file.resize(len);
  auto nl = file.find('\n');
  if (!file.starts_with("untrusted comment: ") || nl == std::string::npos)
    return {std::nullopt, "the updater's public key is not a minisign public key"};
  std::string line = file.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  unsigned char key[64];
  size_t key_len = 0;
  if (sodium_base642bin(key, sizeof key, line.data(), line.size(), nullptr, &key_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != 42 || key[0] != 'E' || key[1] != 'd')
    return {std::nullopt, "the updater's public key is not a minisign public key"};
  return {std::move(s), ""};
}

}  // namespace shell
