#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "inspect/file_search.hpp"
#include "resize/units.hpp"

namespace dorvanel {

// How the all-pictures mode sizes each picture.
enum class SizeMode {
  fixed,           // the target size
  scale,           // a share of the picture's own size
  fit_text_width,  // no wider than the text where it stands; narrower ones keep theirs
};

// The rules of the all-pictures mode, fixed for a whole run.
struct SizingRules {
  SizeMode mode = SizeMode::fixed;
  double scale_percent = 100;  // with SizeMode::scale, from 1 to 1000
  bool shrink_only = false;    // a picture never grows
  // A picture whose longer side is shorter keeps its size (icons, bullets,
  // spacers); 0 turns the rule off. 1 cm unless the user says otherwise.
  std::int64_t min_size_emu = 360000;
  bool headers_footers = false;  // their pictures keep their size otherwise (logos, watermarks)
  bool operator==(const SizingRules&) const = default;
};

// The size every picture of a run is given: a width, an optional height (the
// proportions decide it otherwise), and the unit both are entered in; and,
// when every picture is resized, the rules that decide which pictures get
// what.
struct ResizeTarget {
  double width = 0;
  std::optional<double> height;
  Unit unit = Unit::centimetre;
  SizingRules rules = {};
};

struct ResizeOptions {
  bool keep_aspect = false;   // heights follow each shape's proportions, whatever height was entered
  bool force = true;          // rebuild and back up a document even when none of its sizes changes
  bool all_pictures = false;  // every picture a reader sees (DrawingML, headers, footers, notes), pictures only
  bool operator==(const ResizeOptions&) const = default;
};

// The two options the window's user may change during a run (its keep
// aspect and force check boxes); every other setting of a run is a value
// taken when it starts. The batch reads these when a document's turn
// comes, so a change applies from the next document on at the latest.
struct LiveOptions {
  std::atomic<bool> keep_aspect{false};
  std::atomic<bool> force{true};

  LiveOptions() = default;
  explicit LiveOptions(const ResizeOptions& options) : keep_aspect(options.keep_aspect), force(options.force) {}

  // A run's options with these two as they are now.
  ResizeOptions applied_to(ResizeOptions options) const {
    options.keep_aspect = keep_aspect.load(std::memory_order_relaxed);
    options.force = force.load(std::memory_order_relaxed);
    return options;
  }
};

// Why an entered size is refused, in the order the checks are made.
enum class SizeProblem { width_missing, not_a_number, width_not_positive, height_not_positive, out_of_range };

// Why the rules asked for are refused.
enum class RuleProblem {
  needs_all_pictures,  // a rule of the all-pictures mode without it
  size_with_rule,      // a width or height besides a scale or the text width
  two_modes,           // a scale and the text width at once
  scale_out_of_range,  // not a percentage from 1 to 1000
  bad_min_size,        // not a length of 0 or more that a picture can have
};

// The sizes a picture can have, in points: from a twentieth of a point (a
// smaller one writes 0.0pt) to 22 inches, the largest Word allows.
inline constexpr double kSmallestPicturePt = 0.05;
inline constexpr double kLargestPicturePt = 1584;

// Whether a picture can have this size, given in `unit`.
bool picture_size_fits(double value, Unit unit);

// The same range in `unit`.
struct SizeRange {
  double smallest = 0;
  double largest = 0;
};
SizeRange picture_size_range(Unit unit);

struct EnteredSize {
  double width = 0;
  std::optional<double> height;
};

// Reads the width and height texts as the user typed them. An empty height
// means none. Both texts are trimmed of Unicode white space; full-width
// digits count as digits; infinity, NaN and values too large to convert are
// not numbers.
std::variant<EnteredSize, SizeProblem> read_entered_size(std::string_view width_text, std::string_view height_text);

// The rules as the user asked for them: the numbers as typed.
struct RuleRequest {
  SizeMode mode = SizeMode::fixed;
  std::string scale;  // a percentage, with SizeMode::scale
  bool shrink_only = false;
  std::optional<std::string> min_size;  // in the request's unit; none: the default
  bool headers_footers = false;
  bool operator==(const RuleRequest&) const = default;
  // Any rule other than the defaults.
  bool asked() const { return *this != RuleRequest{}; }
};

// A resize as the user asked for it, before any check.
struct ResizeRequest {
  SearchSettings search;
  std::string width;
  std::string height;
  Unit unit = Unit::centimetre;
  ResizeOptions options;
  RuleRequest rules;
};

// A resize that has passed its checks: what both front ends run.
struct ResizeJob {
  SearchSettings search;
  ResizeTarget target;
  ResizeOptions options;
};

// Checks the rules, then reads the entered size (with a fixed size only)
// and checks that the width and the height, in points, lie within the
// range a picture can have.
std::variant<ResizeJob, SizeProblem, RuleProblem> check_resize_request(const ResizeRequest& request);

}  // namespace dorvanel
