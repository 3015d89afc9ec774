#pragma once
// The per-user folders of this build (XDG), named after the application identifier.
#include <filesystem>
#include <optional>

namespace shell::folders {

std::filesystem::path home();
std::filesystem::path config_dir();   // $XDG_CONFIG_HOME/com.vantor.quillory
std::filesystem::path data_dir();     // $XDG_DATA_HOME/com.vantor.quillory
std::filesystem::path log_dir();      // data_dir()/logs
std::filesystem::path webview_dir();  // data_dir()/webview
std::filesystem::path cache_dir();    // $XDG_CACHE_HOME/com.vantor.quillory
std::filesystem::path state_dir();    // $XDG_STATE_HOME/com.vantor.quillory
std::filesystem::path runtime_dir();  // $XDG_RUNTIME_DIR/com.vantor.quillory, else /tmp/com.vantor.quillory-<uid>

// Creates the folder (and parents) when missing, the last one with mode 0700.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace shell::folders
