/*
 * Turns the VML shapes in a document's main part into a report, using text patterns instead of an
 * XML parser. report_shapes reads and decodes the part, then scans the same text twice:
 * find_shapes cuts out whole shape elements, the first few of which detail_of examines, while
 * fragments_of works line by line and doesn't depend on those matches. When all pictures are
 * wanted, they are collected while the package is still open. A std::exception on the way becomes
 * the report's failure instead of reaching the caller.
 */
#include "inspect/shape_report.hpp"

#include <re2/re2.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"
#include "inspect/package_parts.hpp"
#include "inspect/pictures.hpp"

namespace dorvanel {
namespace {

// Limits the details only: with 8 shapes the report counts 8 and describes 5.
constexpr std::size_t kDetailedShapes = 5;
constexpr std::size_t kPreviewLength = 200;
// Counts the lines that mention shapes, not the lines listed: three mentions with up to four lines
// each give at most 12 fragments.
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
  // The lazy .*? ends a match at the nearest closing tag, so two shapes in a row stay two matches.
  // The dot must match newlines here, as a shape may span several lines.
  static const RE2 pattern(R"re(<v:shape[^>]*>.*?</v:shape>)re", pattern_options(true));
  return pattern;
}

const RE2& style_pattern() {
  static const RE2 pattern(R"re(style="([^"]*)")re", pattern_options(false));
  return pattern;
}

const RE2& width_pattern() {
  // From "width:120pt;height:80pt" this captures "120pt". Spaces after the colon stay in the
  // value.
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
  // Group 0 is the whole match and group 1 the capture, hence two. Without a match, `capture`
  // keeps its former content.
  re2::StringPiece groups[2];
  const re2::StringPiece input(text.data(), text.size());
  if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) return false;
  capture.assign(groups[1].data(), groups[1].size());
  return true;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> find_shapes(std::string_view text) {
  std::vector<std::string_view> shapes;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size() && shape_pattern().Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    shapes.emplace_back(match.data(), match.size());
    // Resumes right after the match, so shapes never overlap. A match always holds at least its
    // tags, so the position advances and the loop ends.
    pos = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  }
  return shapes;
}

ShapeDetail detail_of(std::string_view shape) {
  ShapeDetail detail;
  std::string style;
  if (first_capture(shape, style_pattern(), style)) {
    std::string value;
    if (first_capture(style, width_pattern(), value)) detail.width = value;
    if (first_capture(style, height_pattern(), value)) detail.height = value;
    // Moved only now, since both lengths are searched for in `style`.
    detail.style = std::move(style);
  }
  if (ascii_lower(shape).find("v:imagedata") != std::string::npos) {
    detail.has_image_data = true;
    std::string source;
    if (first_capture(shape, source_pattern(), source)) detail.source = std::move(source);
  }
  std::string flat(shape);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string_view trimmed = trim_unicode_space(flat);
  const std::string_view head = first_code_points(trimmed, kPreviewLength);
  detail.preview = head;
  // Compared after trimming, so white space dropped at the ends does not count as a cut.
  detail.preview_cut = head.size() < trimmed.size();
  return detail;
}

// The lines from the one before through the second after each of the first
// three lines that mention shapes.
std::vector<FragmentLine> fragments_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // The last line has no newline, and npos as the length takes the rest. Empty text still gives
    // one empty line, so lines.size() - 1 below cannot wrap.
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<FragmentLine> fragments;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < lines.size() && shown < kFragmentLines; ++i) {
    if (ascii_lower(lines[i]).find("v:shape") == std::string::npos) continue;
    // A mention at index 4 of 10 lines lists indexes 3 to 6, numbered 4 to 7. Mentions close
    // together list their shared lines again.
    const std::size_t first = i == 0 ? 0 : i - 1;
    const std::size_t last = std::min(i + 2, lines.size() - 1);
    for (std::size_t j = first; j <= last; ++j) fragments.push_back({j + 1, std::string(trim_unicode_space(lines[j]))});
    ++shown;
  }
  return fragments;
}

}  // namespace

ShapeReport report_shapes(const std::filesystem::path& document, bool all_pictures,
                          const std::filesystem::path& folder) {
  ShapeReport report;
  try {
    // Lives outside the block because the shapes are views into it, while the package is let go at
    // the block's end.
    std::string text;
    {
      const ZipReader package(open_below(folder, document), document);
      if (!all_pictures) {
        text = decode_utf8_lossy(package.read(kMainPartName));
      } else {
        const DocumentParts parts = document_parts(package);
        text = decode_utf8_lossy(package.read(parts.main));
        // Set before the search, so an empty list means no pictures were found, and no list means
        // none were looked for.
        report.pictures.emplace();
        std::vector<std::string> names = {parts.main};
        for (const RelatedPart& other : parts.others) {
          if (other.role != PartRole::comments) names.push_back(other.name);
        }
        for (const std::string& name : names) {
          if (!package.find_last(name)) continue;
          const std::string part = name == parts.main ? text : package.read(name);
          for (const Picture& picture : find_pictures(part).pictures) {
            report.pictures->push_back(
                PictureDetail{name, picture.kind, picture.size.cx, picture.size.cy, picture.quarter_turned});
          }
        }
      }
    }
    const std::vector<std::string_view> shapes = find_shapes(text);
    report.shape_count = shapes.size();
    for (std::size_t i = 0; i < shapes.size() && i < kDetailedShapes; ++i)
      report.details.push_back(detail_of(shapes[i]));
    report.fragments = fragments_of(text);
  } catch (const std::exception& error) {
    // Drops what was gathered before the failure, such as pictures of earlier parts, so that the
    // failure stands alone.
    report = ShapeReport{};
    report.failure = error_from(error, document);
  }
  return report;
}

}  // namespace dorvanel
