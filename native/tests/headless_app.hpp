#pragma once
// The headless application handle for in-process tests of command bodies (asset scope, home
// folder from HOME), and environment variables set for one test.
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/builder.hpp"

inline shell::App& headless_app() {
  static char arg0[] = "quillory-test";
  static char* argv[] = {arg0, nullptr};
  static auto builder = shell::make_builder(1, argv);
  return dynamic_cast<shell::App&>(*builder);
}

// An environment variable for one scope, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};
