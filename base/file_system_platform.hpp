#pragma once

#include <cstdint>
#include <filesystem>

#include "base/file_system.hpp"

// Between file_system.cpp, which does what both platforms do alike, and
// each platform's own operations (file_system_posix.cpp,
// file_system_windows.cpp). Not for other code.
namespace dorvanel::platform {

// The folder at `path` (links in it followed), opened: its handle.
std::intptr_t open_folder(const std::filesystem::path& path);
// The folder `relative` below the open `root`, reached one folder at a
// time and never through a link: its handle. Errors name the folder
// reached when it failed.
std::intptr_t open_folder_below(const Folder& root, const std::filesystem::path& relative);
void close_folder(std::intptr_t handle) noexcept;
// Flushes the open folder's entries; false with errno set on failure.
bool flush_folder(std::intptr_t handle) noexcept;

// Runs the hook tests set between writing a file and renaming it.
void before_rename(const std::filesystem::path& temporary);

}  // namespace dorvanel::platform
