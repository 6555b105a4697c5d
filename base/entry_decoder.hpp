#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Reads the entries of a package.
namespace dorvanel {

// The content of the entry at `index` in the package at `path`, checked
// against its checksum, never more than `limit` bytes. An honest entry
// (stored, or deflated, of sizes that can be true) is read in one piece
// and inflated in one call; any other goes through libzip's own decoder,
// which tells what is wrong with it. Fails with read_entry (libzip's
// code) or entry_too_large.
std::string decode_entry(zip_t* archive, std::uint64_t index, std::uint64_t limit, const std::filesystem::path& path);

}  // namespace dorvanel
