// dorvanel-cli: the engine without the window, for scripts, servers and
// tests. The commands live in commands.cpp; this file wires them to the
// process: standard streams, and Ctrl-C during a resize.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/process_setup.hpp"
#include "base/utf8.hpp"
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

// The arguments in UTF-8. On Windows `argv` is in the ANSI code page,
// which cannot hold every folder name a user has.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(dorvanel::path_to_utf8(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return args;
  }
#endif
  return {argv, argv + argc};
}

// Standard streams carry bytes as they are: UTF-8 text, and the markup
// `rewrite-xml` passes through, whose line ends must not change.
void use_binary_streams() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using dorvanel::cli::CommandLine;
  dorvanel::set_up_process();
  use_binary_streams();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args = arguments(argc, argv);
  dorvanel::cli::Console console{std::cin, std::cout, std::cerr, standard_error_is_terminal()};
  CommandLine command_line;
  if (const auto refused = command_line.parse(args, console)) return static_cast<int>(*refused);
  if (const auto refused = command_line.prepare(console)) return static_cast<int>(*refused);
  // Only a run over documents has work that must not be cut short; any
  // other command ends at Ctrl-C as programs do.
  if (!command_line.stops_safely()) return static_cast<int>(command_line.run(console));
  dorvanel::cli::InterruptAsStop interrupt;
  const auto code = command_line.run(console, interrupt.token());
  interrupt.finish(code == dorvanel::cli::ExitCode::interrupted);
  return static_cast<int>(code);
}
