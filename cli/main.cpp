// dorvanel-cli: the engine without the window, for scripts, servers and
// tests. Log commands print the same entries the window's log shows.

#include <CLI/CLI.hpp>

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
      {"cm", "cm"}, {"厘米", "厘米"}, {"英寸", "英寸"}, {"毫米", "毫米"}, {"磅", "磅"},
      {"in", "英寸"}, {"mm", "毫米"}, {"pt", "磅"},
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
  } catch (const BadInput& bad) {
    std::cerr << bad.message << '\n';
    return kBadInput;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
