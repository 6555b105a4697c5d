#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "inspect/file_search.hpp"
#include "resize/units.hpp"

namespace dorvanel {

// The size every picture of a run is given: a width, an optional height (the
// proportions decide it otherwise), and the unit both are entered in.
struct ResizeTarget {
  double width = 0;
  std::optional<double> height;
  Unit unit = Unit::centimetre;
};

struct ResizeOptions {
  bool keep_aspect = false;   // heights follow each shape's proportions, whatever height was entered
  bool force = true;          // rebuild and back up a document even when none of its sizes changes
  bool all_pictures = false;  // every picture a reader sees (DrawingML, headers, footers, notes), pictures only
  bool operator==(const ResizeOptions&) const = default;
};

// The options a running batch reads at each use: whoever started the run may
// change them meanwhile (the window follows its check boxes), and a change
// applies from the next use on.
struct LiveOptions {
  std::atomic<bool> img_keep_aspect{false};
  std::atomic<bool> always_adjust{true};
  // Read once per document, when the document is started.
  std::atomic<bool> every_picture{false};

  LiveOptions() = default;
  explicit LiveOptions(const ResizeOptions& options)
      : img_keep_aspect(options.keep_aspect), always_adjust(options.force), every_picture(options.all_pictures) {}

  bool keep_aspect() const { return img_keep_aspect.load(std::memory_order_relaxed); }
  bool force() const { return always_adjust.load(std::memory_order_relaxed); }
  bool all_pictures() const { return every_picture.load(std::memory_order_relaxed); }
  // Their values now.
  ResizeOptions now() const { return {keep_aspect(), force(), all_pictures()}; }
};

// Why an entered size is refused, in the order the checks are made.
enum class SizeProblem { width_missing, not_a_number, width_not_positive, height_not_positive, out_of_range };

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

// A resize as the user asked for it, before any check.
struct ResizeRequest {
  SearchSettings search;
  std::string width;
  std::string height;
  Unit unit = Unit::centimetre;
  ResizeOptions options;
};

// A resize that has passed its checks: what both front ends run.
struct ResizeJob {
  SearchSettings search;
  ResizeTarget target;
  ResizeOptions options;
};

// Reads the entered size, then checks that the width and the height, in
// points, lie within the range a picture can have.
std::variant<ResizeJob, SizeProblem> check_resize_request(const ResizeRequest& request);

}  // namespace dorvanel
