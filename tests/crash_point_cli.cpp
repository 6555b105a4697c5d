// dorvanel-cli's commands in a process that kills itself (SIGKILL) at one
// chosen step: just before the file of the given name is renamed into
// place. crash_test.py cuts runs short there, where a kill at a random
// moment seldom lands.
//
//     crash_point_cli NAME COMMAND [ARGUMENTS...]

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "base/process_setup.hpp"
#include "cli/commands.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: crash_point_cli NAME COMMAND [ARGUMENTS...]\n";
    return 2;
  }
  const std::filesystem::path name = argv[1];
  dorvanel::set_up_process();
  dorvanel::set_before_rename_hook([name](const std::filesystem::path& temporary) {
    if (temporary.filename() == name) ::kill(::getpid(), SIGKILL);
  });
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  return static_cast<int>(dorvanel::cli::run_command_line(args, {std::cin, std::cout, std::cerr}));
}
