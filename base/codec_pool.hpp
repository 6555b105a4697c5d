#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string_view>

#include "base/kept_for_reuse.hpp"

// libdeflate's compressors and decompressors, and the checksum of entries.
namespace dorvanel {

using Decompressor = KeptForReuse<libdeflate_decompressor, libdeflate_free_decompressor>::Borrowed;
using Compressor = KeptForReuse<libdeflate_compressor, libdeflate_free_compressor>::Borrowed;

// A decompressor from the pool (null when none can be made).
Decompressor borrow_decompressor();
// A compressor at the level entries are written with (null when none can
// be made).
Compressor borrow_compressor();

// An entry's CRC-32, as the package records it.
std::uint32_t checksum(std::string_view content);

}  // namespace dorvanel
