#include "resize/picture_rewrite.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/number_format.hpp"
#include "inspect/pictures.hpp"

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

// A VML length is written within this share of its value.
constexpr double kVmlPrecision = 0.001;

struct Edit {
  TextSpan span;
  std::string text;
};

// What a picture is given, in EMU: the width it shows, and the other side,
// or none to keep its proportions.
struct Goal {
  double shown = 0;
  std::optional<double> other;
};

// The box a picture ends with, in EMU, before any rotation.
struct Box {
  double cx = 0;
  double cy = 0;
};

class Rewriter {
 public:
  Rewriter(std::string_view part, PictureRewrite& result) : part_(part), result_(result) {}

  Box drawing(const Picture& picture, const Goal& goal) {
    const bool turned = picture.quarter_turned;
    const std::int64_t shown = turned ? picture.size.cy : picture.size.cx;
    const std::int64_t other = turned ? picture.size.cx : picture.size.cy;
    const std::int64_t new_shown = emu(goal.shown, picture.extent_cx);
    std::int64_t new_other = other;
    if (goal.other) {
      new_other = emu(*goal.other, picture.extent_cx);
    } else if (shown == 0) {
      new_other = new_shown;
    } else if (new_shown != shown) {
      // Rounded once, from the exact width.
      const long double scaled = static_cast<long double>(goal.shown) * other / shown;
      new_other = emu(static_cast<double>(scaled), picture.extent_cx);
    }
    const std::int64_t cx = turned ? new_other : new_shown;
    const std::int64_t cy = turned ? new_shown : new_other;
    changed_ = false;
    set(picture.extent_cx, cx);
    set(picture.extent_cy, cy);
    if (picture.shape_cx) set(*picture.shape_cx, cx);
    if (picture.shape_cy) set(*picture.shape_cy, cy);
    if (changed_) ++result_.drawingml;
    return Box{static_cast<double>(cx), static_cast<double>(cy)};
  }

  Box vml(const Picture& picture, const Goal& goal) {
    const bool turned = picture.quarter_turned;
    const std::vector<VmlLength>& shown = turned ? picture.heights : picture.widths;
    const std::vector<VmlLength>& other = turned ? picture.widths : picture.heights;
    const double shown_emu = in_emu(shown.back());
    const double other_emu = in_emu(other.back());
    changed_ = false;
    double new_shown = 0;
    for (const VmlLength& length : shown) new_shown = set(length, goal.shown);
    double new_other = other_emu;
    if (goal.other) {
      for (const VmlLength& length : other) new_other = set(length, *goal.other);
    } else if (changed_) {
      // Within the precision of the exact height, and of the height the
      // picture's proportions give the width as written: a rounded width
      // and a rounded height never add up to other proportions.
      const bool flat = shown_emu == 0;
      const double exact = flat ? goal.shown : goal.shown * other_emu / shown_emu;
      const double written = flat ? new_shown : new_shown * other_emu / shown_emu;
      for (const VmlLength& length : other) new_other = set(length, exact, written);
    }
    if (changed_) ++result_.vml;
    return turned ? Box{new_other, new_shown} : Box{new_shown, new_other};
  }

  std::string apply() {
    std::sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.span.begin < b.span.begin; });
    std::string text;
    text.reserve(part_.size() + edits_.size() * 8);
    std::size_t done = 0;
    for (const Edit& edit : edits_) {
      if (edit.span.begin < done) continue;  // never twice over the same bytes
      text.append(part_.substr(done, edit.span.begin - done)).append(edit.text);
      done = edit.span.begin + edit.span.size;
    }
    text.append(part_.substr(done));
    return text;
  }

 private:
  static double in_emu(const VmlLength& length) { return length.value * emu_per(length.unit); }

  [[noreturn]] void out_of_range(const TextSpan& where) const {
    throw EngineError(Error{ErrorKind::length_out_of_range, {}, {}, {}, 0, std::string(part_.substr(where.begin, 60))});
  }

  // A DrawingML length: a whole number of EMU, refused when no int64 holds
  // it (a picture of an absurd shape given a sensible width).
  std::int64_t emu(double value, const TextSpan& where) const {
    constexpr double kLargest = 9.2e18;
    if (!std::isfinite(value) || value < 0 || value > kLargest) out_of_range(where);
    return std::llround(value);
  }

  void set(const TextSpan& span, std::int64_t value) {
    std::string text = std::to_string(value);
    if (part_.substr(span.begin, span.size) == text) return;
    changed_ = true;
    edits_.push_back(Edit{span, std::move(text)});
  }

  // Gives a VML length `value` EMU in its own unit, or keeps what is
  // written when that is within the precision of it already; with `also`,
  // within the precision of that too. Returns the length it ends with.
  double set(const VmlLength& length, double value, std::optional<double> also = std::nullopt) {
    constexpr double kLargest = 9.2e18;
    if (!std::isfinite(value) || value < 0 || value > kLargest) out_of_range(length.number);
    const double per = emu_per(length.unit);
    const double wanted = value / per;
    const double second = also ? *also / per : wanted;
    const auto near = [&](double number, double slack) {
      return std::fabs(number - wanted) <= kVmlPrecision * wanted * slack &&
             std::fabs(number - second) <= kVmlPrecision * second * slack;
    };
    // Slightly more than the precision: what was written within it must
    // stay, also when read back through a proportion that rounds.
    if (near(length.value, 1 + 1e-9)) return in_emu(length);
    std::string text = fewest_decimals(wanted, [&](double number) { return near(number, 1); });
    if (text.empty()) text = format_fixed((wanted + second) / 2, kMostDecimals);
    const double written = read(text);
    if (part_.substr(length.number.begin, length.number.size) != text) {
      changed_ = true;
      edits_.push_back(Edit{length.number, std::move(text)});
    }
    return written * per;
  }

  static double read(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return value;
  }

  static constexpr int kMostDecimals = 12;

  // The value with as few decimals as `near` allows; empty when no number
  // of them up to the most does.
  template <typename Near>
  static std::string fewest_decimals(double value, const Near& near) {
    for (int decimals = 0; decimals <= kMostDecimals; ++decimals) {
      std::string text = format_fixed(value, decimals);
      if (near(read(text))) return text;
    }
    return {};
  }

  std::string_view part_;
  PictureRewrite& result_;
  std::vector<Edit> edits_;
  bool changed_ = false;
};

}  // namespace

PictureRewrite rewrite_pictures(std::string_view part, const ResizeTarget& target, const LiveOptions& options) {
  const PartPictures found = find_pictures(part);
  const double width = target.width * emu_per(target.unit);
  const bool fixed_height = target.height.has_value() && !options.keep_aspect();
  const std::optional<double> height =
      fixed_height ? std::optional<double>(*target.height * emu_per(target.unit)) : std::nullopt;

  // Both halves of an alternate content show the same: each picture of a
  // fallback takes the size of the choice's picture in its place, when the
  // two halves hold as many.
  std::map<std::size_t, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> halves;
  for (std::size_t i = 0; i < found.pictures.size(); ++i) {
    if (const auto& alternative = found.pictures[i].alternative) {
      auto& [choices, fallbacks] = halves[alternative->content];
      (alternative->fallback ? fallbacks : choices).push_back(i);
    }
  }
  std::vector<std::optional<std::size_t>> paired_with(found.pictures.size());
  for (const auto& [content, half] : halves) {
    const auto& [choices, fallbacks] = half;
    if (choices.size() != fallbacks.size()) continue;
    for (std::size_t k = 0; k < choices.size(); ++k) paired_with[fallbacks[k]] = choices[k];
  }

  PictureRewrite result;
  Rewriter rewriter(part, result);
  std::vector<Box> ends(found.pictures.size());
  const auto resize = [&](std::size_t i, const Goal& goal) {
    const Picture& picture = found.pictures[i];
    ends[i] = picture.kind == PictureKind::drawingml ? rewriter.drawing(picture, goal) : rewriter.vml(picture, goal);
  };
  for (std::size_t i = 0; i < found.pictures.size(); ++i) {
    if (!paired_with[i]) resize(i, Goal{width, height});
  }
  for (std::size_t i = 0; i < found.pictures.size(); ++i) {
    if (!paired_with[i]) continue;
    const Box& choice = ends[*paired_with[i]];
    const bool turned = found.pictures[i].quarter_turned;
    resize(i, turned ? Goal{choice.cy, choice.cx} : Goal{choice.cx, choice.cy});
  }
  result.text = rewriter.apply();
  return result;
}

std::size_t count_drawing_pictures(std::string_view part) { return find_pictures(part).count(PictureKind::drawingml); }

}  // namespace dorvanel
