/*
 * Turns command-line arguments into one of eight subcommands, checks its input and runs it.
 * Control passes through CommandLine's parse, prepare and run in that order, and run_command_line
 * stops at the first step that returns an exit code. Each command binds its options to its own
 * members when it is constructed; parsing fills them, prepare derives a job or a document list
 * from them, and run works from what prepare stored. Refusals travel as BadInput exceptions up to
 * CommandLine, which prints them and picks the exit code. Results and log entries go to
 * console.out, while refusals and the live status line go to console.err.
 */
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
#include "texts/plan_format.hpp"
#include "texts/unit_names.hpp"

namespace dorvanel::cli {
namespace {

namespace fs = std::filesystem;
namespace help = texts::help;

std::string text(std::string_view view) { return std::string(view); }

// Prints a message as the window's log shows it.
void print_entry(std::ostream& out, std::string_view message) {
  // The entry carries the time of printing, taken afresh for each message.
  out << texts::format_log_entry(message, std::time(nullptr));
  // Flushed at once, so a pipe shows entries as they happen and they keep their order against what
  // is written to standard error.
  out.flush();
}

// The batch's events as printed log entries. With live_progress, standard
// error also shows the status line, cleared whenever an entry is printed.
class PrintedBatch : public BatchEvents {
 public:
  PrintedBatch(Console& console, bool debug) : console_(console), debug_(debug) {}

  // One event can both change the status line and yield log lines, so the status is settled first
  // and the lines are then printed around it.
  void report(const BatchEvent& event) override {
    if (const auto* started = std::get_if<DocumentStarted>(&event)) status(texts::processing_status(*started));
    // The run is over: its progress line goes for good.
    if (std::holds_alternative<RunFinished>(event)) {
      // The line is erased before it is emptied: clear_progress does nothing once progress_line_
      // is empty, so the other order would leave the last status on the terminal.
      clear_progress();
      progress_line_.clear();
    }
    for (const std::string& line : texts::batch_log_lines(event, debug_)) {
      // Log lines and the status line usually share one terminal, so the status is wiped, the
      // entry printed from the first column, and the status drawn again below it. After
      // RunFinished the line is empty and both calls do nothing.
      clear_progress();
      print_entry(console_.out, line);
      draw_progress();
    }
  }

 private:
  void status(std::string line) {
    // Stored before clearing; for the first document this erases a line with nothing on it, which
    // changes nothing.
    progress_line_ = std::move(line);
    clear_progress();
    draw_progress();
  }
  void clear_progress() {
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter status leaves no tail of a longer one.
    if (console_.live_progress && !progress_line_.empty()) console_.err << "\r\x1b[K" << std::flush;
  }
  void draw_progress() {
    if (console_.live_progress && !progress_line_.empty()) console_.err << progress_line_ << std::flush;
  }

  // Held by reference: the console must outlive this object.
  Console& console_;
  bool debug_;
  // The status now on display, without a line break; empty means there is none, and turns off both
  // clearing and drawing.
  std::string progress_line_;
};

// The documents a command over a folder works on; folders the search could
// not enter for the system's limits are told on `err`. Refuses when the
// search finds none.
std::vector<fs::path> find_documents(const SearchSettings& search, std::ostream& err) {
  std::vector<Error> unreachable;
  auto found = find_files(search, &unreachable);
  // Told before the check for an empty result, so a user whose search found nothing still learns
  // which folders were left out.
  for (const Error& error : unreachable) err << texts::unreachable_folder(error) << '\n';
  if (found.empty()) throw BadInput{text(texts::kNoFiles)};
  return found;
}

// A batch's exit status. Asked to stop after the last safe point, the run
// still counts as interrupted: that is what the user asked for.
ExitCode batch_status(const std::optional<BatchTotals>& totals, Console& console, const std::stop_token& stop) {
  // Interruption outranks failure: with two failed documents and a stop requested, the status is
  // interrupted. Testing totals here also guards the dereference below.
  if (!totals || stop.stop_requested()) {
    console.err << texts::kInterrupted << '\n';
    return ExitCode::interrupted;
  }
  return totals->failed > 0 ? ExitCode::failed : ExitCode::success;
}

// The size options every resizing command takes.
struct SizeOptions {
  // Sizes stay as typed text; checked_job has them parsed and judged, so that a refusal can be
  // worded in the program's own terms.
  std::string width;
  std::string height;
  std::string unit{texts::kDefaultUnitName};
  bool keep_aspect = false;
  // Null until add_to runs. The CLI::App owns the option; this pointer only serves to ask whether
  // it was given.
  CLI::Option* width_option = nullptr;

  // Tells a missing --width from one given with an empty value, which look the same in the width
  // string.
  bool width_given() const { return width_option == nullptr || width_option->count() > 0; }

  // Without `width_required`, the rules may stand for the width.
  void add_to(CLI::App& command, bool width_required = true) {
    // CLI11 keeps references to these members and writes to them during parsing, so the struct
    // must not be moved or copied into place after this call.
    width_option = command.add_option("--width", width, text(help::kWidth))->type_name(text(help::kNumber));
    if (width_required) width_option->required();
    command.add_option("--height", height, text(help::kHeight))->type_name(text(help::kNumber));
    command.add_option("--unit", unit, text(help::kUnit))->type_name(text(help::kUnitValue));
    command.add_flag("--keep-aspect", keep_aspect, text(help::kKeepAspect));
  }
};

// The search options every command over a folder takes.
struct SearchOptions {
  std::string dir;
  std::string types = "*.docx";
  bool no_subdirs = false;
  CLI::Option* dir_option = nullptr;

  void add_to(CLI::App& command) {
    dir_option = command.add_option("--dir", dir, text(help::kDir))->type_name(text(help::kFolder));
    command.add_option("--types", types, text(help::kTypes))->type_name(text(help::kPatterns));
    command.add_flag("--no-subdirs", no_subdirs, text(help::kNoSubdirs));
  }

  // A folder named as empty names no folder: a script whose variable came
  // out empty must not run over the current directory.
  SearchSettings settings() const {
    // The count tells "--dir=" from no --dir at all, since dir is empty in both cases. Only the
    // first is refused here; the second passes the empty name on.
    if (dir_option != nullptr && dir_option->count() > 0 && dir.empty()) throw BadInput{text(texts::kNoFiles)};
    return SearchSettings{dir, types, !no_subdirs};
  }
};

// The rules of the all-pictures mode.
struct RuleOptions {
  std::string scale;
  bool fit_text_width = false;
  bool shrink_only = false;
  std::string min_size;
  bool headers_footers = false;
  CLI::Option* scale_option = nullptr;
  CLI::Option* min_size_option = nullptr;

  void add_to(CLI::App& command) {
    scale_option = command.add_option("--scale", scale, text(help::kScale))->type_name(text(help::kPercent));
    command.add_flag("--fit-text-width", fit_text_width, text(help::kFitTextWidth));
    command.add_flag("--shrink-only", shrink_only, text(help::kShrinkOnly));
    min_size_option = command.add_option("--min-size", min_size, text(help::kMinSize))->type_name(text(help::kSize));
    command.add_flag("--headers-footers", headers_footers, text(help::kHeadersFooters));
  }

  RuleRequest request() const {
    // The mode follows from the option being present, not from its text: "--scale=" still selects
    // scaling, with an empty scale left for the later check to judge.
    const bool scaled = scale_option != nullptr && scale_option->count() > 0;
    if (scaled && fit_text_width) throw BadInput{texts::rule_problem(RuleProblem::two_modes)};
    RuleRequest rules;
    // With neither --scale nor --fit-text-width the mode is fixed, and the size options decide.
    // Both together were refused above, so the order of the two tests does not matter.
    rules.mode = scaled ? SizeMode::scale : fit_text_width ? SizeMode::fit_text_width : SizeMode::fixed;
    rules.scale = scale;
    rules.shrink_only = shrink_only;
    // Set only when the option was given, so that an unused --min-size is not taken for an empty
    // one.
    if (min_size_option != nullptr && min_size_option->count() > 0) rules.min_size = min_size;
    rules.headers_footers = headers_footers;
    return rules;
  }
};

// The size is judged before the unit, as the window judges its fields.
ResizeJob checked_job(const SearchSettings& search, const SizeOptions& size, bool force, bool all_pictures = false,
                      const RuleRequest& rules = {}) {
  // An unknown unit gives no value; centimetre then stands in below so the size can still be
  // checked, and the unit itself is refused further down.
  const auto unit = texts::parse_unit(size.unit);
  const auto checked =
      check_resize_request(ResizeRequest{search, size.width, size.height, unit.value_or(Unit::centimetre),
                                         ResizeOptions{size.keep_aspect, force, all_pictures}, rules});
  if (const auto* problem = std::get_if<RuleProblem>(&checked)) throw BadInput{texts::rule_problem(*problem)};
  // The range depends on the unit: an unknown unit is named first.
  const auto* problem = std::get_if<SizeProblem>(&checked);
  // Where rules could replace the width and --width was not given at all, the message names both
  // ways out. An empty --width gets the plain size message instead.
  if (problem && *problem == SizeProblem::width_missing && !size.width_given())
    throw BadInput{text(help::kWidthOrRule)};
  // With an unknown unit the range was judged in centimetres and means nothing, so an out-of-range
  // size falls through to the unit's message. A missing width is reported here whatever the unit.
  if (problem && (unit || *problem != SizeProblem::out_of_range))
    throw BadInput{texts::size_problem(*problem, size.unit)};
  if (!unit) throw BadInput{texts::unknown_unit(size.unit)};
  // A rule problem, a size problem with a known unit and an unknown unit have all thrown by now,
  // so the job is what is left.
  return std::get<ResizeJob>(checked);
}

// One command: its options, the checks that may refuse it before it
// touches a file (prepare, throwing BadInput), and its work.
class Command {
 public:
  Command(CLI::App& program, const char* name, std::string_view description)
      : app(program.add_subcommand(name, text(description))) {
    app->group(text(help::kCommand));
    if (CLI::Option* help_flag = app->get_help_ptr()) help_flag->group(text(help::kOptions));
  }
  virtual ~Command() = default;
  // Not copyable: the options registered with CLI11 refer to the members of this very object.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Does nothing by default, for a command that has nothing to check or search before its work.
  virtual void prepare(Console&) {}
  virtual ExitCode run(Console& console, std::stop_token stop) = 0;
  // A run over documents that Ctrl-C ends at a safe point.
  virtual bool stops_safely() const { return false; }

  // Owned by the program's CLI::App, not by the command.
  CLI::App* app;
};

// A filter from standard input to standard output. It searches no folder, so its job is built from
// empty search settings and only the target and options are used.
class RewriteXmlCommand : public Command {
 public:
  explicit RewriteXmlCommand(CLI::App& program) : Command(program, "rewrite-xml", help::kRewriteXml) {
    size_.add_to(*app);
  }
  void prepare(Console&) override { job_ = checked_job({}, size_, true); }
  ExitCode run(Console& console, std::stop_token) override {
    const ResizeOptions& options = job_->options;
    // Read to the end before anything is written, because one invalid byte anywhere refuses the
    // whole input and must leave the output empty.
    const std::string input((std::istreambuf_iterator<char>(console.in)), std::istreambuf_iterator<char>());
    if (!is_valid_utf8(input)) throw BadInput{text(texts::kInputNotUtf8)};
    const StyleRewrite result = rewrite_vshape_styles(input, job_->target, options);
    console.out.write(result.text.data(), static_cast<std::streamsize>(result.text.size()));
    console.out.flush();
    // Sent to standard error so that standard output holds nothing but the rewritten text.
    console.err << "tally " << result.tally << '\n';
    // Tested after the flush, so an output that could not take all the text, such as a full disk,
    // ends as failed.
    return console.out ? ExitCode::success : ExitCode::failed;
  }

 private:
  SizeOptions size_;
  // Empty until prepare succeeds; run dereferences it without a check, so the order of the two
  // calls matters.
  std::optional<ResizeJob> job_;
};

// The search itself happens in prepare, so a folder with no match is refused as bad input and run
// has only to print the paths.
class FindCommand : public Command {
 public:
  explicit FindCommand(CLI::App& program) : Command(program, "find", help::kFind) {
    search_.add_to(*app);
    app->add_flag("--null", null_separated_, text(help::kNull));
  }
  void prepare(Console& console) override { documents_ = find_documents(search_.settings(), console.err); }
  ExitCode run(Console& console, std::stop_token) override {
    for (const auto& path : documents_) {
      // One path per line, a line break in a name shown as "\n"; or the
      // names as they are, each ended by a NUL, for scripts.
      if (null_separated_) {
        // A real NUL byte is written, and since no file name can contain one, a script can split
        // the list without unescaping anything.
        console.out << path_to_utf8(path) << '\0';
      } else {
        console.out << escape_control_characters(path_to_utf8(path)) << '\n';
      }
    }
    console.out.flush();
    return ExitCode::success;
  }

 private:
  SearchOptions search_;
  bool null_separated_ = false;
  std::vector<fs::path> documents_;
};

// Reports on every document found and changes its exit status, not its course, when one fails. The
// stop token goes unused, and stops_safely stays false to match.
class DetectCommand : public Command {
 public:
  explicit DetectCommand(CLI::App& program) : Command(program, "detect", help::kDetect) {
    search_.add_to(*app);
    app->add_flag("--no-debug", no_debug_, text(help::kNoDebug));
    app->add_flag("--all-pictures", all_pictures_, text(help::kAllPictures));
  }
  void prepare(Console& console) override { documents_ = find_documents(search_.settings(), console.err); }
  ExitCode run(Console& console, std::stop_token) override {
    std::ostream& out = console.out;
    print_entry(out, texts::kDetectionStarted);
    const DetectionSummary summary = detect_images_in(
        documents_,
        [&](const DocumentDetection& document) {
          // Called for each document during the detection, so entries appear as the work goes on
          // rather than after the last one.
          for (const std::string& line : texts::detection_lines(document, !no_debug_)) print_entry(out, line);
        },
        all_pictures_, search_folder(search_.settings()));
    print_entry(out, texts::detection_summary(summary));
    const bool any_failed = std::any_of(summary.documents.begin(), summary.documents.end(),
                                        [](const DocumentDetection& d) { return d.detection.failure().has_value(); });
    return any_failed ? ExitCode::failed : ExitCode::success;
  }

 private:
  SearchOptions search_;
  bool no_debug_ = false;
  bool all_pictures_ = false;
  std::vector<fs::path> documents_;
};

// Takes one named document instead of a search. With no prepare of its own, the document is first
// touched in run, and a failure in the report gives failed rather than bad input.
class ReportCommand : public Command {
 public:
  explicit ReportCommand(CLI::App& program) : Command(program, "report", help::kReport) {
    app->add_option("FILE", file_, text(help::kFile))->required()->type_name(text(help::kDocument));
    app->add_flag("--all-pictures", all_pictures_, text(help::kAllPictures));
  }
  ExitCode run(Console& console, std::stop_token) override {
    const fs::path document = utf8_to_path(file_);
    print_entry(console.out, texts::shape_report_header(document));
    const ShapeReport report = report_shapes(document, all_pictures_);
    for (const std::string& line : texts::shape_report_lines(report)) print_entry(console.out, line);
    return report.failure ? ExitCode::failed : ExitCode::success;
  }

 private:
  std::string file_;
  bool all_pictures_ = false;
};

class ResizeCommand : public Command {
 public:
  explicit ResizeCommand(CLI::App& program) : Command(program, "resize", help::kResize) {
    search_.add_to(*app);
    // The width is not required by the parser, because --scale or --fit-text-width can take its
    // place; checked_job refuses the case where nothing does.
    size_.add_to(*app, false);
    app->add_flag("--no-force", no_force_, text(help::kNoForce));
    app->add_flag("--no-debug", no_debug_, text(help::kNoDebug));
    app->add_flag("--all-pictures", all_pictures_, text(help::kAllPictures));
    rules_.add_to(*app);
  }
  void prepare(Console& console) override {
    // The options are judged before the folder is searched, so a mistyped size is refused without
    // waiting for a walk through a large tree.
    job_ = checked_job(search_.settings(), size_, !no_force_, all_pictures_, rules_.request());
    documents_ = find_documents(job_->search, console.err);
  }
  ExitCode run(Console& console, std::stop_token stop) override {
    const ResizeOptions& options = job_->options;
    PrintedBatch events(console, !no_debug_);
    const auto totals =
        process_files(search_folder(job_->search), documents_, job_->target, options, events, RunStops{{}, stop});
    return batch_status(totals, console, stop);
  }
  bool stops_safely() const override { return true; }

 private:
  SearchOptions search_;
  SizeOptions size_;
  RuleOptions rules_;
  bool no_force_ = false;
  bool no_debug_ = false;
  bool all_pictures_ = false;
  std::optional<ResizeJob> job_;
  std::vector<fs::path> documents_;
};

// Shares the search, size and rule options of the resizing command but calls plan_files, and
// prints one plan per document in the chosen format.
class PlanCommand : public Command {
 public:
  explicit PlanCommand(CLI::App& program) : Command(program, "plan", help::kPlan) {
    search_.add_to(*app);
    size_.add_to(*app, false);
    app->add_flag("--all-pictures", all_pictures_, text(help::kAllPictures));
    rules_.add_to(*app);
    app->add_option("--format", format_, text(help::kFormat))
        ->type_name(text(help::kFormatName))
        ->check(CLI::IsMember({"table", "csv", "json"}));
  }
  void prepare(Console& console) override {
    job_ = checked_job(search_.settings(), size_, true, all_pictures_, rules_.request());
    documents_ = find_documents(job_->search, console.err);
  }
  ExitCode run(Console& console, std::stop_token stop) override {
    // Table needs no test of its own: the option's check admits just three names, and the default
    // is one of them.
    const texts::PlanFormat format = format_ == "json"  ? texts::PlanFormat::json
                                     : format_ == "csv" ? texts::PlanFormat::csv
                                                        : texts::PlanFormat::table;
    // Each plan printed as it comes; nothing else of the run's events.
    class PrintedPlans : public BatchEvents {
     public:
      PrintedPlans(texts::PlanPrinter& printer, std::ostream& out) : printer_(printer), out_(out) {}
      void report(const BatchEvent& event) override {
        const auto* planned = std::get_if<DocumentPlanned>(&event);
        if (planned == nullptr) return;
        // Once set it stays set, so a later good plan cannot hide an earlier failed one from the
        // exit status.
        failed = failed || planned->plan.outcome == PlanOutcome::fail;
        out_ << printer_.document(planned->plan) << std::flush;
      }
      bool failed = false;

     private:
      texts::PlanPrinter& printer_;
      std::ostream& out_;
    };
    texts::PlanPrinter printer(format, job_->target.unit, size_.unit);
    // The printer is used in a fixed order: begin, then document for each plan, then end. The
    // opening text must be out before plan_files starts reporting.
    console.out << printer.begin();
    PrintedPlans events(printer, console.out);
    const ResizeOptions& options = job_->options;
    const auto totals =
        plan_files(search_folder(job_->search), documents_, job_->target, options, events, RunStops{{}, stop});
    // Only missing totals count as interrupted here. Unlike batch_status, a stop requested after
    // the last plan still prints the closing text and ends normally.
    if (!totals) {
      console.err << texts::kInterrupted << '\n';
      return ExitCode::interrupted;
    }
    console.out << printer.end() << std::flush;
    const bool failed = events.failed;
    return failed ? ExitCode::failed : ExitCode::success;
  }

 private:
  SearchOptions search_;
  SizeOptions size_;
  RuleOptions rules_;
  bool all_pictures_ = false;
  std::string format_ = "table";
  std::optional<ResizeJob> job_;
  std::vector<fs::path> documents_;
};

class RestoreCommand : public Command {
 public:
  explicit RestoreCommand(CLI::App& program) : Command(program, "restore", help::kRestore) {
    search_.add_to(*app);
    app->add_flag("--original", original_, text(help::kOriginal));
  }
  void prepare(Console& console) override { documents_ = find_documents(search_.settings(), console.err); }
  ExitCode run(Console& console, std::stop_token stop) override {
    // Debug lines are always on, as this command has no option to turn them off.
    PrintedBatch events(console, true);
    const auto totals =
        restore_files(search_folder(search_.settings()), documents_, original_, events, RunStops{{}, stop});
    return batch_status(totals, console, stop);
  }
  bool stops_safely() const override { return true; }

 private:
  SearchOptions search_;
  bool original_ = false;
  std::vector<fs::path> documents_;
};

// Counts the backups first and asks before removing them. With nothing to remove it ends in
// success without asking, and --yes skips the question.
class RemoveBackupsCommand : public Command {
 public:
  explicit RemoveBackupsCommand(CLI::App& program) : Command(program, "clean-backups", help::kRemoveBackups) {
    search_.add_to(*app);
    app->add_flag("--original", originals_, text(help::kRemoveOriginals));
    app->add_flag("--yes", yes_, text(help::kYes));
  }
  void prepare(Console& console) override { documents_ = find_documents(search_.settings(), console.err); }
  ExitCode run(Console& console, std::stop_token stop) override {
    const fs::path folder = search_folder(search_.settings());
    const BackupCounts counts = count_backups(folder, documents_);
    // Originals count only when --original was given: with no latest backups and three originals,
    // the plain command has nothing to do, while with --original it goes on.
    if (counts.latest == 0 && (!originals_ || counts.originals == 0)) {
      console.err << texts::kNoBackupsToRemove << '\n';
      return ExitCode::success;
    }
    if (!yes_) {
      // The question goes to standard error, so it is still seen when standard output is sent to a
      // file.
      console.err << texts::remove_backups_question(path_to_utf8(folder), counts, originals_) << ' ' << help::kAnswer
                  << std::flush;
      std::string answer;
      // At the end of input the answer stays empty, which counts as a refusal, so a script without
      // --yes removes nothing.
      std::getline(console.in, answer);
      answer = std::string(trim_unicode_space(answer));
      // Spaces around the answer are dropped but the spelling must match: "Yes" cancels.
      if (answer != "y" && answer != "Y" && answer != "yes" && answer != "是") {
        console.err << texts::kRemovalCancelled << '\n';
        // Not success, so a calling script does not take a cancelled removal for a finished one.
        return ExitCode::failed;
      }
    }
    PrintedBatch events(console, true);
    const auto totals = remove_backups(folder, documents_, originals_, events, RunStops{{}, stop});
    return batch_status(totals, console, stop);
  }
  bool stops_safely() const override { return true; }

 private:
  SearchOptions search_;
  bool originals_ = false;
  bool yes_ = false;
  std::vector<fs::path> documents_;
};

// Columns a character takes on a terminal: two for the wide characters of
// Chinese, Japanese and Korean, one for the rest.
std::size_t display_width(std::string_view line) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    // next_code_point moves pos past the character, which is why the loop has no step of its own.
    const char32_t c = next_code_point(line, pos);
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6);
    // "是 y" is five bytes but four columns: two for the Chinese character and one each for the
    // space and the letter.
    width += wide ? 2 : 1;
  }
  return width;
}

// The help's two columns, lined up by what a terminal shows rather than by
// bytes: the Chinese of the help takes three bytes and two columns a
// character.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* option, bool is_positional) const override {
    return line(make_option_name(option, is_positional) + make_option_opts(option), make_option_desc(option));
  }
  std::string make_subcommand(const CLI::App* command) const override {
    return line(command->get_display_name(true), command->get_description());
  }

 private:
  // With a column width of 30, "  --dir 文件夹" shows as 14 columns and gets 16 spaces. Counting its
  // 17 bytes would give 13 and shift the description left.
  std::string line(const std::string& name, const std::string& description) const {
    std::string text = "  " + name;
    const std::size_t width = display_width(text);
    if (!description.empty()) {
      // A name that reaches the column exactly also moves its description to the next line, since
      // no space would be left between them.
      text += width >= column_width_ ? "\n" + std::string(column_width_, ' ') : std::string(column_width_ - width, ' ');
      text += description;
    }
    return text + "\n";
  }
};

// A parse error in the user's words. CLI11 words its own errors in English;
// their kind and the option they name are all that is taken from them.
std::string argument_problem(const CLI::ParseError& error, const std::string& commands) {
  const std::string what = error.what();
  const auto after = [&](std::string_view marker) {
    // When the marker is absent the whole message is kept, so a change in CLI11's wording costs
    // clarity but loses nothing. The same holds for before, where a failed search takes the full
    // string.
    const std::size_t at = what.find(marker);
    return at == std::string::npos ? what : what.substr(at + marker.size());
  };
  const auto before = [&](std::string_view marker) { return what.substr(0, what.find(marker)); };
  using texts::ArgumentProblem;
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // CLI11 raises the same error type for a missing command and a missing option, so only the
    // text tells them apart. "--width is required" is then cut down to "--width".
    if (what.find("subcommand") != std::string::npos)
      return texts::argument_problem(ArgumentProblem::no_command, commands);
    return texts::argument_problem(ArgumentProblem::missing_option, before(" is required"));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    return texts::argument_problem(ArgumentProblem::missing_value, before(":"));
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The marker ends both the singular and the plural form of CLI11's message, leaving just the
    // arguments it did not know.
    return texts::argument_problem(ArgumentProblem::unexpected, after("expected: "));
  }
  return texts::argument_problem(ArgumentProblem::invalid, what);
}

}  // namespace

// Holds the parser and the commands registered with it. The order of the members matters: app is
// declared first and so destroyed last, after the commands that point into it.
struct CommandLine::Commands {
  CLI::App app{text(help::kProgram)};
  std::vector<std::unique_ptr<Command>> all;

  Commands() {
    // Set before the commands exist: they take these from the program.
    const auto formatter = std::make_shared<HelpFormatter>();
    app.formatter(formatter);
    formatter->label("Usage", text(help::kUsage));
    formatter->label("OPTIONS", text(help::kOptions));
    formatter->label("SUBCOMMAND", text(help::kCommand));
    formatter->label("SUBCOMMANDS", text(help::kCommand));
    formatter->label("Positionals", text(help::kArguments));
    formatter->label("REQUIRED", text(help::kRequired));
    app.option_defaults()->group(text(help::kOptions));
    app.set_help_flag("-h,--help", text(help::kHelp));
    app.set_version_flag("--version", std::string("dorvanel-cli ") + text(texts::kVersion), text(help::kVersion));
    // Exactly one command must be named, so after a successful parse chosen finds it.
    app.require_subcommand(1);

    // The order here is the order in which names lists the commands.
    all.push_back(std::make_unique<RewriteXmlCommand>(app));
    all.push_back(std::make_unique<FindCommand>(app));
    all.push_back(std::make_unique<DetectCommand>(app));
    all.push_back(std::make_unique<ReportCommand>(app));
    all.push_back(std::make_unique<ResizeCommand>(app));
    all.push_back(std::make_unique<PlanCommand>(app));
    all.push_back(std::make_unique<RestoreCommand>(app));
    all.push_back(std::make_unique<RemoveBackupsCommand>(app));
  }

  Command* chosen() const {
    for (const auto& command : all) {
      // True only for the command named in the arguments; before a parse, none is and the result
      // is null.
      if (command->app->parsed()) return command.get();
    }
    return nullptr;
  }

  std::string names() const {
    std::string list;
    for (const auto& command : all) list += (list.empty() ? "" : ", ") + command->app->get_name();
    return list;
  }
};

CommandLine::CommandLine() : commands_(std::make_unique<Commands>()) {}
// Defined here, where Commands is a complete type, as its unique_ptr needs for deleting it.
CommandLine::~CommandLine() = default;

std::optional<ExitCode> CommandLine::parse(const std::vector<std::string>& args, Console& console) {
  CLI::App& app = commands_->app;
  // The first argument is the program's own name; it is shown in the usage text and skipped by the
  // loop below.
  if (!args.empty()) app.name(args.front());
  // CLI11 reads "--width=" as a missing value and takes the next argument
  // instead, so an empty value after "=" becomes its own, empty argument.
  std::vector<std::string> split;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // What follows "--" is positional, so an argument there that ends in "=" must stay whole.
    if (arg == "--") options_ended = true;
    // True when the first "=" is also the last character: "--dir=" becomes "--dir" and an empty
    // argument, while "--dir=a=" is passed on unchanged.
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
    // Fills the members of the chosen command; help, version and errors all leave this call as
    // exceptions.
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // Help and version derive from ParseError, so they must be caught before it or they would be
    // reported as bad arguments. exit prints the text and returns 0 for them.
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::CallForAllHelp& e) {
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::CallForVersion& e) {
    return static_cast<ExitCode>(app.exit(e, console.out, console.err));
  } catch (const CLI::ParseError& e) {
    console.err << argument_problem(e, commands_->names()) << '\n';
    return ExitCode::bad_input;
  }
  // No value means that nothing has ended the run and the caller should go on to prepare.
  return std::nullopt;
}

// Meaningful only after parse; with no command chosen the answer is no.
bool CommandLine::stops_safely() const {
  const Command* command = commands_->chosen();
  return command != nullptr && command->stops_safely();
}

std::optional<ExitCode> CommandLine::prepare(Console& console) {
  try {
    if (Command* command = commands_->chosen()) command->prepare(console);
  } catch (const BadInput& bad) {
    console.err << bad.message() << '\n';
    return ExitCode::bad_input;
  }
  return std::nullopt;
}

ExitCode CommandLine::run(Console& console, std::stop_token stop) {
  Command* command = commands_->chosen();
  if (command == nullptr) return ExitCode::success;
  try {
    return command->run(console, stop);
  } catch (const BadInput& bad) {
    // A command may still refuse once it is running, as rewrite-xml does for input that is not
    // valid UTF-8, and ends with the same exit code as a refusal in prepare.
    console.err << bad.message() << '\n';
    return ExitCode::bad_input;
  } catch (const EngineError& error) {
    console.err << texts::describe(error.error()) << '\n';
    return ExitCode::failed;
  } catch (const std::exception& error) {
    console.err << error.what() << '\n';
    return ExitCode::failed;
  }
}

ExitCode run_command_line(const std::vector<std::string>& args, Console console, std::stop_token stop) {
  CommandLine command_line;
  // A returned code ends the run even when it stands for success, as after --help.
  if (const auto refused = command_line.parse(args, console)) return *refused;
  if (const auto refused = command_line.prepare(console)) return *refused;
  return command_line.run(console, stop);
}

}  // namespace dorvanel::cli
