#pragma once

#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "inspect/file_search.hpp"
#include "resize/resize_job.hpp"

// dorvanel-cli's commands, as functions over streams: the program's main()
// only wires them to the process (standard streams, signals), so every
// command can also run inside a test.
namespace dorvanel::cli {

enum class ExitCode : int {
  success = 0,
  failed = 1,         // a document failed, or the report ended in 分析失败
  bad_input = 2,      // refused input, or no document matched
  interrupted = 130,  // a resize abandoned on request
};

// Where a command reads and writes.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Standard error is a terminal: a resize then shows a live progress line.
  bool live_progress = false;
};

// Input the commands refuse: the message goes to standard error, the exit
// status is bad_input.
class BadInput : public std::exception {
 public:
  explicit BadInput(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The arguments, read once: which command and with what.
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Reads the arguments, args[0] being the program's name. Returns the exit
  // status when there is nothing to run: help was printed or the arguments
  // were refused (the reason on standard error).
  std::optional<ExitCode> parse(const std::vector<std::string>& args, Console& console);
  // Checks the values and finds the documents: everything that may refuse
  // the command before it touches a file. Returns the exit status when the
  // command is refused (the reason on standard error).
  std::optional<ExitCode> prepare(Console& console);
  // The command read runs over documents, and a stop request (Ctrl-C)
  // ends it at a safe point.
  bool stops_safely() const;
  ExitCode run(Console& console, std::stop_token stop = {});

 private:
  struct Commands;
  std::unique_ptr<Commands> commands_;
};

// Parses, prepares and runs in one go.
ExitCode run_command_line(const std::vector<std::string>& args, Console console, std::stop_token stop = {});

}  // namespace dorvanel::cli
