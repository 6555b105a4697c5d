#pragma once

#include <memory>
#include <stop_token>

namespace dorvanel::cli {

// While it exists, Ctrl-C (and on POSIX also SIGTERM) requests a stop instead
// of ending the program: a resize then abandons its document at a safe point.
// Before and after, the signals act as they always do. A signal handler may
// not request a stop itself, so on POSIX the signals are blocked and one
// thread waits for them; on Windows the console calls its handler on a thread
// of its own. One at a time per process.
class InterruptAsStop {
 public:
  InterruptAsStop();
  ~InterruptAsStop();
  InterruptAsStop(const InterruptAsStop&) = delete;
  InterruptAsStop& operator=(const InterruptAsStop&) = delete;

  std::stop_token token() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace dorvanel::cli
