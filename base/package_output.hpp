#pragma once

#include <zip.h>

#include <filesystem>
#include <memory>

#include "base/file_system.hpp"

// The destination libzip writes a new package to: a file created
// exclusively in an open folder.
namespace dorvanel {

// What the destination leaves its writer; shared, because libzip frees
// the destination when it is done with it.
struct PackageOutputResult {
  FileIdentity written;  // the file created, once it is
  OpenFile kept;         // the file, still open, once libzip committed it
};

// A destination that writes through a window straight to `name` in
// `folder`, flushes it to disk when libzip commits it (unless `flush` is
// false: the caller flushes it later) and then keeps it open in `result`;
// it removes the file when libzip rolls it back or when it is discarded
// unwritten. Null when libzip could not make it (`error` tells why).
zip_source_t* package_output(Folder folder, std::filesystem::path name, std::shared_ptr<PackageOutputResult> result,
                             bool flush, zip_error_t* error);

}  // namespace dorvanel
