/*
 * Gives tests throwaway file trees and reads and writes files byte for byte. ScopedConfigHome
 * builds on both and changes the environment of the whole process, so create it before the code
 * under test reads XDG_CONFIG_HOME, and end nested ones in reverse order.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillory-test-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the X's in tmpl.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would delete the same folder a second time.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

 private:
  std::filesystem::path root_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// XDG_CONFIG_HOME pointed at a fresh folder while it lives; the settings file's place in it.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    // An empty optional means the variable was unset, which differs from set but empty.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old_ = v;
    ::setenv("XDG_CONFIG_HOME", t_.path().c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  const TempFolder& root() const { return t_; }
  std::filesystem::path file() const { return t_ / "com.vantor.quillory" / "settings.json"; }
  void put(std::string_view text) const {
    std::filesystem::create_directories(file().parent_path());
    write_text(file(), text);
  }

 private:
  TempFolder t_;
  std::optional<std::string> old_;
};
