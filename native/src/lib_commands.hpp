#pragma once
// The command table of the native side: one row per command with its thread and its wrapper,
// and the dispatcher that runs a request through its row.
#include <functional>
#include <string_view>
#include <vector>

#include "call.hpp"
#include "shell/app.hpp"
#include "shell/request.hpp"

enum class Thread { Lane, Main, Pool };

struct CommandRow {
  std::string_view name;
  Thread thread;
  void (*wrapper)(Call&);
};

// The rows, in table order.
const std::vector<CommandRow>& command_table();
// The row of a command name (exact, case-sensitive), or null.
const CommandRow* find_command(std::string_view name);
// Bodies not built yet: their rows answer NOT_BUILT {`command`} after reading their keys.
const std::vector<std::string_view>& not_built_commands();

// Runs the request's command: a synchronous one here, an asynchronous one on the pool.
// Answers true when the name is a command (the request is then taken), false otherwise
// (the request is left untouched; the caller answers "Command {} not found").
// A fault inside a synchronous wrapper is not caught here: the caller guards it.
bool dispatch_command(shell::Request& req);

// Runs `body` and, when an exception escapes it, logs `message` (its "{}" holds the command
// name) at Error under `target` and rejects with COMMAND_PANICKED {`command`}, unless the
// request was answered already.
void guard_command(std::string_view command, const shell::ReplyHandle& reply, std::string_view target,
                   std::string_view message, const std::function<void()>& body);
