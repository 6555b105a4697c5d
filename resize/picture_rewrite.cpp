#include "resize/picture_rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "inspect/pictures.hpp"
#include "resize/style_rewrite.hpp"

namespace dorvanel {
namespace {

double emu_per(Unit unit) {
  switch (unit) {
    case Unit::inch: return 914400;
    case Unit::millimetre: return 36000;
    case Unit::point: return 12700;
    case Unit::centimetre: break;
  }
  return 360000;
}

struct Edit {
  TextSpan span;
  std::string text;
};

// A DrawingML length: a whole number of EMU, refused when no int64 holds it
// (a picture of an absurd shape given a sensible width).
std::int64_t emu(double value, std::string_view part, const TextSpan& where) {
  constexpr double kLargest = 9.2e18;
  if (!std::isfinite(value) || value > kLargest) {
    throw EngineError(Error{ErrorKind::length_out_of_range, {}, {}, {}, 0, std::string(part.substr(where.begin, 60))});
  }
  return std::llround(value);
}

}  // namespace

PictureRewrite rewrite_pictures(std::string_view part, const ResizeTarget& target, const LiveOptions& options) {
  const PartPictures pictures = find_pictures(part);
  const double width = target.width * emu_per(target.unit);
  std::vector<Edit> edits;
  PictureRewrite result;

  for (const Picture& picture : pictures.pictures) {
    if (picture.kind == PictureKind::vml) {
      const std::string_view tag = part.substr(picture.element.begin, picture.element.size);
      StyleRewrite rewritten = rewrite_vshape_styles(tag, target, options);
      if (rewritten.text == tag) continue;
      result.vml += rewritten.tally;
      edits.push_back(Edit{picture.element, std::move(rewritten.text)});
      continue;
    }
    const bool fixed_height = target.height.has_value() && !options.keep_aspect();
    const double height = fixed_height ? *target.height * emu_per(target.unit) : 0;
    // What is shown as the width: the height of a picture turned by a quarter.
    const double shown = static_cast<double>(picture.quarter_turned ? picture.size.cy : picture.size.cx);
    const double other = static_cast<double>(picture.quarter_turned ? picture.size.cx : picture.size.cy);
    const double new_shown = width;
    const double new_other = fixed_height ? height : width * (shown == 0 ? 1.0 : other / shown);
    const std::int64_t cx = emu(picture.quarter_turned ? new_other : new_shown, part, picture.extent_cx);
    const std::int64_t cy = emu(picture.quarter_turned ? new_shown : new_other, part, picture.extent_cx);

    bool changed = false;
    const auto set = [&](const std::optional<TextSpan>& span, std::int64_t value) {
      if (!span) return;
      std::string text = std::to_string(value);
      if (part.substr(span->begin, span->size) == text) return;
      changed = true;
      edits.push_back(Edit{*span, std::move(text)});
    };
    set(std::optional<TextSpan>(picture.extent_cx), cx);
    set(std::optional<TextSpan>(picture.extent_cy), cy);
    set(picture.shape_cx, cx);
    set(picture.shape_cy, cy);
    if (changed) ++result.drawingml;
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.begin < b.span.begin; });
  result.text.reserve(part.size() + edits.size() * 8);
  std::size_t done = 0;
  for (const Edit& edit : edits) {
    result.text.append(part.substr(done, edit.span.begin - done)).append(edit.text);
    done = edit.span.begin + edit.span.size;
  }
  result.text.append(part.substr(done));
  return result;
}

std::size_t count_drawing_pictures(std::string_view part) { return find_pictures(part).count(PictureKind::drawingml); }

}  // namespace dorvanel
