#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>

// The source libzip reads a package from: an open file, read at offsets
// of its own through a window.
namespace dorvanel {

// A source over the first `size` bytes of `file`, which stays the
// caller's and must outlive the source. Null when libzip could not make
// it (`error` tells why).
zip_source_t* package_input(std::FILE* file, std::uint64_t size, zip_error_t* error);

}  // namespace dorvanel
