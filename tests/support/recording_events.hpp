#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resize/batch_run.hpp"

namespace dorvanel::testing {

// Records a batch's events in order and lets a test act when one arrives
// (to press stop mid-run, say).
class RecordingEvents : public BatchEvents {
 public:
  void report(const BatchEvent& event) override {
    events.push_back(event);
    if (on_event) on_event(event);
  }

  // The events of one kind, in order.
  template <typename Kind>
  std::vector<Kind> all() const {
    std::vector<Kind> found;
    for (const auto& event : events) {
      if (const auto* e = std::get_if<Kind>(&event)) found.push_back(*e);
    }
    return found;
  }

  std::vector<BatchEvent> events;
  std::function<void(const BatchEvent&)> on_event;
};

// True for the detection of `name`: where a test presses stop.
inline bool detected(const BatchEvent& event, const std::string& name) {
  const auto* found = std::get_if<PicturesDetected>(&event);
  return found != nullptr && found->document.filename() == name;
}

}  // namespace dorvanel::testing
