#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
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
struct BadInput {
  std::string message;
};

// The documents a command over a folder works on; folders the search could
// not enter for the system's limits are told on `err`. Refuses (BadInput)
// when the search finds none.
std::vector<std::filesystem::path> find_documents(const SearchSettings& search, std::ostream& err);

// One path per line, control characters escaped; with `null_separated`,
// each path as it is, ended by a NUL.
ExitCode find_command(const std::vector<std::filesystem::path>& documents, bool null_separated, std::ostream& out);
// Log commands print the window's log entries ("[HH:MM:SS] message").
ExitCode detect_command(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& documents,
                        bool debug, bool all_pictures, std::ostream& out);
ExitCode report_command(const std::filesystem::path& document, bool all_pictures, std::ostream& out);
// Puts every document's backup back; ends with interrupted when `stop` is
// requested while it runs.
ExitCode restore_command(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& documents,
                         bool original, Console& console, std::stop_token stop);
// Ends with interrupted when `stop` is requested while it runs.
ExitCode resize_command(const std::vector<std::filesystem::path>& documents, const ResizeJob& job, bool debug,
                        Console& console, std::stop_token stop = {});
// The main part on standard input, rewritten on standard output; "tally N"
// on standard error.
ExitCode rewrite_xml_command(const ResizeJob& job, Console& console);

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
  // The command read is a resize, which a stop request abandons safely.
  // A resize or a restore: a run that Ctrl-C stops safely.
  bool is_resize() const;
  ExitCode run(Console& console, std::stop_token stop = {});

 private:
  struct Commands;
  std::unique_ptr<Commands> commands_;
};

// Parses, prepares and runs in one go.
ExitCode run_command_line(const std::vector<std::string>& args, Console console, std::stop_token stop = {});

}  // namespace dorvanel::cli
