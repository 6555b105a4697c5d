/*
 * Lends package windows from one store that lasts as long as the process, allocating without
 * throwing.
 */
#include "base/package_window.hpp"

#include <new>

namespace dorvanel {

void free_package_window(PackageWindow* window) { delete window; }

BorrowedWindow borrow_package_window() {
  static KeptForReuse<PackageWindow, free_package_window> kept;
  return kept.borrow([]() -> PackageWindow* { return new (std::nothrow) PackageWindow; });
}

}  // namespace dorvanel
