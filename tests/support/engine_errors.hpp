#pragma once

#include <optional>

#include "base/error.hpp"

namespace dorvanel::testing {

// The error `work` failed with, or nothing when it succeeded.
template <typename Work>
std::optional<Error> error_of(Work&& work) {
  try {
    work();
  } catch (const EngineError& error) {
    return error.error();
  }
  return std::nullopt;
}

}  // namespace dorvanel::testing
