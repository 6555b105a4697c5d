#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// A check of a package's records against the file that holds them.
namespace dorvanel {

// A field of a record, `size` bytes stored least significant first.
std::uint64_t little_endian(const unsigned char* bytes, int size);

// True when the package's central records are those libzip read and give
// every entry a place of its own within the file: from its local record on,
// at least the local header and the compressed data, no two overlapping.
// Entries that overlap (two records pointing at the same local record, or
// into the same data) or claim more than the file holds would let a small
// package become a huge one.
//
// Fills `records`, when given, with what the central record says of each
// entry beyond what libzip tells (an entry copied as stored needs it).
struct EntryRecord {
  std::uint64_t local_header = 0;  // the offset of its local record
  std::uint16_t flags = 0;         // general purpose bits
  bool text = false;               // the internal attribute "text"
};
bool records_fit(zip_t* archive, std::uint64_t entries, std::FILE* file, std::uint64_t file_size,
                 std::vector<EntryRecord>* records = nullptr);

}  // namespace dorvanel
