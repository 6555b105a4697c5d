#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/live_options.hpp"
#include "resize/resize_target.hpp"

namespace dorvanel {

// The flags a batch shares with whoever started it.
struct RunFlags {
  std::atomic<bool> processing{false};
  // Set by the user's stop: the run ends before its next document.
  std::atomic<bool> stop_requested{false};
  // Set when the program is closing: the document in progress is abandoned
  // at its next safe point and the run ends at once, without closing steps.
  std::atomic<bool> abandon{false};
};

// What a batch reports, in the order it happens. The window posts each event
// to its UI thread; the command line prints.
class BatchEvents {
 public:
  virtual ~BatchEvents() = default;
  virtual void log(const std::string& message) = 0;
  virtual void progress(double percent) = 0;
  virtual void status(const std::string& text) = 0;
  // true: the running button states; false: back to idle.
  virtual void running(bool active) = 0;
  // The closing notice, sent only when the run was not stopped.
  virtual void completed(const std::string& summary) = 0;
};

struct BatchTotals {
  std::size_t handled = 0;
  std::size_t rewritten = 0;
  std::size_t adjusted = 0;
  std::size_t failed = 0;
};

// Resizes the documents in list order: documents without pictures are
// skipped, a failure is logged and the run goes on, the stop flag is checked
// before each document. Ends with the closing steps: progress 100, the
// summary status, idle buttons, processing cleared, the summary line, and
// the notice unless a stop was requested.
BatchTotals process_files(const std::vector<std::filesystem::path>& documents, const ResizeTarget& target,
                          RunFlags& flags, const LiveOptions& options, BatchEvents& events);

}  // namespace dorvanel
