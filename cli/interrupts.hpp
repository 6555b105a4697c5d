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

  // The work it guarded is over. A signal that came when nothing would stop
  // for it any more (after the work's last look at the token) is not lost:
  // unless `stopped` says the work did stop for it, it ends the program as
  // it would have without this object.
  void finish(bool stopped);

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace dorvanel::cli
