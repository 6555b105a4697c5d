#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

#include "resize/batch_run.hpp"

namespace dorvanel {

// Carries a batch's events from the worker to the UI thread, in the order
// sent. The worker never waits: it appends to a queue and, when the queue was
// empty, posts one task that drains it a moment later. The UI applies at most a bounded
// number of events per task and posts the rest again, so a fast worker
// cannot starve the event loop.
class QueuedBatchEvents : public BatchEvents {
 public:
  using Apply = std::function<void(const BatchEvent&)>;

  // `context` is the UI object the tasks run on; it must outlive the worker.
  // Tasks still pending when it is destroyed are dropped by Qt. `apply` is
  // called on the UI thread only.
  // `after_batch`, when given, is called after each batch of events applied.
  QueuedBatchEvents(QObject* context, Apply apply, std::function<void()> after_batch = {});

  void report(const BatchEvent& event) override;

  // Applies every event queued so far, now; for the UI thread.
  void drain_all();

 private:
  void drain();

  QObject* context_;
  Apply apply_;
  std::function<void()> after_batch_;
  std::mutex mutex_;
  std::deque<BatchEvent> queue_;
  bool drain_posted_ = false;
};

}  // namespace dorvanel
