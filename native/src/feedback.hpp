#pragma once
// The diagnostics the feedback form quotes: read here, sent by the page.
#include <optional>
#include <string>

#include "settings.hpp"
#include "shell/json.hpp"

struct FeedbackContext {
  std::string version;
  std::string os;
  std::string channel;
  std::string language;
};
// Keys in the order the form shows them: version, os, channel, language.
void to_json(shell::Json& j, const FeedbackContext& c);

// "Linux", a space and the kernel release trimmed; "Linux" alone when there is none.
std::string feedback_os(const std::optional<std::string>& release);

// The kernel release as uname(2) reports it; nothing when it fails.
std::optional<std::string> kernel_release();

// feedback_context: the running version, this system, the release channel and the UI language.
FeedbackContext feedback_context(const LangState& lang);
