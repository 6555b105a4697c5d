#include "inspect/shape_report.hpp"

#include <re2/re2.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"

namespace dorvanel {
namespace {

constexpr std::size_t kDetailedShapes = 5;
constexpr std::size_t kPreviewLength = 200;
constexpr std::size_t kFragmentLines = 3;

// Byte-wise, so that case-insensitive matching folds ASCII letters only and
// a match can never split a UTF-8 sequence (its ends are ASCII).
RE2::Options pattern_options(bool dot_matches_newline) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(false);
  options.set_dot_nl(dot_matches_newline);
  options.set_log_errors(false);
  return options;
}

const RE2& shape_pattern() {
  static const RE2 pattern(R"re(<v:shape[^>]*>.*?</v:shape>)re", pattern_options(true));
  return pattern;
}

const RE2& style_pattern() {
  static const RE2 pattern(R"re(style="([^"]*)")re", pattern_options(false));
  return pattern;
}

const RE2& width_pattern() {
  static const RE2 pattern("width:([^;]+)", pattern_options(false));
  return pattern;
}

const RE2& height_pattern() {
  static const RE2 pattern("height:([^;]+)", pattern_options(false));
  return pattern;
}

const RE2& source_pattern() {
  static const RE2 pattern(R"re(src="([^"]*)")re", pattern_options(false));
  return pattern;
}

// The first capture of `pattern` in `text`, if it matches.
bool first_capture(std::string_view text, const RE2& pattern, std::string& capture) {
  re2::StringPiece groups[2];
  const re2::StringPiece input(text.data(), text.size());
  if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) return false;
  capture.assign(groups[1].data(), groups[1].size());
  return true;
}

std::vector<std::string_view> find_shapes(std::string_view text) {
  std::vector<std::string_view> shapes;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size() && shape_pattern().Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    shapes.emplace_back(match.data(), match.size());
    pos = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  }
  return shapes;
}

std::string preview(std::string_view shape) {
  std::string flat(shape);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string_view trimmed = trim_unicode_space(flat);
  const std::string_view head = first_code_points(trimmed, kPreviewLength);
  if (head.size() < trimmed.size()) return std::string(head) + "...";
  return std::string(trimmed);
}

void report_shape(std::size_t number, std::string_view shape, const Log& log) {
  log("\n  v:shape元素 " + std::to_string(number) + ":");
  std::string style;
  if (first_capture(shape, style_pattern(), style)) {
    log("    样式: " + style);
    std::string value;
    if (first_capture(style, width_pattern(), value)) log("    宽度: " + value);
    if (first_capture(style, height_pattern(), value)) log("    高度: " + value);
  }
  if (ascii_lower(shape).find("v:imagedata") != std::string::npos) {
    log("    包含图片数据");
    std::string source;
    if (first_capture(shape, source_pattern(), source)) log("    图片源: " + source);
  }
  log("    内容预览: " + preview(shape));
}

// The lines from the one before through the second after each of the first
// three lines that mention shapes.
void report_fragments(std::string_view text, const Log& log) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t shown = 0;
  for (std::size_t i = 0; i < lines.size() && shown < kFragmentLines; ++i) {
    if (ascii_lower(lines[i]).find("v:shape") == std::string::npos) continue;
    const std::size_t first = i == 0 ? 0 : i - 1;
    const std::size_t last = std::min(i + 2, lines.size() - 1);
    for (std::size_t j = first; j <= last; ++j) {
      log("    行 " + std::to_string(j + 1) + ": " + std::string(trim_unicode_space(lines[j])));
    }
    ++shown;
  }
}

}  // namespace

bool report_shapes(const std::filesystem::path& document, const Log& log) {
  log("\n=== 详细分析文件（v:shape格式）: " + base_name(document) + " ===");
  try {
    std::string text;
    {
      const ZipReader package(document);
      text = decode_utf8_lossy(package.read(kMainPartName));
    }
    const std::vector<std::string_view> shapes = find_shapes(text);
    log("找到 " + std::to_string(shapes.size()) + " 个v:shape元素");
    for (std::size_t i = 0; i < shapes.size() && i < kDetailedShapes; ++i) report_shape(i + 1, shapes[i], log);
    log("\n  XML片段示例（包含v:shape）:");
    report_fragments(text, log);
    return true;
  } catch (const std::exception& error) {
    log(std::string("分析失败: ") + error.what());
    return false;
  }
}

}  // namespace dorvanel
