#include "cli/interrupts.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#else
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#endif

namespace dorvanel::cli {

#ifdef _WIN32

namespace {

// Shared, so that a handler already running keeps its source alive.
std::atomic<std::shared_ptr<std::stop_source>> console_interrupt;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const std::shared_ptr<std::stop_source> source = console_interrupt.load();
  if (!source) return FALSE;
  source->request_stop();
  return TRUE;
}

}  // namespace

struct InterruptAsStop::Watcher {
  std::shared_ptr<std::stop_source> source = std::make_shared<std::stop_source>();
};

InterruptAsStop::InterruptAsStop() : watcher_(std::make_unique<Watcher>()) {
  console_interrupt.store(watcher_->source);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptAsStop::~InterruptAsStop() { finish(true); }

void InterruptAsStop::finish(bool) {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  console_interrupt.store(nullptr);
}

std::stop_token InterruptAsStop::token() const { return watcher_->source->get_token(); }

#else

struct InterruptAsStop::Watcher {
  sigset_t signals{};
  sigset_t previous{};
  std::stop_source source;
  std::atomic<int> received{0};  // the last of the user's signals
  std::thread thread;
  bool finished = false;
};

InterruptAsStop::InterruptAsStop() : watcher_(std::make_unique<Watcher>()) {
  Watcher& w = *watcher_;
  sigemptyset(&w.signals);
  sigaddset(&w.signals, SIGINT);
  sigaddset(&w.signals, SIGTERM);
  // SIGUSR2 only wakes the waiting thread when its work is over, so that
  // the user's signals are told from it.
  sigaddset(&w.signals, SIGUSR2);
  // Blocked here and in the thread started below, which inherits the mask.
  pthread_sigmask(SIG_BLOCK, &w.signals, &w.previous);
  w.thread = std::thread([&w] {
    for (;;) {
      int signal = 0;
      if (sigwait(&w.signals, &signal) != 0 || signal == SIGUSR2) return;
      w.received = signal;
      w.source.request_stop();
    }
  });
}

InterruptAsStop::~InterruptAsStop() { finish(true); }

void InterruptAsStop::finish(bool stopped) {
  Watcher& w = *watcher_;
  if (w.finished) return;
  w.finished = true;
  // Sent to the waiting thread alone, so nothing else sees it.
  pthread_kill(w.thread.native_handle(), SIGUSR2);
  w.thread.join();
  pthread_sigmask(SIG_SETMASK, &w.previous, nullptr);
  if (!stopped && w.received != 0) raise(w.received);
}

std::stop_token InterruptAsStop::token() const { return watcher_->source.get_token(); }

#endif

}  // namespace dorvanel::cli
