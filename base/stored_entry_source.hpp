#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>

#include "base/package_records.hpp"

// The source of an entry copied as it is stored (uncompressed).
namespace dorvanel {

// A source that reads a stored entry's bytes straight from its package's
// file, checking them against the entry's checksum as they pass, and
// gives libzip the entry's sizes, checksum, time, text attribute and
// general purpose bits. libzip's own copy of an entry checks a stored
// one's checksum with zlib, and then computes it again as it writes it.
// The file must outlive the source. Null when libzip could not make it
// (`error` tells why).
zip_source_t* stored_entry_source(std::FILE* file, std::uint64_t file_size, const EntryRecord& record,
                                  const zip_stat_t& stat, zip_error_t* error);

}  // namespace dorvanel
