#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "resize/batch_run.hpp"

namespace dorvanel {

// Carries a batch's events from the worker to the UI thread, in the order
// sent. The worker never waits: it appends to a queue and, when the queue was
// empty, posts one task that drains it. The UI applies at most a bounded
// number of events per task and posts the rest again, so a fast worker
// cannot starve the event loop.
class QueuedBatchEvents : public BatchEvents {
 public:
  // What the UI does with each kind of event; called on the UI thread only.
  struct Handlers {
    std::function<void(const std::string&)> log;
    std::function<void(double)> progress;
    std::function<void(const std::string&)> status;
    std::function<void(bool)> running;
    std::function<void(const std::string&)> completed;
  };

  // `context` is the UI object the tasks run on; it must outlive the worker.
  // Tasks still pending when it is destroyed are dropped by Qt.
  QueuedBatchEvents(QObject* context, Handlers handlers);

  void log(const std::string& message) override;
  void progress(double percent) override;
  void status(const std::string& text) override;
  void running(bool active) override;
  void completed(const std::string& summary) override;

  // Applies every event queued so far, now; for the UI thread.
  void drain_all();

 private:
  enum class Kind { log, progress, status, running, completed };
  struct Event {
    Kind kind;
    std::string text;
    double value = 0;
  };

  void push(Event event);
  void drain();
  void apply(const Event& event);

  QObject* context_;
  Handlers handlers_;
  std::mutex mutex_;
  std::deque<Event> queue_;
  bool drain_posted_ = false;
};

}  // namespace dorvanel
