// quillory-invoke: the program's command table over the headless shell.
#include "lib.hpp"
#include "lifecycle.hpp"

int main(int argc, char** argv) {
  (void)process_start();
  run(shell::make_builder(argc, argv));
}
