#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "inspect/pictures.hpp"

namespace dorvanel {

// One of the first shapes of a report: a match of <v:shape ...>...</v:shape>.
struct ShapeDetail {
  std::optional<std::string> style;  // the first style attribute's value
  std::optional<std::string> width;  // from the style: after "width:" up to ';'
  std::optional<std::string> height;
  bool has_image_data = false;
  std::optional<std::string> source;  // the first src attribute, with image data
  std::string preview;                // one line, trimmed, at most 200 characters
  bool preview_cut = false;           // the shape was longer than the preview
  bool operator==(const ShapeDetail&) const = default;
};

// A line of the main part around a mention of shapes.
struct FragmentLine {
  std::size_t number = 0;  // counted from 1
  std::string text;        // trimmed
  bool operator==(const FragmentLine&) const = default;
};

// A picture of a report.
struct PictureDetail {
  std::string part;  // the entry that holds it
  PictureKind kind = PictureKind::drawingml;
  std::int64_t cx = 0;
  std::int64_t cy = 0;  // EMU: wp:extent's, or the VML style's lengths
  bool quarter_turned = false;
  bool operator==(const PictureDetail&) const = default;
};

// How one document writes its VML shapes. Reads only.
struct ShapeReport {
  // The analysis failed; nothing else is set.
  std::optional<Error> failure;
  std::size_t shape_count = 0;
  std::vector<ShapeDetail> details;     // the first five shapes
  std::vector<FragmentLine> fragments;  // from the line before through the second after each of the first three lines
                                        // that mention shapes
  // Looking for every picture a reader sees: the pictures of the main part,
  // headers, footers and notes, as find_pictures sees them, part by part.
  std::optional<std::vector<PictureDetail>> pictures;
};

// With `all_pictures`, the main part is the one the package's relationships
// name, and the pictures of every part are listed too.
// `folder`, when given, is the folder the document was found in: it is
// reached from there without following links.
ShapeReport report_shapes(const std::filesystem::path& document, bool all_pictures = false,
                          const std::filesystem::path& folder = {});

}  // namespace dorvanel
