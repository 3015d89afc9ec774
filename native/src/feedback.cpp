/*
 * Gathers the few facts about the program and system that accompany feedback. The version comes
 * from the built-in configuration and is read once, while the kernel release and language are
 * looked up on each request.
 */
#include "feedback.hpp"

#include <sys/utsname.h>

#include "shell/context.hpp"

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string running_version() {
  // With exceptions turned off, a text that fails to parse gives a value that is not an object,
  // and the version is then empty.
  auto doc = shell::Json::parse(config::config_text(), nullptr, false);
  return doc.is_object() ? doc.value("version", std::string()) : std::string();
}

}  // namespace

void to_json(shell::Json& j, const FeedbackContext& c) {
  j = shell::Json{{"version", c.version}, {"os", c.os}, {"channel", c.channel}, {"language", c.language}};
}

std::string feedback_os(const std::optional<std::string>& release) {
  std::string_view r = release ? trimmed(*release) : std::string_view();
  // A release made up only of blanks counts as none, so no trailing space follows "Linux".
  return r.empty() ? std::string("Linux") : "Linux " + std::string(r);
}

std::optional<std::string> kernel_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

FeedbackContext feedback_context(const LangState& lang) {
  // The version never changes while the program runs.
  static const std::string version = running_version();
  return {version, feedback_os(kernel_release()), "release", lang.code};
}
