#pragma once

#include <atomic>

namespace dorvanel {

// The three options a running batch reads at each use. The window keeps them
// in step with its check boxes, so a change applies from the next use on.
struct LiveOptions {
  std::atomic<bool> img_keep_aspect{false};
  std::atomic<bool> always_adjust{true};
  std::atomic<bool> show_debug{true};

  bool keep_aspect() const { return img_keep_aspect.load(std::memory_order_relaxed); }
  bool force() const { return always_adjust.load(std::memory_order_relaxed); }
  bool debug() const { return show_debug.load(std::memory_order_relaxed); }
};

}  // namespace dorvanel
