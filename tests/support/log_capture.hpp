/*
 * Gathers logged messages in a list, so that a test can look for a whole line or for the start of
 * one.
 */
#pragma once

#include <string>
#include <vector>

#include "base/log.hpp"

namespace dorvanel::testing {

// Collects the messages an engine function logs.
struct LogCapture {
  std::vector<std::string> lines;
  // The callable holds this object's address, so the capture must outlive it and not be moved.
  Log log() {
    return [this](const std::string& message) { lines.push_back(message); };
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool any_starts_with(const std::string& prefix) const {
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }
};

}  // namespace dorvanel::testing
