// dorvanel-cli: the engine without the window, for scripts, servers and
// tests. Log commands print the same entries the window's log shows.

#include <CLI/CLI.hpp>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/live_options.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "inspect/file_search.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/batch_run.hpp"
#include "resize/resize_target.hpp"
#include "resize/size_input.hpp"
#include "resize/style_rewrite.hpp"

namespace {

using namespace dorvanel;

constexpr int kBadInput = 2;

// Thrown for input the commands refuse; main prints it and exits with 2.
struct BadInput {
  std::string message;
};

std::string unit_value(const std::string& option) {
  static const std::map<std::string, std::string> units = {
      {"cm", "cm"}, {"厘米", "厘米"}, {"英寸", "英寸"}, {"毫米", "毫米"},
      {"磅", "磅"}, {"in", "英寸"},   {"mm", "毫米"},   {"pt", "磅"},
  };
  const auto found = units.find(option);
  if (found == units.end()) throw BadInput{"未知的单位: " + option + "（可用: cm, 厘米, 英寸, 毫米, 磅, in, mm, pt）"};
  return found->second;
}

// The size options every resizing command takes.
struct SizeOptions {
  std::string width;
  std::string height;
  std::string unit = "cm";
  bool keep_aspect = false;

  void add_to(CLI::App& command) {
    command.add_option("--width", width, "target width")->required();
    command.add_option("--height", height, "target height (default: keep each picture's proportions)");
    command.add_option("--unit", unit, "cm, 厘米, 英寸 (in), 毫米 (mm) or 磅 (pt); default cm");
    command.add_flag("--keep-aspect", keep_aspect, "ignore the height and keep each picture's proportions");
  }

  ResizeTarget target() const {
    const auto entered = read_entered_size(width, height);
    if (const auto* warning = std::get_if<std::string>(&entered)) throw BadInput{*warning};
    const auto& size = std::get<EnteredSize>(entered);
    return ResizeTarget{size.width, size.height, unit_value(unit)};
  }
};

// The search options every command over a folder takes.
struct SearchOptions {
  std::string dir;
  std::string types = "*.docx";
  bool no_subdirs = false;

  void add_to(CLI::App& command) {
    command.add_option("--dir", dir, "folder to search (default: the current directory)");
    command.add_option("--types", types, "comma-separated file patterns (default: *.docx)");
    command.add_flag("--no-subdirs", no_subdirs, "search the folder only, not its subfolders");
  }

  std::vector<std::filesystem::path> documents() const {
    auto found = find_files(SearchSettings{dir, types, !no_subdirs});
    if (found.empty()) throw BadInput{"在指定目录下未找到匹配的文件"};
    return found;
  }
};

// Prints each message as the window's log shows it.
void print_entry(const std::string& message) {
  std::cout << format_log_entry(message, std::time(nullptr));
  std::cout.flush();
}

int find_command(const SearchOptions& search) {
  for (const auto& path : search.documents()) std::cout << path_to_utf8(path) << '\n';
  return 0;
}

int detect_command(const SearchOptions& search, bool no_debug) {
  const auto documents = search.documents();
  LiveOptions options;
  options.show_debug = !no_debug;
  detect_images_in(documents, options, print_entry);
  return 0;
}

int report_command(const std::string& file) { return report_shapes(utf8_to_path(file), print_entry) ? 0 : 1; }

// The batch's events as printed lines. On a terminal, standard error also
// shows a live progress line, cleared whenever a log entry is printed.
class PrintedBatch : public BatchEvents {
 public:
#ifdef _WIN32
  PrintedBatch() : live_(_isatty(_fileno(stderr)) != 0) {}
#else
  PrintedBatch() : live_(::isatty(STDERR_FILENO) == 1) {}
#endif

  void log(const std::string& message) override {
    clear_progress();
    print_entry(message);
    draw_progress();
  }
  void progress(double) override {}
  void status(const std::string& text) override {
    progress_line_ = text;
    clear_progress();
    draw_progress();
  }
  void running(bool active) override {
    if (!active) {
      clear_progress();
      progress_line_.clear();
    }
  }
  void completed(const std::string&) override {}

 private:
  void clear_progress() {
    if (live_ && !progress_line_.empty()) std::cerr << "\r\x1b[K" << std::flush;
  }
  void draw_progress() {
    if (live_ && !progress_line_.empty()) std::cerr << progress_line_ << std::flush;
  }

  bool live_;
  std::string progress_line_;
};

RunFlags* interrupted_run = nullptr;

// Ctrl-C abandons the document in progress at a safe point, so no partial
// file or temporary package is left behind.
extern "C" void abandon_run(int) {
  if (interrupted_run != nullptr) interrupted_run->abandon = true;
}

int resize_command(const SearchOptions& search, const SizeOptions& size, bool no_force, bool no_debug) {
  const ResizeTarget target = size.target();
  const auto documents = search.documents();
  LiveOptions options;
  options.img_keep_aspect = size.keep_aspect;
  options.always_adjust = !no_force;
  options.show_debug = !no_debug;

  RunFlags flags;
  flags.processing = true;
  interrupted_run = &flags;
  std::signal(SIGINT, abandon_run);
  std::signal(SIGTERM, abandon_run);
  PrintedBatch events;
  const BatchTotals totals = process_files(documents, target, flags, options, events);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  interrupted_run = nullptr;
  if (flags.abandon) {
    std::cerr << "已中断\n";
    return 130;
  }
  return totals.failed > 0 ? 1 : 0;
}

int rewrite_xml(const SizeOptions& size) {
  const ResizeTarget target = size.target();
  LiveOptions options;
  options.img_keep_aspect = size.keep_aspect;

  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (!is_valid_utf8(input)) throw BadInput{"标准输入不是有效的 UTF-8 文本"};
  const StyleRewrite result = rewrite_vshape_styles(input, target, options);
  std::cout.write(result.text.data(), static_cast<std::streamsize>(result.text.size()));
  std::cout.flush();
  std::cerr << "tally " << result.tally << '\n';
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app{"Dorvanel: resizes the VML pictures of Word documents"};
  app.require_subcommand(1);

  SizeOptions rewrite_size;
  CLI::App* rewrite = app.add_subcommand("rewrite-xml", "rewrite a main part: text on stdin, result on stdout");
  rewrite_size.add_to(*rewrite);

  SearchOptions find_search;
  CLI::App* find = app.add_subcommand("find", "list the documents a run would take, one path per line");
  find_search.add_to(*find);

  SearchOptions detect_search;
  bool detect_no_debug = false;
  CLI::App* detect = app.add_subcommand("detect", "count the pictures of the first three documents");
  detect_search.add_to(*detect);
  detect->add_flag("--no-debug", detect_no_debug, "leave out the detail lines");

  std::string report_file;
  CLI::App* report = app.add_subcommand("report", "report the VML shapes of one document");
  report->add_option("FILE", report_file, "the document")->required();

  SearchOptions resize_search;
  SizeOptions resize_size;
  bool resize_no_force = false;
  bool resize_no_debug = false;
  CLI::App* resize = app.add_subcommand("resize", "resize the pictures of every matching document");
  resize_search.add_to(*resize);
  resize_size.add_to(*resize);
  resize->add_flag("--no-force", resize_no_force, "leave documents whose sizes need no change untouched");
  resize->add_flag("--no-debug", resize_no_debug, "leave out the detail lines");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kBadInput;
  }

  try {
    if (rewrite->parsed()) return rewrite_xml(rewrite_size);
    if (find->parsed()) return find_command(find_search);
    if (detect->parsed()) return detect_command(detect_search, detect_no_debug);
    if (report->parsed()) return report_command(report_file);
    if (resize->parsed()) return resize_command(resize_search, resize_size, resize_no_force, resize_no_debug);
  } catch (const BadInput& bad) {
    std::cerr << bad.message << '\n';
    return kBadInput;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
