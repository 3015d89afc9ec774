#include <cstdio>

#include "launch.hpp"
#include "lib.hpp"
#include "lifecycle.hpp"

int main(int argc, char** argv) {
  (void)process_start();
  // --help and --version answer before anything starts: no window, no folders, no hand-over.
  if (auto text = command_line_answer(std::vector<std::string>(argv, argv + argc))) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  run(shell::make_builder(argc, argv));
}
