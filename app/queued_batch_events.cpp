#include "app/queued_batch_events.hpp"

#include <QMetaObject>
#include <QTimer>
#include <chrono>

namespace dorvanel {
namespace {

// Events applied per task before the rest is posted again: enough to keep up
// with any worker, few enough that input and painting get their turn.
constexpr std::size_t kEventsPerTask = 200;

// How long events gather before the UI is woken for them: short enough to
// look immediate, long enough that the UI thread wakes a few dozen times a
// second rather than once per event, leaving the processors to the worker.
constexpr auto kGatherTime = std::chrono::milliseconds(20);

}  // namespace

QueuedBatchEvents::QueuedBatchEvents(QObject* context, Apply apply, std::function<void()> after_batch)
    : context_(context), apply_(std::move(apply)), after_batch_(std::move(after_batch)) {}

void QueuedBatchEvents::report(const BatchEvent& event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(event);
  if (drain_posted_) return;
  drain_posted_ = true;
  // The timer is started on the UI thread, where it must live.
  QMetaObject::invokeMethod(
      context_, [this] { QTimer::singleShot(kGatherTime, context_, [this] { drain(); }); }, Qt::QueuedConnection);
}

void QueuedBatchEvents::drain() {
  std::deque<BatchEvent> batch;
  {
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(queue_.size(), kEventsPerTask);
    batch.insert(batch.end(), std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(count)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    if (queue_.empty()) {
      drain_posted_ = false;
    } else {
      QMetaObject::invokeMethod(
          context_, [this] { drain(); }, Qt::QueuedConnection);
    }
  }
  for (const BatchEvent& event : batch) apply_(event);
  if (after_batch_) after_batch_();
}

void QueuedBatchEvents::drain_all() {
  std::deque<BatchEvent> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (const BatchEvent& event : batch) apply_(event);
  if (after_batch_) after_batch_();
}

}  // namespace dorvanel
