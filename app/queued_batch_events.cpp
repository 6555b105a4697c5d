#include "app/queued_batch_events.hpp"

#include <QMetaObject>

namespace dorvanel {
namespace {

// Events applied per task before the rest is posted again: enough to keep up
// with any worker, few enough that input and painting get their turn.
constexpr std::size_t kEventsPerTask = 200;

}  // namespace

QueuedBatchEvents::QueuedBatchEvents(QObject* context, Handlers handlers)
    : context_(context), handlers_(std::move(handlers)) {}

void QueuedBatchEvents::log(const std::string& message) { push({Kind::log, message}); }
void QueuedBatchEvents::progress(double percent) { push({Kind::progress, {}, percent}); }
void QueuedBatchEvents::status(const std::string& text) { push({Kind::status, text}); }
void QueuedBatchEvents::running(bool active) { push({Kind::running, {}, active ? 1.0 : 0.0}); }
void QueuedBatchEvents::completed(const std::string& summary) { push({Kind::completed, summary}); }

void QueuedBatchEvents::push(Event event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
  if (drain_posted_) return;
  drain_posted_ = true;
  QMetaObject::invokeMethod(
      context_, [this] { drain(); }, Qt::QueuedConnection);
}

void QueuedBatchEvents::drain() {
  std::deque<Event> batch;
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
  for (const Event& event : batch) apply(event);
}

void QueuedBatchEvents::drain_all() {
  std::deque<Event> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (const Event& event : batch) apply(event);
}

void QueuedBatchEvents::apply(const Event& event) {
  switch (event.kind) {
    case Kind::log: handlers_.log(event.text); break;
    case Kind::progress: handlers_.progress(event.value); break;
    case Kind::status: handlers_.status(event.text); break;
    case Kind::running: handlers_.running(event.value != 0); break;
    case Kind::completed: handlers_.completed(event.text); break;
  }
}

}  // namespace dorvanel
