#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resize/batch_run.hpp"

namespace dorvanel::testing {

// Records a batch's events in order, as "kind: value" strings, and lets a
// test act when a log line arrives (to press stop mid-run, say).
class RecordingEvents : public BatchEvents {
 public:
  void log(const std::string& message) override {
    events.push_back("log: " + message);
    logs.push_back(message);
    if (on_log) on_log(message);
  }
  void progress(double percent) override {
    events.push_back("progress: " + std::to_string(percent));
    progress_values.push_back(percent);
  }
  void status(const std::string& text) override { events.push_back("status: " + text); }
  void running(bool active) override { events.push_back(active ? "running" : "idle"); }
  void completed(const std::string& summary) override { events.push_back("completed: " + summary); }

  std::vector<std::string> events;
  std::vector<std::string> logs;
  std::vector<double> progress_values;
  std::function<void(const std::string&)> on_log;
};

}  // namespace dorvanel::testing
