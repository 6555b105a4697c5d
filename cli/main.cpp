// dorvanel-cli: the engine without the window, for scripts, servers and
// tests. The commands live in commands.cpp; this file wires them to the
// process: standard streams, and Ctrl-C during a resize.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <iostream>
#include <stop_token>
#include <thread>

#include "cli/commands.hpp"

namespace {

#ifdef _WIN32

std::stop_source* console_interrupt = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // Windows calls this on a thread of its own, where a stop request is safe.
  console_interrupt->request_stop();
  return TRUE;
}

// Ctrl-C during a resize asks the run to abandon its document at a safe
// point; the program then ends with 130.
class InterruptAsStop {
 public:
  InterruptAsStop() {
    console_interrupt = &source_;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~InterruptAsStop() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    console_interrupt = nullptr;
  }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

#else

// Ctrl-C and SIGTERM during a resize ask the run to abandon its document at
// a safe point; the program then ends with 130. A signal handler may not
// request a stop, so the signals are blocked and one thread waits for them.
class InterruptAsStop {
 public:
  InterruptAsStop() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, kWake);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals_, &signal) != 0 || signal == kWake) return;
        source_.request_stop();
      }
    });
  }
  ~InterruptAsStop() {
    pthread_kill(watcher_.native_handle(), kWake);
    watcher_.join();
  }
  std::stop_token token() const { return source_.get_token(); }

 private:
  static constexpr int kWake = SIGUSR1;
  sigset_t signals_{};
  std::stop_source source_;
  std::thread watcher_;
};

#endif

bool standard_error_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv, argv + argc);
  dorvanel::cli::Console console{std::cin, std::cout, std::cerr, standard_error_is_terminal()};
  dorvanel::cli::CommandLine command_line;
  if (const auto refused = command_line.parse(args, console)) return static_cast<int>(*refused);
  // Any other command ends at Ctrl-C as a program does.
  if (!command_line.is_resize()) return static_cast<int>(command_line.run(console));
  const InterruptAsStop interrupt;
  return static_cast<int>(command_line.run(console, interrupt.token()));
}
