#include "resize/picture_rewrite.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "inspect/pictures.hpp"
#include "resize/units.hpp"

namespace dorvanel {
namespace {

// A VML length is written within this share of its value.
constexpr double kVmlPrecision = 0.001;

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
  explicit Rewriter(std::string_view part) : part_(part) {}

  // Whether the last picture given a size changed.
  bool changed() const { return changed_; }

  Box drawing(const Picture& picture, const Goal& goal) {
    const bool turned = picture.quarter_turned;
    const std::int64_t shown = turned ? picture.size.cy : picture.size.cx;
    const std::int64_t other = turned ? picture.size.cx : picture.size.cy;
    // Where each side is written, for the error that refuses it.
    const TextSpan& shown_at = turned ? picture.extent_cy : picture.extent_cx;
    const TextSpan& other_at = turned ? picture.extent_cx : picture.extent_cy;
    const std::int64_t new_shown = emu(goal.shown, shown_at);
    std::int64_t new_other = other;
    if (goal.other) {
      new_other = emu(*goal.other, other_at);
    } else if (shown == 0) {
      new_other = new_shown;
    } else if (new_shown != shown) {
      // Rounded once, from the exact width.
      const long double scaled = static_cast<long double>(goal.shown) * other / shown;
      new_other = emu(static_cast<double>(scaled), other_at);
    }
    const std::int64_t cx = turned ? new_other : new_shown;
    const std::int64_t cy = turned ? new_shown : new_other;
    changed_ = false;
    set(picture.extent_cx, cx);
    set(picture.extent_cy, cy);
    if (picture.shape_cx) set(*picture.shape_cx, cx);
    if (picture.shape_cy) set(*picture.shape_cy, cy);
    return Box{static_cast<double>(cx), static_cast<double>(cy)};
  }

  Box vml(const Picture& picture, const Goal& goal) {
    const bool turned = picture.quarter_turned;
    const VmlLengths& shown = turned ? picture.heights : picture.widths;
    const VmlLengths& other = turned ? picture.widths : picture.heights;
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
    return turned ? Box{new_other, new_shown} : Box{new_shown, new_other};
  }

  // The edits in the part's order, never two over the same bytes.
  std::vector<TextEdit> edits() {
    const auto by_place = [](const TextEdit& a, const TextEdit& b) { return a.span.begin < b.span.begin; };
    if (!std::is_sorted(edits_.begin(), edits_.end(), by_place))
      std::stable_sort(edits_.begin(), edits_.end(), by_place);
    std::vector<TextEdit> kept;
    std::size_t done = 0;
    for (TextEdit& edit : edits_) {
      if (edit.span.begin < done) continue;
      done = edit.span.begin + edit.span.size;
      kept.push_back(std::move(edit));
    }
    return kept;
  }

 private:
  static double in_emu(const VmlLength& length) { return length.value * emu_per(length.unit); }

  [[noreturn]] void out_of_range(const TextSpan& where) const {
    throw EngineError(
        Error{.kind = ErrorKind::length_out_of_range, .detail = std::string(part_.substr(where.begin, 60))});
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
    edits_.push_back(TextEdit{span, std::move(text)});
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
    // The text depends on the two numbers alone: the pictures of a part
    // mostly share their width, and often their height.
    const LengthKey key{std::bit_cast<std::uint64_t>(wanted), std::bit_cast<std::uint64_t>(second)};
    auto found = texts_.find(key);
    if (found == texts_.end()) {
      std::string text = fewest_decimals(wanted, [&](double number) { return near(number, 1); });
      if (text.empty()) text = format_fixed((wanted + second) / 2, kMostDecimals);
      // A part with many different lengths must not grow this without bound.
      if (texts_.size() >= kMostTextsKept) texts_.clear();
      const double written = read(text);
      found = texts_.emplace(key, LengthText{std::move(text), written}).first;
    }
    const LengthText& length_text = found->second;
    if (part_.substr(length.number.begin, length.number.size) != length_text.text) {
      changed_ = true;
      edits_.push_back(TextEdit{length.number, length_text.text});
    }
    return length_text.written * per;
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

  using LengthKey = std::pair<std::uint64_t, std::uint64_t>;
  struct LengthKeyHash {
    std::size_t operator()(const LengthKey& key) const {
      return std::hash<std::uint64_t>()(key.first) ^ (std::hash<std::uint64_t>()(key.second) * 31);
    }
  };
  static constexpr std::size_t kMostTextsKept = 4096;

  std::string_view part_;
  std::vector<TextEdit> edits_;
  bool changed_ = false;
  // A VML length as written, and the number it reads as.
  struct LengthText {
    std::string text;
    double written = 0;
  };
  std::unordered_map<LengthKey, LengthText, LengthKeyHash> texts_;  // by wanted and second
};

// Entities in a name as the document writes it.
std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::optional<char32_t> c;
    for (const auto& [name, value] : kNamed) {
      if (entity == name) c = static_cast<char32_t>(value);
    }
    if (!c && entity.size() > 1 && entity.front() == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      if (result.ec == std::errc() && result.ptr == digits.data() + digits.size() && value > 0 && value < 0x110000 &&
          (value < 0xD800 || value > 0xDFFF)) {
        c = static_cast<char32_t>(value);
      }
    }
    if (!c) {
      out.push_back('&');
      continue;
    }
    append_utf8(out, *c);
    i = end;
  }
  return out;
}

std::string text_at(std::string_view part, const std::optional<TextSpan>& span) {
  return span ? decoded(part.substr(span->begin, span->size)) : std::string();
}

// The name a reader knows an object by: its name, else its description.
std::string name_of(std::string_view part, const ObjectNames& names) {
  std::string name = text_at(part, names.name);
  return name.empty() ? text_at(part, names.description) : name;
}

std::string media_of(std::string_view part, const ObjectNames& names, const PartContext& context) {
  if (names.relationship && context.media) {
    std::string media = context.media(part.substr(names.relationship->begin, names.relationship->size));
    if (!media.empty()) return media;
  }
  return text_at(part, names.source);
}

Where where_of(const PartContext& context, Placement placement) {
  if (context.where) return *context.where;
  switch (placement) {
    case Placement::table: return Where::table;
    case Placement::text_box: return Where::text_box;
    case Placement::body: break;
  }
  return Where::body;
}

PlanReason reason_of(KeptReason reason) {
  switch (reason) {
    case KeptReason::chart_fallback: return PlanReason::chart_fallback;
    case KeptReason::embedded_object: return PlanReason::embedded_object;
    case KeptReason::group: return PlanReason::group;
    case KeptReason::text_box: break;
  }
  return PlanReason::text_box;
}

// What the rules decide for one picture: the size it is given, or why it
// keeps its own.
struct Decision {
  std::optional<PlanReason> keep;
  Goal goal;
  bool capped = false;
};

// The main part's own sections; a header, a footer or the notes may stand
// in any of them: the narrowest.
std::int64_t text_width(const std::vector<std::int64_t>& widths, bool main_part, std::size_t section) {
  if (widths.empty()) return kDefaultTextWidthEmu;
  if (main_part && section < widths.size()) return widths[section];
  return *std::min_element(widths.begin(), widths.end());
}

Decision decide(const Picture& picture, const PartContext& context, const std::vector<std::int64_t>& widths,
                const ResizeTarget& target, const SizingRules& rules, bool keep_aspect) {
  Decision decision;
  const bool turned = picture.quarter_turned;
  const double shown = static_cast<double>(turned ? picture.size.cy : picture.size.cx);
  const double other = static_cast<double>(turned ? picture.size.cx : picture.size.cy);
  if (context.where == Where::comment) {
    decision.keep = PlanReason::comment;
    return decision;
  }
  if ((context.where == Where::header || context.where == Where::footer) && !rules.headers_footers) {
    decision.keep = PlanReason::header_footer;
    return decision;
  }
  if (rules.min_size_emu > 0 && std::max(picture.size.cx, picture.size.cy) < rules.min_size_emu) {
    decision.keep = PlanReason::small;
    return decision;
  }
  Goal& goal = decision.goal;
  switch (rules.mode) {
    case SizeMode::fixed:
      goal.shown = target.width * emu_per(target.unit);
      if (target.height && !keep_aspect) goal.other = *target.height * emu_per(target.unit);
      break;
    case SizeMode::scale:
      goal.shown = shown * rules.scale_percent / 100;
      goal.other = other * rules.scale_percent / 100;
      break;
    case SizeMode::fit_text_width: {
      const double limit = static_cast<double>(
          picture.container_width ? *picture.container_width : text_width(widths, !context.where, picture.section));
      if (shown <= limit) {
        decision.keep = PlanReason::at_size;
        return decision;
      }
      goal.shown = limit;
      break;
    }
  }
  if (rules.shrink_only && goal.shown > shown) {
    decision.keep = PlanReason::would_grow;
    return decision;
  }
  if (picture.container_width && goal.shown > static_cast<double>(*picture.container_width)) {
    const double cap = static_cast<double>(*picture.container_width);
    if (goal.other) *goal.other *= cap / goal.shown;
    goal.shown = cap;
    decision.capped = true;
  }
  return decision;
}

}  // namespace

PicturePlan plan_pictures(std::string_view part, const PartContext& context, const ResizeTarget& target,
                          bool keep_aspect, const PartPictures* found_before, PlanDetail detail) {
  const bool listed = detail == PlanDetail::every_picture;
  const SizingRules& rules = target.rules;
  std::optional<PartPictures> searched;
  if (found_before == nullptr) searched = find_pictures(part);
  const PartPictures& found = found_before != nullptr ? *found_before : *searched;
  const std::vector<std::int64_t>& widths = context.where ? context.section_text_widths : found.section_text_widths;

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

  PicturePlan plan;
  Rewriter rewriter(part);
  std::vector<PlannedPicture> planned(found.pictures.size());
  std::vector<Box> ends(found.pictures.size());
  const auto settle = [&](std::size_t i, const Decision& decision) {
    const Picture& picture = found.pictures[i];
    PlannedPicture& entry = planned[i];
    if (listed) {
      entry.part = context.name;
      entry.where = where_of(context, picture.placement);
      entry.kind = picture.kind;
      entry.name = name_of(part, picture.names);
      entry.media = media_of(part, picture.names, context);
    }
    entry.before = picture.size;
    entry.after = picture.size;
    ends[i] = Box{static_cast<double>(picture.size.cx), static_cast<double>(picture.size.cy)};
    if (decision.keep) {
      entry.reason = decision.keep;
      return;
    }
    const Box box = picture.kind == PictureKind::drawingml ? rewriter.drawing(picture, decision.goal)
                                                           : rewriter.vml(picture, decision.goal);
    if (!rewriter.changed()) {
      entry.reason = PlanReason::at_size;
      return;
    }
    ends[i] = box;
    entry.resize = true;
    entry.after = Extent{std::llround(box.cx), std::llround(box.cy)};
    if (decision.capped) entry.reason = PlanReason::capped;
    ++(picture.kind == PictureKind::drawingml ? plan.drawingml : plan.vml);
  };
  std::vector<Decision> decisions(found.pictures.size());
  for (std::size_t i = 0; i < found.pictures.size(); ++i) {
    if (paired_with[i]) continue;
    decisions[i] = decide(found.pictures[i], context, widths, target, rules, keep_aspect);
    settle(i, decisions[i]);
  }
  for (std::size_t i = 0; i < found.pictures.size(); ++i) {
    if (!paired_with[i]) continue;
    const std::size_t choice = *paired_with[i];
    Decision follows;
    follows.keep = planned[choice].resize ? std::nullopt : planned[choice].reason;
    follows.capped = decisions[choice].capped;
    const Box& box = ends[choice];
    const bool turned = found.pictures[i].quarter_turned;
    follows.goal = turned ? Goal{box.cy, box.cx} : Goal{box.cx, box.cy};
    settle(i, follows);
  }
  plan.edits = rewriter.edits();
  plan.section_text_widths = found.section_text_widths;
  if (!listed) return plan;

  for (const KeptObject& object : found.kept) {
    PlannedPicture entry;
    entry.part = context.name;
    entry.where = where_of(context, object.placement);
    entry.kind = object.kind;
    entry.picture = false;
    entry.name = name_of(part, object.names);
    entry.media = media_of(part, object.names, context);
    entry.before = object.size.value_or(Extent{});
    entry.after = entry.before;
    entry.reason = reason_of(object.reason);
    planned.push_back(std::move(entry));
  }
  // In document order: pictures and kept objects by where they begin.
  std::vector<std::size_t> order(planned.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto begin_of = [&](std::size_t i) {
    return i < found.pictures.size() ? found.pictures[i].element.begin
                                     : found.kept[i - found.pictures.size()].element.begin;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return begin_of(a) < begin_of(b); });
  plan.pictures.reserve(planned.size());
  for (const std::size_t i : order) plan.pictures.push_back(std::move(planned[i]));
  return plan;
}

PictureRewrite rewrite_pictures(std::string_view part, const ResizeTarget& target, const ResizeOptions& options) {
  const PicturePlan plan = plan_pictures(part, PartContext{}, target, options.keep_aspect, nullptr, PlanDetail::counts);
  return PictureRewrite{apply_edits(part, plan.edits), plan.vml, plan.drawingml};
}

}  // namespace dorvanel
