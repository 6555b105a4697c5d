#pragma once

#include <cstddef>

#include "base/kept_for_reuse.hpp"

// The window a package is read or written through: libzip reads and writes
// a few KiB at a time and seeks between entries (and back to each local
// header once its entry is written), which inside a window costs no system
// call.
namespace dorvanel {

inline constexpr std::size_t kPackageWindow = std::size_t{1} << 20;

struct PackageWindow {
  char bytes[kPackageWindow];
};

void free_package_window(PackageWindow* window);

using BorrowedWindow = KeptForReuse<PackageWindow, free_package_window>::Borrowed;

// A window kept from an earlier package, or a new one; null when none can
// be had. Kept rather than made for each package: a new one is fresh
// memory, whose first touch costs more than the copies through it.
BorrowedWindow borrow_package_window();

}  // namespace dorvanel
