#pragma once
// Entry, set-up and lifecycle of the program; the command glue.
#include <chrono>

#include <memory>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/request.hpp"

// The instant `run` began (monotonic), initialised at first use.
std::chrono::steady_clock::time_point process_start();

// The program's entry routine; never returns.
[[noreturn]] void run(std::unique_ptr<shell::Builder> builder);
