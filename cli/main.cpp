// dorvanel-cli: the engine without the window, for scripts, servers and
// tests. The commands live in commands.cpp; this file wires them to the
// process: standard streams, and Ctrl-C during a resize.

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>

#include "base/process_setup.hpp"
#include "cli/commands.hpp"
#include "cli/interrupts.hpp"

namespace {

bool standard_error_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using dorvanel::cli::CommandLine;
  dorvanel::set_up_process();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv, argv + argc);
  dorvanel::cli::Console console{std::cin, std::cout, std::cerr, standard_error_is_terminal()};
  CommandLine command_line;
  if (const auto refused = command_line.parse(args, console)) return static_cast<int>(*refused);
  if (const auto refused = command_line.prepare(console)) return static_cast<int>(*refused);
  // Only a resize has work that must not be cut short; any other command
  // ends at Ctrl-C as programs do.
  if (!command_line.is_resize()) return static_cast<int>(command_line.run(console));
  dorvanel::cli::InterruptAsStop interrupt;
  const auto code = command_line.run(console, interrupt.token());
  interrupt.finish(code == dorvanel::cli::ExitCode::interrupted);
  return static_cast<int>(code);
}
