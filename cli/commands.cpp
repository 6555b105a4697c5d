#include "cli/commands.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ctime>
#include <iterator>
#include <variant>

#include "base/utf8.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/batch_run.hpp"
#include "resize/style_rewrite.hpp"
#include "texts/catalogue.hpp"
#include "texts/log_entry.hpp"
#include "texts/unit_names.hpp"

namespace dorvanel::cli {
namespace {

// Prints a message as the window's log shows it.
void print_entry(std::ostream& out, std::string_view message) {
  out << texts::format_log_entry(message, std::time(nullptr));
  out.flush();
}

// The batch's events as printed log entries. With live_progress, standard
// error also shows the status line, cleared whenever an entry is printed.
class PrintedBatch : public BatchEvents {
 public:
  PrintedBatch(Console& console, bool debug) : console_(console), debug_(debug) {}

  void report(const BatchEvent& event) override {
    if (const auto* started = std::get_if<DocumentStarted>(&event)) status(texts::processing_status(*started));
    // The run is over: its progress line goes for good.
    if (std::holds_alternative<RunFinished>(event)) {
      clear_progress();
      progress_line_.clear();
    }
    for (const std::string& line : texts::batch_log_lines(event, debug_)) {
      clear_progress();
      print_entry(console_.out, line);
      draw_progress();
    }
  }

 private:
  void status(std::string text) {
    progress_line_ = std::move(text);
    clear_progress();
    draw_progress();
  }
  void clear_progress() {
    if (console_.live_progress && !progress_line_.empty()) console_.err << "\r\x1b[K" << std::flush;
  }
  void draw_progress() {
    if (console_.live_progress && !progress_line_.empty()) console_.err << progress_line_ << std::flush;
  }

  Console& console_;
  bool debug_;
  std::string progress_line_;
};

}  // namespace

std::vector<std::filesystem::path> find_documents(const SearchSettings& search, std::ostream& err) {
  std::vector<Error> unreachable;
  auto found = find_files(search, &unreachable);
  for (const Error& error : unreachable) err << texts::unreachable_folder(error) << '\n';
  if (found.empty()) throw BadInput{std::string(texts::kNoFiles)};
  return found;
}

ExitCode find_command(const std::vector<std::filesystem::path>& documents, bool null_separated, std::ostream& out) {
  for (const auto& path : documents) {
    // One path per line, a line break in a name shown as "\n"; or the
    // names as they are, each ended by a NUL, for scripts.
    if (null_separated) {
      out << path_to_utf8(path) << '\0';
    } else {
      out << escape_control_characters(path_to_utf8(path)) << '\n';
    }
  }
  out.flush();
  return ExitCode::success;
}

ExitCode detect_command(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& documents,
                        bool debug, bool all_pictures, std::ostream& out) {
  print_entry(out, texts::kDetectionStarted);
  const DetectionSummary summary = detect_images_in(
      documents,
      [&](const DocumentDetection& document) {
        for (const std::string& line : texts::detection_lines(document, debug)) print_entry(out, line);
      },
      all_pictures, folder);
  print_entry(out, texts::detection_summary(summary));
  const bool any_failed = std::any_of(summary.documents.begin(), summary.documents.end(),
                                      [](const DocumentDetection& d) { return d.detection.failure().has_value(); });
  return any_failed ? ExitCode::failed : ExitCode::success;
}

ExitCode report_command(const std::filesystem::path& document, bool all_pictures, std::ostream& out) {
  print_entry(out, texts::shape_report_header(document));
  const ShapeReport report = report_shapes(document, all_pictures);
  for (const std::string& line : texts::shape_report_lines(report)) print_entry(out, line);
  return report.failure ? ExitCode::failed : ExitCode::success;
}

ExitCode resize_command(const std::vector<std::filesystem::path>& documents, const ResizeJob& job, bool debug,
                        Console& console, std::stop_token stop) {
  const LiveOptions options(job.options);
  PrintedBatch events(console, debug);
  const auto totals =
      process_files(search_folder(job.search), documents, job.target, options, events, RunStops{{}, stop});
  // Asked to stop after the last safe point, the run still counts as
  // interrupted: that is what the user asked for.
  if (!totals || stop.stop_requested()) {
    console.err << texts::kInterrupted << '\n';
    return ExitCode::interrupted;
  }
  return totals->failed > 0 ? ExitCode::failed : ExitCode::success;
}

ExitCode restore_command(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& documents,
                         bool original, Console& console, std::stop_token stop) {
  PrintedBatch events(console, true);
  const auto totals = restore_files(folder, documents, original, events, RunStops{{}, stop});
  if (!totals || stop.stop_requested()) {
    console.err << texts::kInterrupted << '\n';
    return ExitCode::interrupted;
  }
  return totals->failed > 0 ? ExitCode::failed : ExitCode::success;
}

ExitCode rewrite_xml_command(const ResizeJob& job, Console& console) {
  const LiveOptions options(job.options);
  const std::string input((std::istreambuf_iterator<char>(console.in)), std::istreambuf_iterator<char>());
  if (!is_valid_utf8(input)) throw BadInput{std::string(texts::kInputNotUtf8)};
  const StyleRewrite result = rewrite_vshape_styles(input, job.target, options);
  console.out.write(result.text.data(), static_cast<std::streamsize>(result.text.size()));
  console.out.flush();
  console.err << "tally " << result.tally << '\n';
  return console.out ? ExitCode::success : ExitCode::failed;
}

namespace {

constexpr const char* kAllPicturesHelp =
    "every picture a reader sees: DrawingML pictures too, and those of headers, footers and notes; pictures only";

// The size options every resizing command takes.
struct SizeOptions {
  std::string width;
  std::string height;
  std::string unit{texts::kDefaultUnitName};
  bool keep_aspect = false;

  void add_to(CLI::App& command) {
    command.add_option("--width", width, "target width")->required();
    command.add_option("--height", height, "target height (default: keep each picture's proportions)");
    command.add_option("--unit", unit, std::string(texts::kUnitOptionHelp));
    command.add_flag("--keep-aspect", keep_aspect, "ignore the height and keep each picture's proportions");
  }
};

// The search options every command over a folder takes.
struct SearchOptions {
  std::string dir;
  std::string types = "*.docx";
  bool no_subdirs = false;
  CLI::Option* dir_option = nullptr;

  void add_to(CLI::App& command) {
    dir_option = command.add_option("--dir", dir, "folder to search (default: the current directory)");
    command.add_option("--types", types, "comma-separated file patterns (default: *.docx)");
    command.add_flag("--no-subdirs", no_subdirs, "search the folder only, not its subfolders");
  }

  // A folder named as empty names no folder: a script whose variable came
  // out empty must not run over the current directory.
  SearchSettings settings() const {
    if (dir_option != nullptr && dir_option->count() > 0 && dir.empty()) throw BadInput{std::string(texts::kNoFiles)};
    return SearchSettings{dir, types, !no_subdirs};
  }
};

// The size is judged before the unit, as the window judges its fields.
ResizeJob checked_job(const SearchOptions& search, const SizeOptions& size, bool force, bool all_pictures = false) {
  const auto unit = texts::parse_unit(size.unit);
  const auto checked =
      check_resize_request(ResizeRequest{search.settings(), size.width, size.height, unit.value_or(Unit::centimetre),
                                         ResizeOptions{size.keep_aspect, force, all_pictures}});
  // The range depends on the unit: an unknown unit is named first.
  const auto* problem = std::get_if<SizeProblem>(&checked);
  if (problem && (unit || *problem != SizeProblem::out_of_range))
    throw BadInput{texts::size_problem(*problem, size.unit)};
  if (!unit) throw BadInput{texts::unknown_unit(size.unit)};
  return std::get<ResizeJob>(checked);
}

}  // namespace

struct CommandLine::Commands {
  CLI::App app{"Dorvanel: resizes the VML pictures of Word documents"};

  SizeOptions rewrite_size;
  CLI::App* rewrite = nullptr;

  SearchOptions find_search;
  bool find_null = false;
  CLI::App* find = nullptr;

  SearchOptions detect_search;
  bool detect_no_debug = false;
  bool detect_all_pictures = false;
  CLI::App* detect = nullptr;

  std::string report_file;
  bool report_all_pictures = false;
  CLI::App* report = nullptr;

  SearchOptions resize_search;
  SizeOptions resize_size;
  bool resize_no_force = false;
  bool resize_no_debug = false;
  bool resize_all_pictures = false;
  CLI::App* resize = nullptr;

  SearchOptions restore_search;
  bool restore_original = false;
  CLI::App* restore = nullptr;

  // What prepare() found.
  std::optional<ResizeJob> job;
  std::vector<std::filesystem::path> documents;

  Commands() {
    app.set_version_flag("--version", std::string("dorvanel-cli ") + std::string(texts::kVersion));
    app.require_subcommand(1);

    rewrite = app.add_subcommand("rewrite-xml", "rewrite a main part: text on stdin, result on stdout");
    rewrite_size.add_to(*rewrite);

    find = app.add_subcommand("find", "list the documents a run would take, one path per line");
    find_search.add_to(*find);
    find->add_flag("--null", find_null, "end each path with a NUL instead of a line break, names as they are");

    detect = app.add_subcommand("detect", "count the pictures of the first three documents");
    detect_search.add_to(*detect);
    detect->add_flag("--no-debug", detect_no_debug, "leave out the detail lines");
    detect->add_flag("--all-pictures", detect_all_pictures, kAllPicturesHelp);

    report = app.add_subcommand("report", "report the VML shapes of one document");
    report->add_option("FILE", report_file, "the document")->required();
    report->add_flag("--all-pictures", report_all_pictures, kAllPicturesHelp);

    resize = app.add_subcommand("resize", "resize the pictures of every matching document");
    resize_search.add_to(*resize);
    resize_size.add_to(*resize);
    resize->add_flag("--no-force", resize_no_force, "leave documents whose sizes need no change untouched");
    resize->add_flag("--no-debug", resize_no_debug, "leave out the detail lines");
    resize->add_flag("--all-pictures", resize_all_pictures, kAllPicturesHelp);

    restore = app.add_subcommand("restore", "put back every document's backup");
    restore_search.add_to(*restore);
    restore->add_flag("--original", restore_original,
                      "put back the first original ({path}.orig.bak) where there is one");
  }
};

CommandLine::CommandLine() : commands_(std::make_unique<Commands>()) {}
CommandLine::~CommandLine() = default;

std::optional<ExitCode> CommandLine::parse(const std::vector<std::string>& args, Console& console) {
  CLI::App& app = commands_->app;
  if (!args.empty()) app.name(args.front());
  // CLI11 reads "--width=" as a missing value and takes the next argument
  // instead, so an empty value after "=" becomes its own, empty argument.
  std::vector<std::string> split;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") options_ended = true;
    if (!options_ended && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
      split.push_back(arg.substr(0, arg.size() - 1));
      split.emplace_back();
    } else {
      split.push_back(arg);
    }
  }
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(split.rbegin(), split.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::CallForAllHelp& e) {
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::CallForVersion& e) {
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::ParseError& e) {
    app.exit(e, console.out, console.err);
    return ExitCode::bad_input;
  }
  return std::nullopt;
}

bool CommandLine::is_resize() const { return commands_->resize->parsed() || commands_->restore->parsed(); }

std::optional<ExitCode> CommandLine::prepare(Console& console) {
  Commands& c = *commands_;
  try {
    if (c.rewrite->parsed()) c.job = checked_job({}, c.rewrite_size, true);
    if (c.find->parsed()) c.documents = find_documents(c.find_search.settings(), console.err);
    if (c.detect->parsed()) c.documents = find_documents(c.detect_search.settings(), console.err);
    if (c.restore->parsed()) c.documents = find_documents(c.restore_search.settings(), console.err);
    if (c.resize->parsed()) {
      c.job = checked_job(c.resize_search, c.resize_size, !c.resize_no_force, c.resize_all_pictures);
      c.documents = find_documents(c.job->search, console.err);
    }
  } catch (const BadInput& bad) {
    console.err << bad.message << '\n';
    return ExitCode::bad_input;
  }
  return std::nullopt;
}

ExitCode CommandLine::run(Console& console, std::stop_token stop) {
  Commands& c = *commands_;
  try {
    if (c.rewrite->parsed()) return rewrite_xml_command(*c.job, console);
    if (c.find->parsed()) return find_command(c.documents, c.find_null, console.out);
    if (c.detect->parsed()) {
      return detect_command(search_folder(c.detect_search.settings()), c.documents, !c.detect_no_debug,
                            c.detect_all_pictures, console.out);
    }
    if (c.report->parsed()) return report_command(utf8_to_path(c.report_file), c.report_all_pictures, console.out);
    if (c.resize->parsed()) return resize_command(c.documents, *c.job, !c.resize_no_debug, console, stop);
    if (c.restore->parsed()) {
      return restore_command(search_folder(c.restore_search.settings()), c.documents, c.restore_original, console,
                             stop);
    }
  } catch (const BadInput& bad) {
    console.err << bad.message << '\n';
    return ExitCode::bad_input;
  } catch (const EngineError& error) {
    console.err << texts::describe(error.error()) << '\n';
    return ExitCode::failed;
  } catch (const std::exception& error) {
    console.err << error.what() << '\n';
    return ExitCode::failed;
  }
  return ExitCode::success;
}

ExitCode run_command_line(const std::vector<std::string>& args, Console console, std::stop_token stop) {
  CommandLine command_line;
  if (const auto refused = command_line.parse(args, console)) return *refused;
  if (const auto refused = command_line.prepare(console)) return *refused;
  return command_line.run(console, stop);
}

}  // namespace dorvanel::cli
