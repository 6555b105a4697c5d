#include "resize/style_rewrite.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/number_format.hpp"
#include "inspect/markup.hpp"
#include "resize/style_patterns.hpp"
#include "resize/units.hpp"

namespace dorvanel {
namespace {

// Replaces every non-overlapping match from left to right, continuing after
// each replaced match: `find` finds the next match, `replace` appends the
// replacement for its groups.
template <typename Find, typename Replace>
std::string replace_each(std::string_view text, Find&& find, Replace&& replace) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  StyleMatch match;
  std::size_t pos = 0;
  while (find(text, pos, match)) {
    const auto start = static_cast<std::size_t>(match[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    replace(match, out);
    pos = start + match[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::string_view kStyleStart = "style=\"";

const auto find_points = [](std::string_view text, std::size_t from, StyleMatch& match) {
  return find_size_pair(text, from, "pt", match);
};
const auto find_pixels = [](std::string_view text, std::size_t from, StyleMatch& match) {
  return find_size_pair(text, from, "px", match);
};
const auto find_width = [](std::string_view text, std::size_t from, StyleMatch& match) {
  return find_length(text, from, "width:", match);
};
const auto find_height = [](std::string_view text, std::size_t from, StyleMatch& match) {
  return find_length(text, from, "height:", match);
};

double length_of(std::string_view number) { return parse_length_number(number); }

// A new length as written into the style. A length that is not a finite
// number (from a number too long for a double in the document) would
// write "inf" or "nan" into it: the document is refused instead.
std::string length_text(double value, int decimals, std::string_view context) {
  if (!std::isfinite(value)) {
    throw EngineError(Error{.kind = ErrorKind::length_out_of_range, .detail = std::string(context.substr(0, 60))});
  }
  return format_fixed(value, decimals);
}

// A length as the last pass leaves it: one decimal, or, where one decimal
// would put it more than 1% off (a small height in inches: 0.2274in as
// 0.2in squashes the picture by 12%), the fewest more that keep it within.
std::string final_length_text(double value, std::string_view context) {
  constexpr int kMostDecimals = 6;
  for (int decimals = 1; decimals < kMostDecimals; ++decimals) {
    std::string text = length_text(value, decimals, context);
    if (std::fabs(parse_length_number(text) - value) <= 0.01 * value) return text;
  }
  return length_text(value, kMostDecimals, context);
}

// The texts of the lengths one part's rewrite writes, each formatted once:
// every shape gets the same width, and most share their heights.
class LengthTexts {
 public:
  const std::string& fixed(double value, int decimals, std::string_view context) {
    return remembered(value, decimals, [&] { return length_text(value, decimals, context); });
  }
  const std::string& final(double value, std::string_view context) {
    return remembered(value, kFinal, [&] { return final_length_text(value, context); });
  }

 private:
  static constexpr int kFinal = -1;

  template <typename Format>
  const std::string& remembered(double value, int decimals, Format&& format) {
    const Key key{std::bit_cast<std::uint64_t>(value), decimals};
    if (const auto found = texts_.find(key); found != texts_.end()) return found->second;
    // A part with many different lengths must not grow this without bound.
    if (texts_.size() >= kMostKept) texts_.clear();
    return texts_.emplace(key, format()).first->second;
  }

  static constexpr std::size_t kMostKept = 4096;
  using Key = std::pair<std::uint64_t, int>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>()(key.first) ^ static_cast<std::size_t>(key.second + 2);
    }
  };
  std::unordered_map<Key, std::string, KeyHash> texts_;
};

// Height over width of a shape; a zero width keeps the height at the width.
double ratio(double height, double width) { return width == 0 ? 1.0 : height / width; }

// Points per unit of a style length, to compare lengths in different units.
double points_per(std::string_view unit) {
  if (unit == "px") return 0.75;
  if (unit == "in") return 72;
  if (unit == "cm") return 72 / 2.54;
  if (unit == "mm") return 72 / 25.4;
  return 1;
}

// A style length: its number and unit as written.
struct StyleLength {
  double number = 0;
  std::string_view unit;
};

// Height over width as lengths; in one unit, the bare numbers' ratio.
double ratio(const StyleLength& height, const StyleLength& width) {
  if (height.unit == width.unit) return ratio(height.number, width.number);
  return ratio(height.number * points_per(height.unit), width.number * points_per(width.unit));
}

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

StyleRewrite rewrite_vshape_styles(std::string_view text, const ResizeTarget& target, const ResizeOptions& options) {
  StyleRewrite rewrite = vshape_style_edits(text, target, options);
  rewrite.text = apply_edits(text, rewrite.edits);
  return rewrite;
}

StyleRewrite vshape_style_edits(std::string_view text, const ResizeTarget& target, const ResizeOptions& options,
                                const std::function<void(const Tag&)>& each_tag) {
  const Lengths width(target.width, target.unit);
  std::optional<Lengths> height;
  if (target.height) height.emplace(*target.height, target.unit);

  // A height entered while the aspect is kept counts for nothing.
  const auto fixed_height = [&] { return height.has_value() && !options.keep_aspect; };
  LengthTexts texts;

  // Pass 1: width and height both in points.
  const auto replace_vshape_pt = [&](const StyleMatch& g, std::string& out) {
    const double new_height = fixed_height() ? height->pt : width.pt * ratio(length_of(g[4]), length_of(g[2]));
    const std::string_view context = g[0];
    out.append(g[1]).append(texts.fixed(width.pt, 1, context));
    out.append(g[3]).append(texts.fixed(new_height, 1, context)).append(g[5]);
  };

  // Pass 2: both in pixels. A target height under one pixel counts as none.
  const auto replace_vshape_px = [&](const StyleMatch& g, std::string& out) {
    const bool fixed = fixed_height() && height->px != 0;
    const double new_height = fixed ? height->px : width.px * ratio(length_of(g[4]), length_of(g[2]));
    const std::string_view context = g[0];
    out.append(g[1]).append(texts.fixed(width.px, 0, context));
    out.append(g[3]).append(texts.fixed(new_height, 0, context)).append(g[5]);
  };

  // Pass 3: every style attribute, any order and mix of units. The
  // proportion of a height is taken against the first width of the
  // attribute as passes 1 and 2 left it, comparing lengths across units.
  const auto replace_all_sizes = [&](const StyleMatch& g, std::string& out) {
    const std::string_view style = g[1];

    std::optional<StyleLength> first_width;
    StyleMatch w;
    if (find_width(style, 0, w)) first_width = StyleLength{length_of(w[1]), w[2]};

    const auto replace_width = [&](const StyleMatch& m, std::string& s) {
      s.append("width:").append(texts.final(width.in_unit(m[2]), style)).append(m[2]);
    };
    const auto replace_height = [&](const StyleMatch& m, std::string& s) {
      const std::string_view unit = m[2];
      double value = 0;
      if (fixed_height()) {
        value = height->in_unit(unit);
      } else {
        const double r = first_width ? ratio(StyleLength{length_of(m[1]), unit}, *first_width) : 1.0;
        value = width.in_unit(unit) * r;
      }
      s.append("height:").append(texts.final(value, style)).append(unit);
    };
    out.append("style=\"")
        .append(replace_each(replace_each(style, find_width, replace_width), find_height, replace_height))
        .append("\"");
  };

  // Each tag is rewritten on its own, so no pass reaches into text,
  // comments or another tag.
  std::size_t tally = 0;
  std::vector<TextEdit> edits;
  // The attributes rewritten so far, by their text in the part.
  constexpr std::size_t kMostAttributesKept = 4096;
  std::unordered_map<std::string_view, std::string> rewritten;
  const auto rewrite = [&](std::string_view text) {
    return replace_each(
        replace_each(replace_each(text, find_points, replace_vshape_pt), find_pixels, replace_vshape_px), find_style,
        replace_all_sizes);
  };
  const auto rewrite_tag = [&](std::string_view tag, std::size_t begin) {
    const std::size_t style = tag.find(kStyleStart);
    if (style == std::string_view::npos) return;
    if (tag.find(kStyleStart, style + 1) == std::string_view::npos) {
      // One style attribute, the usual tag: every match of every pass lies
      // between its first and its closing quote, so the passes only need
      // to see the attribute. One that names no width or height has no
      // match at all.
      const std::size_t close = tag.find('"', style + kStyleStart.size());
      if (close == std::string_view::npos) return;
      const std::string_view attribute = tag.substr(style, close + 1 - style);
      if (attribute.find("width:") == std::string_view::npos && attribute.find("height:") == std::string_view::npos)
        return;
      // The same attribute comes out the same: pictures of one size, and
      // shapes repeated, share theirs.
      auto found = rewritten.find(attribute);
      if (found == rewritten.end()) {
        if (rewritten.size() >= kMostAttributesKept) rewritten.clear();
        found = rewritten.emplace(attribute, rewrite(attribute)).first;
      }
      const std::string& new_attribute = found->second;
      if (new_attribute == attribute) return;
      ++tally;
      std::string new_tag;
      new_tag.reserve(tag.size() - attribute.size() + new_attribute.size());
      new_tag.append(tag.substr(0, style)).append(new_attribute).append(tag.substr(close + 1));
      edits.push_back(TextEdit{TextSpan{begin, tag.size()}, std::move(new_tag)});
      return;
    }
    const std::string new_tag = rewrite(tag);
    // The passes never add or remove a quote or the text style=", so the
    // k-th attribute after is the k-th before.
    StyleMatch before;
    StyleMatch after;
    std::size_t before_pos = 0;
    std::size_t after_pos = 0;
    std::size_t changed = 0;
    while (find_style(tag, before_pos, before) && find_style(new_tag, after_pos, after)) {
      if (before[1] != after[1]) ++changed;
      before_pos = static_cast<std::size_t>(before[0].data() - tag.data()) + before[0].size();
      after_pos = static_cast<std::size_t>(after[0].data() - new_tag.data()) + after[0].size();
    }
    // A style="..." that begins inside another attribute's value (style="a
    // style="width:1pt...) is rewritten but is no attribute of its own: the
    // tag still counts once, so that a changed tag is never reported as
    // unchanged.
    if (changed == 0 && new_tag != tag) changed = 1;
    tally += changed;
    if (new_tag != tag) edits.push_back(TextEdit{TextSpan{begin, tag.size()}, new_tag});
  };
  scan_tags(text, [&](const Tag& tag) {
    if (each_tag) each_tag(tag);
    if (tag.kind == TagKind::end) return;
    rewrite_tag(text.substr(tag.begin, tag.end - tag.begin), tag.begin);
  });
  return {std::string(), tally, std::move(edits)};
}

}  // namespace dorvanel
