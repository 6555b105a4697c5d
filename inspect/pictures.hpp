#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Where the pictures of one part (the main part, a header, a footer, the
// notes) sit in its markup, read by namespace and local name whatever the
// prefixes. Pictures only: a DrawingML wp:inline or wp:anchor whose
// a:graphicData holds a pic:pic, and a VML v:shape or v:image whose
// v:imagedata (or, for a v:image, the element itself) names an image.
// What a reader may take for a picture but is none keeps its size and is
// listed with the reason: the preview of an embedded object or control
// (inside w:object, or a shape with an o:OLEObject or w:control beside it
// in its w:pict), the members of groups and drawing canvases, text boxes
// with an image fill, and what an mc:Fallback shows in place of an
// mc:Choice that holds no picture (a chart, ink, an embedded object).
// WordArt, lines, shapes, charts and diagrams are neither.
// Each is read with what a size rule needs to know of where it stands: the
// width of the table cell or text box around it, and its section, whose
// text width the part reports.
namespace dorvanel {

// A stretch of the part's text: an attribute's value, a tag.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool operator==(const TextSpan&) const = default;
};

enum class PictureKind { drawingml, vml };

// Where an object stands in its part: the innermost of a table cell and a
// text box's content.
enum class Placement { body, table, text_box };

enum class KeptReason {
  chart_fallback,   // in an mc:Fallback whose mc:Choice holds no picture
  embedded_object,  // the preview of an embedded object or control
  group,            // a member of a group or a drawing canvas
  text_box,         // a text box with an image fill
};

// A size in EMU: the box before any rotation.
struct Extent {
  std::int64_t cx = 0;
  std::int64_t cy = 0;
  bool operator==(const Extent&) const = default;
};

// What an object says about itself, as attribute values written in the part
// (entities not decoded).
struct ObjectNames {
  std::optional<TextSpan> name;          // wp:docPr or pic:cNvPr name; VML: o:title of the image data
  std::optional<TextSpan> description;   // wp:docPr or pic:cNvPr descr; VML: alt
  std::optional<TextSpan> relationship;  // a:blip r:embed or r:link; VML: r:id, r:pict or o:relid
  std::optional<TextSpan> source;        // VML: src
  bool operator==(const ObjectNames&) const = default;
};

// The units a VML style length may carry.
enum class VmlUnit { pt, px, in, cm, mm, pc };

// A width or height of a VML style: where its number is written, what it
// reads, and its unit (kept as written when the number changes).
struct VmlLength {
  TextSpan number;
  double value = 0;
  VmlUnit unit = VmlUnit::pt;
  bool operator==(const VmlLength&) const = default;
};

// The widths (or the heights) of one VML style, in the order written:
// nearly always one, which it holds without an allocation of its own (a
// generated part of 300 KB has 1,500 VML pictures).
class VmlLengths {
 public:
  void push_back(const VmlLength& length) {
    if (!has_first_) {
      first_ = length;
      has_first_ = true;
      return;
    }
    if (more_.empty()) {
      more_.reserve(2);
      more_.push_back(first_);
    }
    more_.push_back(length);
  }
  std::size_t size() const { return more_.empty() ? std::size_t{has_first_} : more_.size(); }
  bool empty() const { return size() == 0; }
  const VmlLength* begin() const { return more_.empty() ? &first_ : more_.data(); }
  const VmlLength* end() const { return begin() + size(); }
  const VmlLength& back() const { return *(end() - 1); }
  bool operator==(const VmlLengths& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  VmlLength first_;
  bool has_first_ = false;
  std::vector<VmlLength> more_;  // every one, the first too, once there are several
};

// The mc:AlternateContent a picture is one half of: the how-many-th in
// the part, and whether the picture is in its mc:Fallback.
struct Alternative {
  std::size_t content = 0;
  bool fallback = false;
  bool operator==(const Alternative&) const = default;
};

struct Picture {
  PictureKind kind = PictureKind::drawingml;
  // The start tag of the wp:inline or wp:anchor, or of the v:shape or v:image.
  TextSpan element;
  Placement placement = Placement::body;
  ObjectNames names;
  Extent size;
  // Turned by 90 or 270 degrees: its height is shown as its width.
  bool quarter_turned = false;
  std::optional<Alternative> alternative;
  // The stated width of the innermost table cell or text box it stands in,
  // in EMU: what it must not end wider than. None where nothing states one.
  std::optional<std::int64_t> container_width;
  // The section of the part it stands in, from 0 (always 0 outside the main part).
  std::size_t section = 0;

  // DrawingML: the cx and cy values of wp:extent, and of the picture's own
  // pic:spPr/a:xfrm/a:ext where it has one that reads as numbers.
  TextSpan extent_cx;
  TextSpan extent_cy;
  std::optional<TextSpan> shape_cx;
  std::optional<TextSpan> shape_cy;

  // VML: every width and height of its style; the last of each gives the
  // size, as in CSS.
  VmlLengths widths;
  VmlLengths heights;

  bool operator==(const Picture&) const = default;
};

struct KeptObject {
  KeptReason reason = KeptReason::group;
  PictureKind kind = PictureKind::drawingml;
  // The start tag of the wp:inline or wp:anchor (pic:pic for a group's
  // member), or of the v:shape or v:image.
  TextSpan element;
  Placement placement = Placement::body;
  ObjectNames names;
  // Unknown when not written in a length (a group member's coordinates).
  std::optional<Extent> size;
  // The stated width of the innermost table cell or text box it stands in,
  // in EMU: what it must not end wider than. None where nothing states one.
  std::optional<std::int64_t> container_width;
  // The section of the part it stands in, from 0 (always 0 outside the main part).
  std::size_t section = 0;
  bool operator==(const KeptObject&) const = default;
};

struct PartPictures {
  std::vector<Picture> pictures;  // in the part's order
  std::vector<KeptObject> kept;   // in the part's order
  // The text width of each section of the main part, in EMU, in order (the
  // body's own w:sectPr gives the last): page width minus the left and right
  // margins (and the gutter), divided among its columns minus their spacing.
  // Empty for parts without sections.
  std::vector<std::int64_t> section_text_widths;
  std::size_t count(PictureKind kind) const;
  bool operator==(const PartPictures&) const = default;
};

PartPictures find_pictures(std::string_view part);

struct Tag;

// find_pictures one tag at a time, for a caller that goes through the
// part's tags (scan_tags) for work of its own: the part is read once for
// both.
class PictureSearch {
 public:
  explicit PictureSearch(std::string_view part);
  PictureSearch(const PictureSearch&) = delete;
  PictureSearch& operator=(const PictureSearch&) = delete;
  ~PictureSearch();

  // Each tag scan_tags gives for the part, in order, end tags included.
  void on_tag(const Tag& tag);
  // What find_pictures finds, once every tag was given.
  PartPictures finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the part has an element named pic (whatever its prefix): one
// without has no DrawingML picture, and need not be searched for them.
bool may_hold_drawingml_pictures(std::string_view part);

// EMU per unit of a VML length.
double emu_per(VmlUnit unit);

}  // namespace dorvanel
