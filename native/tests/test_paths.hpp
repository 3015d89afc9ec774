#pragma once
// Where the tests find the checkout and the built programs. The paths are compiled into one
// generated file of the build folder alone, so every other test object is the same in any
// checkout and the compiler cache serves it to all of them.
namespace test_paths {
extern const char* const source_dir;
extern const char* const bin;
extern const char* const invoke_bin;
}  // namespace test_paths

#define QUILLORY_SOURCE_DIR ::test_paths::source_dir
#define QUILLORY_BIN ::test_paths::bin
#define QUILLORY_INVOKE_BIN ::test_paths::invoke_bin
