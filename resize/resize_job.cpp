/*
 * Turns the texts of a resize request into a checked job, or into the first problem met. The rules
 * are settled first, and the width and height are read only when the mode is fixed. Sizes, scale
 * and smallest size share one number reader, so digits and overflow are treated alike. No state is
 * kept between calls.
 */
#include "resize/resize_job.hpp"

#include <cmath>

#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "resize/units.hpp"

namespace dorvanel {
namespace {

// Full-width digits (U+FF10 to U+FF19) become ASCII digits; everything else
// is kept for the number reader to judge.
std::string fold_full_width_digits(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Moves `pos` past the character, so `start` to `pos` spans its bytes as written.
    const char32_t c = next_code_point(text, pos);
    if (c >= 0xFF10 && c <= 0xFF19) {
      folded.push_back(static_cast<char>('0' + (c - 0xFF10)));
    } else {
      folded.append(text.substr(start, pos - start));
    }
  }
  return folded;
}

// A number, and one whose conversions stay finite: no unit multiplies it by
// more than 96 (inches to pixels).
std::optional<double> read_number(std::string_view trimmed) {
  const auto value = parse_decimal_real(fold_full_width_digits(trimmed));
  // 1e307 is finite, but times 96 it passes a double's largest value, about 1.8e308, so it is
  // refused.
  if (value && !std::isfinite(*value * 96)) return std::nullopt;
  return value;
}

}  // namespace

std::variant<EnteredSize, SizeProblem> read_entered_size(std::string_view width_text, std::string_view height_text) {
  const std::string_view width_trimmed = trim_unicode_space(width_text);
  if (width_trimmed.empty()) return SizeProblem::width_missing;
  const auto width = read_number(width_trimmed);
  if (!width) return SizeProblem::not_a_number;
  // NaN would slip through this comparison; read_number has already turned it away.
  if (*width <= 0) return SizeProblem::width_not_positive;

  EnteredSize size{*width, std::nullopt};
  const std::string_view height_trimmed = trim_unicode_space(height_text);
  // A blank height leaves none set, while a typed 0 is refused.
  if (!height_trimmed.empty()) {
    const auto height = read_number(height_trimmed);
    if (!height) return SizeProblem::not_a_number;
    if (*height <= 0) return SizeProblem::height_not_positive;
    size.height = *height;
  }
  return size;
}

bool picture_size_fits(double value, Unit unit) {
  const double points = convert_to_pt(value, unit);
  return points >= kSmallestPicturePt && points <= kLargestPicturePt;
}

SizeRange picture_size_range(Unit unit) {
  // Dividing the limits by one unit's points relies on conversion being proportional: 1584 / 72
  // gives 22 inches.
  const double points_per_unit = convert_to_pt(1, unit);
  return {kSmallestPicturePt / points_per_unit, kLargestPicturePt / points_per_unit};
}

namespace {

std::variant<SizingRules, RuleProblem> check_rules(const ResizeRequest& request) {
  const RuleRequest& asked = request.rules;
  SizingRules rules;
  // With nothing asked, the defaults hold even without all_pictures.
  if (!asked.asked()) return rules;
  if (!request.options.all_pictures) return RuleProblem::needs_all_pictures;
  rules.mode = asked.mode;
  rules.shrink_only = asked.shrink_only;
  rules.headers_footers = asked.headers_footers;
  if (asked.mode != SizeMode::fixed &&
      (!trim_unicode_space(request.width).empty() || !trim_unicode_space(request.height).empty())) {
    return RuleProblem::size_with_rule;
  }
  if (asked.mode == SizeMode::scale) {
    const auto percent = read_number(trim_unicode_space(asked.scale));
    if (!percent || *percent < 1 || *percent > 1000) return RuleProblem::scale_out_of_range;
    rules.scale_percent = *percent;
  }
  if (asked.min_size) {
    const auto size = read_number(trim_unicode_space(*asked.min_size));
    // 0 is let through because it turns the rule off. The upper limit also keeps the rounding
    // below far inside 64 bits: 1584 * 12700 is 20116800.
    if (!size || *size < 0 || (*size > 0 && convert_to_pt(*size, request.unit) > kLargestPicturePt)) {
      return RuleProblem::bad_min_size;
    }
    rules.min_size_emu = std::llround(convert_to_pt(*size, request.unit) * 12700);
  }
  return rules;
}

}  // namespace

std::variant<ResizeJob, SizeProblem, RuleProblem> check_resize_request(const ResizeRequest& request) {
  const auto rules = check_rules(request);
  if (const auto* problem = std::get_if<RuleProblem>(&rules)) return *problem;
  ResizeJob job{request.search, ResizeTarget{0, std::nullopt, request.unit, std::get<SizingRules>(rules)},
                request.options};
  // The width stays 0 here, and check_rules has made sure both size texts are blank; reading them
  // would report width_missing.
  if (job.target.rules.mode != SizeMode::fixed) return job;
  const auto entered = read_entered_size(request.width, request.height);
  if (const auto* problem = std::get_if<SizeProblem>(&entered)) return *problem;
  const auto& size = std::get<EnteredSize>(entered);
  const auto fits = [&](double value) { return picture_size_fits(value, request.unit); };
  // An entered height must fit even when keep_aspect is set.
  if (!fits(size.width) || (size.height && !fits(*size.height))) return SizeProblem::out_of_range;
  job.target.width = size.width;
  job.target.height = size.height;
  return job;
}

}  // namespace dorvanel
