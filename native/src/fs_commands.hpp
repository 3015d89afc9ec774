#pragma once
// Whole-file writes of the native side: links followed to the real file, then written beside it
// and renamed over it, so a reader sees the old content or the new one and never a mix.
#include <filesystem>
#include <string_view>

#include "error.hpp"

// The path reached by following at most 40 symbolic links; never fails.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path);

// Replaces the file at `path` (links followed) with `content` in one step. Blocking.
// Errors: INVALID_PATH, CREATE_DIR_FAILED, WRITE_FAILED, SAVE_FAILED.
Status save_atomic(const std::filesystem::path& path, std::string_view content);
