#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads and writes on an open file at an offset, without moving a position
// that another reader of the same file relies on. Implemented by each
// platform's file operations.
namespace dorvanel {

// Up to `length` bytes at `offset`: how many were read (0 at the end), or
// -1 with the system's error in errno.
std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t length);

// All of `length` bytes at `offset`; false with the system's error in errno.
bool write_all_at(std::FILE* file, std::uint64_t offset, const char* data, std::size_t length);

// The file's size now (0 when it cannot be told).
std::uint64_t size_of(std::FILE* file);

// Flushes the file's data to disk; false with the system's error in errno.
bool sync_to_disk(std::FILE* file);

}  // namespace dorvanel
