#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Where the pictures of one part (the main part, a header, a footer, the
// notes) sit in its markup. Pictures only: a DrawingML wp:inline or
// wp:anchor whose a:graphicData holds a pic:pic, and a VML v:shape holding a
// v:imagedata that names an image, outside a v:group and outside an
// embedded object or control (w:object). Text boxes, WordArt, lines,
// groups and their members, canvases, charts, diagrams and embedded objects
// are no pictures.
namespace dorvanel {

// A stretch of the part's text: an attribute's value.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool operator==(const TextSpan&) const = default;
};

struct DrawingPicture {
  // The cx and cy values of wp:extent, and of the picture's own
  // pic:spPr/a:xfrm/a:ext where it has one.
  TextSpan extent_cx;
  TextSpan extent_cy;
  std::optional<TextSpan> shape_cx;
  std::optional<TextSpan> shape_cy;
  // The size wp:extent gives, in EMU.
  std::int64_t cx = 0;
  std::int64_t cy = 0;
  // Turned by 90 or 270 degrees: its height is shown as its width.
  bool quarter_turned = false;
  bool operator==(const DrawingPicture&) const = default;
};

struct VmlPicture {
  // The v:shape's start (or empty-element) tag.
  TextSpan tag;
  bool operator==(const VmlPicture&) const = default;
};

struct PartPictures {
  std::vector<DrawingPicture> drawings;
  std::vector<VmlPicture> vml;
};

PartPictures find_pictures(std::string_view part);

}  // namespace dorvanel
