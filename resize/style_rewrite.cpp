#include "resize/style_rewrite.hpp"

#include <re2/re2.h>

#include <cmath>
#include <optional>

#include "base/error.hpp"
#include "base/number_format.hpp"
#include "resize/units.hpp"

namespace dorvanel {
namespace {

// Byte-wise matching: the patterns are ASCII, the text is UTF-8, and a match
// can only begin and end at ASCII characters.
RE2::Options pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

const RE2& points_pattern() {
  static const RE2 pattern(R"re((style="[^"]*?width:)([0-9]+\.?[0-9]*)(pt[^"]*?height:)([0-9]+\.?[0-9]*)(pt[^"]*"))re",
                           pattern_options());
  return pattern;
}

const RE2& pixels_pattern() {
  static const RE2 pattern(R"re((style="[^"]*?width:)([0-9]+\.?[0-9]*)(px[^"]*?height:)([0-9]+\.?[0-9]*)(px[^"]*"))re",
                           pattern_options());
  return pattern;
}

const RE2& style_pattern() {
  static const RE2 pattern(R"re(style="([^"]*)")re", pattern_options());
  return pattern;
}

const RE2& width_pattern() {
  static const RE2 pattern(R"re(width:([0-9]+\.?[0-9]*)(pt|px|cm|in|mm))re", pattern_options());
  return pattern;
}

const RE2& height_pattern() {
  static const RE2 pattern(R"re(height:([0-9]+\.?[0-9]*)(pt|px|cm|in|mm))re", pattern_options());
  return pattern;
}

constexpr int kMaxGroups = 6;
using Groups = re2::StringPiece[kMaxGroups];

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Finds the next match of `pattern` in `text` at or after `pos`.
bool find_next(const RE2& pattern, std::string_view text, std::size_t pos, Groups& groups) {
  if (pos > text.size()) return false;
  const re2::StringPiece input(text.data(), text.size());
  return pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 1 + pattern.NumberOfCapturingGroups());
}

// Replaces every non-overlapping match from left to right, continuing after
// each replaced match: `replace` appends the replacement for the groups.
template <typename Replace>
std::string replace_each(const RE2& pattern, std::string_view text, Replace&& replace) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  Groups groups;
  std::size_t pos = 0;
  while (find_next(pattern, text, pos, groups)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    replace(groups, out);
    pos = start + groups[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

double length_of(const re2::StringPiece& number) { return parse_length_number(view(number)); }

// A new length as written into the style. A length that is not a finite
// number (from a number too long for a double in the document) would
// write "inf" or "nan" into it: the document is refused instead.
std::string length_text(double value, int decimals, std::string_view context) {
  if (!std::isfinite(value)) {
    throw EngineError(Error{ErrorKind::length_out_of_range, {}, {}, {}, 0, std::string(context.substr(0, 60))});
  }
  return format_fixed(value, decimals);
}

// Height over width of a shape; a zero width keeps the height at the width.
double ratio(double height, double width) { return width == 0 ? 1.0 : height / width; }

// The target in each unit a style length may carry.
struct Lengths {
  double pt = 0;
  double px = 0;
  double cm = 0;
  double in = 0;
  double mm = 0;

  Lengths(double value, Unit unit)
      : pt(convert_to_pt(value, unit)),
        px(convert_to_px(value, unit)),
        cm(convert_to_cm(value, unit)),
        in(convert_to_inches(value, unit)),
        mm(convert_to_mm(value, unit)) {}

  double in_unit(std::string_view unit) const {
    if (unit == "pt") return pt;
    if (unit == "px") return px;
    if (unit == "cm") return cm;
    if (unit == "in") return in;
    return mm;
  }
};

}  // namespace

StyleRewrite rewrite_vshape_styles(std::string_view text, const ResizeTarget& target, const LiveOptions& options) {
  const Lengths width(target.width, target.unit);
  std::optional<Lengths> height;
  if (target.height) height.emplace(*target.height, target.unit);

  // A height entered while the aspect is kept counts for nothing.
  const auto fixed_height = [&] { return height.has_value() && !options.keep_aspect(); };

  // Pass 1: width and height both in points.
  const auto replace_vshape_pt = [&](const Groups& g, std::string& out) {
    const double new_height = fixed_height() ? height->pt : width.pt * ratio(length_of(g[4]), length_of(g[2]));
    const std::string_view context(g[0].data(), g[0].size());
    out.append(view(g[1])).append(length_text(width.pt, 1, context));
    out.append(view(g[3])).append(length_text(new_height, 1, context)).append(view(g[5]));
  };
  // Each pass's input is released once the next pass has its output, so the
  // part is held at most three times: the input, the previous and the new text.
  std::string current = replace_each(points_pattern(), text, replace_vshape_pt);

  // Pass 2: both in pixels. A target height under one pixel counts as none.
  const auto replace_vshape_px = [&](const Groups& g, std::string& out) {
    const bool fixed = fixed_height() && height->px != 0;
    const double new_height = fixed ? height->px : width.px * ratio(length_of(g[4]), length_of(g[2]));
    const std::string_view context(g[0].data(), g[0].size());
    out.append(view(g[1])).append(length_text(width.px, 0, context));
    out.append(view(g[3])).append(length_text(new_height, 0, context)).append(view(g[5]));
  };
  current = replace_each(pixels_pattern(), current, replace_vshape_px);

  // Pass 3: every style attribute, any order and mix of units. The proportion
  // of a height is taken against the first width of the attribute as passes
  // 1 and 2 left it.
  std::size_t tally = 0;
  std::size_t original_pos = 0;
  Groups original;
  const auto replace_all_sizes = [&](const Groups& g, std::string& out) {
    const std::string_view style = view(g[1]);

    std::optional<double> first_width;
    Groups w;
    if (find_next(width_pattern(), style, 0, w)) first_width = length_of(w[1]);

    const auto replace_width = [&](const Groups& m, std::string& s) {
      s.append("width:").append(length_text(width.in_unit(view(m[2])), 1, style)).append(view(m[2]));
    };
    const auto replace_height = [&](const Groups& m, std::string& s) {
      const std::string_view unit = view(m[2]);
      double value = 0;
      if (fixed_height()) {
        value = height->in_unit(unit);
      } else {
        const double r = first_width ? ratio(length_of(m[1]), *first_width) : 1.0;
        value = width.in_unit(unit) * r;
      }
      s.append("height:").append(length_text(value, 1, style)).append(unit);
    };
    const std::string new_style =
        replace_each(height_pattern(), replace_each(width_pattern(), style, replace_width), replace_height);
    out.append("style=\"").append(new_style).append("\"");

    // The passes never add or remove a quote or the text style=", so this
    // attribute is the same-numbered one of the original text.
    if (find_next(style_pattern(), text, original_pos, original)) {
      original_pos = static_cast<std::size_t>(original[0].data() - text.data()) + original[0].size();
      if (view(original[1]) != new_style) ++tally;
    }
  };
  std::string result = replace_each(style_pattern(), current, replace_all_sizes);
  return {std::move(result), tally};
}

}  // namespace dorvanel
