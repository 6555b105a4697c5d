#include "inspect/pictures.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/lengths.hpp"
#include "base/number_format.hpp"
#include "inspect/markup.hpp"

namespace dorvanel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::optional<std::int64_t> read_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` is written in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower_ascii(text[i]) != lower[i]) return false;
  }
  return true;
}

// EMU from a length, when a whole number of them fits an int64.
std::optional<std::int64_t> to_emu(double value) {
  constexpr double kLargest = 9.2e18;
  if (!std::isfinite(value) || value < 0 || value > kLargest) return std::nullopt;
  return std::llround(value);
}

// The elements the model looks at; every other element is `other`.
enum class Element : std::uint8_t {
  other,
  pict,
  object,
  control,
  text_box_content,
  table_cell,
  table_cell_properties,
  table_cell_width,
  body,
  paragraph,
  paragraph_properties,
  section_properties,
  page_size,
  page_margins,
  columns,
  column,
  inline_drawing,
  anchor_drawing,
  extent,
  drawing_properties,
  graphic,
  graphic_data,
  transform,
  transform_extent,
  blip,
  pic,
  pic_shape_properties,
  pic_blip_fill,
  pic_properties,
  vml_shape,
  vml_image,
  image_data,
  vml_group,
  vml_box,  // another shape that may hold text: v:rect, v:roundrect, v:oval
  vml_text_box,
  text_path,
  ole_object,
  alternate_content,
  choice,
  fallback,
  word_shape,
  word_shape_text_box,
  word_shape_properties,
  word_shape_body,
  word_group,
  canvas,
};

Element element_of(const ExpandedName& name) {
  const std::string_view l = name.local;
  switch (name.space) {
    case Namespace::wordprocessing:
      if (l == "pict") return Element::pict;
      if (l == "object") return Element::object;
      if (l == "control") return Element::control;
      if (l == "txbxContent") return Element::text_box_content;
      if (l == "tc") return Element::table_cell;
      if (l == "tcPr") return Element::table_cell_properties;
      if (l == "tcW") return Element::table_cell_width;
      if (l == "body") return Element::body;
      if (l == "p") return Element::paragraph;
      if (l == "pPr") return Element::paragraph_properties;
      if (l == "sectPr") return Element::section_properties;
      if (l == "pgSz") return Element::page_size;
      if (l == "pgMar") return Element::page_margins;
      if (l == "cols") return Element::columns;
      if (l == "col") return Element::column;
      break;
    case Namespace::wordprocessing_drawing:
      if (l == "inline") return Element::inline_drawing;
      if (l == "anchor") return Element::anchor_drawing;
      if (l == "extent") return Element::extent;
      if (l == "docPr") return Element::drawing_properties;
      break;
    case Namespace::drawing:
      if (l == "graphic") return Element::graphic;
      if (l == "graphicData") return Element::graphic_data;
      if (l == "xfrm") return Element::transform;
      if (l == "ext") return Element::transform_extent;
      if (l == "blip") return Element::blip;
      break;
    case Namespace::picture:
      if (l == "pic") return Element::pic;
      if (l == "spPr") return Element::pic_shape_properties;
      if (l == "blipFill") return Element::pic_blip_fill;
      if (l == "cNvPr") return Element::pic_properties;
      break;
    case Namespace::vml:
      if (l == "shape") return Element::vml_shape;
      if (l == "image") return Element::vml_image;
      if (l == "imagedata") return Element::image_data;
      if (l == "group") return Element::vml_group;
      if (l == "rect" || l == "roundrect" || l == "oval") return Element::vml_box;
      if (l == "textbox") return Element::vml_text_box;
      if (l == "textpath") return Element::text_path;
      break;
    case Namespace::office:
      if (l == "OLEObject") return Element::ole_object;
      break;
    case Namespace::compatibility:
      if (l == "AlternateContent") return Element::alternate_content;
      if (l == "Choice") return Element::choice;
      if (l == "Fallback") return Element::fallback;
      break;
    case Namespace::word_shape:
      if (l == "wsp") return Element::word_shape;
      if (l == "txbx") return Element::word_shape_text_box;
      if (l == "spPr") return Element::word_shape_properties;
      if (l == "bodyPr") return Element::word_shape_body;
      break;
    case Namespace::word_group:
      if (l == "wgp") return Element::word_group;
      break;
    case Namespace::word_canvas:
      if (l == "wpc") return Element::canvas;
      break;
    default: break;
  }
  return Element::other;
}

// The elements of tag names already met. A part writes a few dozen names
// thousands of times each and declares its namespaces once, at its root:
// what a name resolved to holds while the declarations in scope stay.
class ElementNames {
 public:
  Element of(std::string_view name, const NamespaceScope& scope) {
    if (scope.bindings() != bindings_) {
      slots_.fill({});
      bindings_ = scope.bindings();
    }
    // One slot per hash: two names that meet in one are resolved in turn.
    std::size_t hash = name.size();
    for (const char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
    Slot& slot = slots_[hash % kSlots];
    if (slot.name.data() == nullptr || !same_text(slot.name, name)) slot = Slot{name, element_of(scope.element(name))};
    return slot.element;
  }

 private:
  struct Slot {
    std::string_view name;
    Element element = Element::other;
  };
  static constexpr std::size_t kSlots = 128;
  std::array<Slot, kSlots> slots_{};
  std::uint64_t bindings_ = 0;
};

// What holds for everything inside an element.
struct Context {
  std::int64_t alternate = -1;  // the mc:AlternateContent whose half this is in
  bool fallback = false;
  bool dead_fallback = false;  // in an mc:Fallback whose mc:Choice holds no picture
  bool group = false;          // a member of a group or canvas (text in a member is no member)
  bool object = false;         // inside an embedded object or control
  bool body = false;           // inside the w:body of a main part
  Placement placement = Placement::body;
  std::size_t container = npos;  // the innermost table cell or text box that may state a width
};

struct Frame {
  std::string_view name;  // as written, to match its end tag
  std::uint32_t declarations = 0;
  Element element = Element::other;
  bool holds_picture = false;
  Context inside;
  // A paragraph whose properties end a section: that section's text width.
  std::optional<std::int64_t> ends_section;
};

// A wp:inline or wp:anchor while its content is read.
struct OpenDrawing {
  std::size_t depth = 0;
  TextSpan element;
  Context context;
  std::optional<TextSpan> extent_cx;
  std::optional<TextSpan> extent_cy;
  ObjectNames names;
  std::size_t pic_depth = npos;    // of the pic:pic that is its graphic
  std::size_t shape_depth = npos;  // of the wps:wsp that is its graphic
  bool text_box = false;
  std::size_t text_box_container = npos;
  std::optional<std::int64_t> left_inset;  // of the text box's wps:bodyPr
  std::optional<std::int64_t> right_inset;
  bool image_fill = false;
  std::optional<TextSpan> shape_cx;
  std::optional<TextSpan> shape_cy;
  bool quarter_turned = false;
};

// A pic:pic that is a member of a group or canvas.
struct OpenMember {
  std::size_t depth = 0;
  TextSpan element;
  Context context;
  ObjectNames names;
  std::optional<TextSpan> cx;
  std::optional<TextSpan> cy;
};

// A v:shape or v:image.
struct OpenShape {
  std::size_t depth = 0;
  TextSpan element;
  Context context;
  bool names_image = false;
  bool text_box = false;
  bool word_art = false;
  ObjectNames names;
  std::optional<TextSpan> style;
};

// A w:pict: its shapes are pictures unless an embedded object or control
// stands beside them, which may come after them. Its pictures are added as
// they are found; until it ends, their indexes wait at the end of the
// finder's pending list, from `first_pending` on, in ascending order.
struct OpenPict {
  std::size_t depth = 0;
  bool embeds = false;
  std::size_t first_pending = 0;
};

// A VML shape that may hold a v:textbox.
struct OpenBox {
  std::size_t depth = 0;
  std::optional<TextSpan> style;
  bool group = false;  // its lengths are the group's coordinates
  // Its style's width, read once however many v:textbox it holds.
  bool measured = false;
  std::optional<std::int64_t> width;
};

// A table cell or a text box: the width it states, once known.
struct Container {
  std::optional<std::int64_t> width;
  std::size_t outer = npos;  // the one it stands in
};

struct OpenAlternate {
  std::size_t depth = 0;
  std::size_t id = 0;
  bool choice_holds_picture = false;
};

struct VmlStyle {
  std::optional<std::pair<VmlLengths, VmlLengths>> lengths;  // widths, heights
  bool quarter_turned = false;
  std::optional<std::int64_t> width;  // EMU, from the last width that reads as a length
};

std::optional<VmlUnit> vml_unit(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  switch ((to_lower_ascii(text[0]) << 8) | to_lower_ascii(text[1])) {
    case ('p' << 8) | 't': return VmlUnit::pt;
    case ('p' << 8) | 'x': return VmlUnit::px;
    case ('i' << 8) | 'n': return VmlUnit::in;
    case ('c' << 8) | 'm': return VmlUnit::cm;
    case ('m' << 8) | 'm': return VmlUnit::mm;
    case ('p' << 8) | 'c': return VmlUnit::pc;
    default: return std::nullopt;
  }
}

// An unsigned decimal number at the start of `text` ("12", "12.5", ".5",
// "5."): its length, or 0.
std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  return digits > 0 ? i : 0;
}

// A number as number_length finds one: only digits and a point.
double read_number(std::string_view text) { return parse_length_number(text); }

// A style length ("12.5pt", " 3in "), whose value begins at `offset` in the part.
std::optional<VmlLength> read_vml_length(std::string_view value, std::size_t offset) {
  std::size_t begin = 0;
  while (begin < value.size() && is_space(value[begin])) ++begin;
  const std::size_t length = number_length(value.substr(begin));
  if (length == 0) return std::nullopt;
  const auto unit = vml_unit(trim(value.substr(begin + length)));
  if (!unit) return std::nullopt;
  const double number = read_number(value.substr(begin, length));
  if (!std::isfinite(number) || !to_emu(number * emu_per(*unit))) return std::nullopt;
  return VmlLength{TextSpan{offset + begin, length}, number, *unit};
}

// A rotation in degrees, or in 65,536ths of one with "fd".
bool is_quarter_turn(std::string_view value) {
  value = trim(value);
  const bool negative = !value.empty() && value.front() == '-';
  if (negative) value.remove_prefix(1);
  const std::size_t length = number_length(value);
  if (length == 0) return false;
  double degrees = read_number(value.substr(0, length));
  const std::string_view unit = trim(value.substr(length));
  if (equals_ignoring_case(unit, "fd")) {
    degrees /= 65536;
  } else if (!unit.empty()) {
    return false;
  }
  if (!std::isfinite(degrees)) return false;
  degrees = std::fmod(negative ? -degrees : degrees, 360.0);
  if (degrees < 0) degrees += 360;
  return degrees == 90 || degrees == 270;
}

// The width and height declarations of a style, all of which must read as
// lengths, and its rotation.
VmlStyle read_style(std::string_view part, const std::optional<TextSpan>& span) {
  VmlStyle style;
  if (!span) return style;
  VmlLengths widths;
  VmlLengths heights;
  bool readable = true;
  std::size_t begin = span->begin;
  const std::size_t end = span->begin + span->size;
  // Searched within the style only: a style without a last semicolon
  // must not send the search through the rest of the part.
  const std::string_view through_style = part.substr(0, end);
  while (begin < end) {
    std::size_t stop = through_style.find(';', begin);
    if (stop == npos) stop = end;
    const std::string_view declaration = part.substr(begin, stop - begin);
    const std::size_t colon = declaration.find(':');
    if (colon != npos) {
      const std::string_view name = trim(declaration.substr(0, colon));
      const std::string_view value = declaration.substr(colon + 1);
      const bool width = equals_ignoring_case(name, "width");
      if (width || equals_ignoring_case(name, "height")) {
        const auto length = read_vml_length(value, begin + colon + 1);
        if (length) {
          (width ? widths : heights).push_back(*length);
          if (width) style.width = to_emu(length->value * emu_per(length->unit));
        } else {
          readable = false;
        }
      } else if (equals_ignoring_case(name, "rotation")) {
        style.quarter_turned = is_quarter_turn(value);
      }
    }
    begin = stop + 1;
  }
  if (readable && !widths.empty() && !heights.empty()) style.lengths.emplace(std::move(widths), std::move(heights));
  return style;
}

// Lengths beyond this (about a kilometre) are damage; below it, the sums of
// a few never overflow.
constexpr std::int64_t kLargestLength = std::int64_t{1} << 45;

std::optional<std::int64_t> within_bounds(std::optional<std::int64_t> emu) {
  if (!emu || *emu > kLargestLength || *emu < -kLargestLength) return std::nullopt;
  return emu;
}

// A length of the page layout: twentieths of a point, or a number with its
// unit ("2.5in") as Strict documents may write it.
std::optional<std::int64_t> read_layout_length(std::string_view text) {
  text = trim(text);
  const std::size_t length = number_length(text);
  if (length == 0) return std::nullopt;
  const std::string_view unit = text.substr(length);
  constexpr std::pair<std::string_view, double> kUnits[] = {
      {"", kEmuPerTwip},    {"mm", kEmuPerMillimetre}, {"cm", kEmuPerCentimetre}, {"in", kEmuPerInch},
      {"pt", kEmuPerPoint}, {"pc", kEmuPerPica},       {"pi", kEmuPerPica}};
  for (const auto& [name, emu] : kUnits) {
    if (unit == name) return within_bounds(to_emu(read_number(text.substr(0, length)) * emu));
  }
  return std::nullopt;
}

// The width of a v:textbox's text: its shape's width less the left and
// right of the inset ("left,top,right,bottom"), 0.1 in where not given. A
// bare number is in pixels, as in CSS.
std::int64_t vml_text_width(std::int64_t box, std::optional<std::string_view> inset) {
  constexpr std::int64_t kDefaultInset = 91440;
  std::int64_t sides[2] = {kDefaultInset, kDefaultInset};
  for (std::size_t side = 0; inset && side < 3; ++side) {
    const std::size_t comma = inset->find(',');
    const std::string_view value = trim(inset->substr(0, comma));
    inset = comma == npos ? std::nullopt : std::optional(inset->substr(comma + 1));
    if (side == 1 || value.empty()) continue;
    const std::size_t length = number_length(value);
    if (length == 0) continue;
    const std::string_view unit = trim(value.substr(length));
    const auto vml = vml_unit(unit);
    if (!unit.empty() && !vml) continue;
    const auto emu = within_bounds(to_emu(read_number(value.substr(0, length)) * emu_per(vml.value_or(VmlUnit::px))));
    if (emu) sides[side / 2] = *emu;
  }
  return std::max<std::int64_t>(0, box - sides[0] - sides[1]);
}

// What a w:sectPr says about the width of its text; missing or unreadable
// values are Word's defaults.
struct SectionLayout {
  std::optional<std::int64_t> page_width;
  std::optional<std::int64_t> left;
  std::optional<std::int64_t> right;
  std::optional<std::int64_t> gutter;
  std::optional<std::int64_t> columns;
  std::optional<std::int64_t> space;
  bool equal_width = true;
  std::optional<std::int64_t> narrowest_column;
};

// Word's page when a section says nothing: Letter with margins of 1.25 in.
constexpr std::int64_t kDefaultPageWidth = 12240 * kEmuPerTwip;
constexpr std::int64_t kDefaultMargin = 1800 * kEmuPerTwip;

std::int64_t text_width(const SectionLayout& layout) {
  std::int64_t text = layout.page_width.value_or(kDefaultPageWidth) - layout.left.value_or(kDefaultMargin) -
                      layout.right.value_or(kDefaultMargin) - layout.gutter.value_or(0);
  // Margins that leave no text are damage: the default page's text width
  // then, rather than a width that would shrink every picture to nothing.
  if (text <= 0) text = kDefaultPageWidth - 2 * kDefaultMargin;
  if (!layout.equal_width && layout.narrowest_column) return std::min(*layout.narrowest_column, text);
  const std::int64_t columns = layout.columns.value_or(1);
  if (columns <= 1) return text;
  const std::int64_t gaps = (columns - 1) * layout.space.value_or(720 * kEmuPerTwip);
  const std::int64_t column = gaps < text ? (text - gaps) / columns : text / columns;
  return column > 0 ? column : text;
}

bool is_off(std::string_view value) { return value == "0" || value == "false" || value == "off"; }

// A w:sectPr while its children are read.
struct OpenSection {
  std::size_t depth = 0;
  bool in_paragraph = false;
  SectionLayout layout;
};

class PictureFinder {
 public:
  explicit PictureFinder(std::string_view part) : part_(part) {}

  PartPictures run() {
    scan_tags(part_, [this](const Tag& tag) { on_tag(tag); });
    return finish();
  }

  void on_tag(const Tag& tag) {
    position_ = tag.end;
    if (tag.kind == TagKind::end) {
      close(tag.name);
      return;
    }
    if (frames_.size() >= kMaxDepth) return;
    open(tag);
    if (tag.kind == TagKind::empty) close_innermost();
  }

  PartPictures finish() {
    // What is still open ends with the part.
    position_ = part_.size();
    while (!frames_.empty()) close_innermost();
    lay_out();
    const auto by_place = [](const auto& a, const auto& b) { return a.element.begin < b.element.begin; };
    // Found in the text's order but where an element ends: mostly sorted
    // already, and a sort would move every picture nonetheless.
    const auto sort = [&](auto& found) {
      if (!std::is_sorted(found.begin(), found.end(), by_place)) std::stable_sort(found.begin(), found.end(), by_place);
    };
    sort(found_.pictures);
    sort(found_.kept);
    return std::move(found_);
  }

 private:
  // An end tag closes the innermost open element of its name among the
  // deepest few; one that matches none of them is ignored.
  static constexpr std::size_t kMatchDepth = 64;
  // Deeper elements are read as text: no document nests this far, and the
  // open elements of a hostile one stay bounded.
  static constexpr std::size_t kMaxDepth = 1 << 16;

  const Frame* frame_at(std::size_t depth) const { return depth < frames_.size() ? &frames_[depth] : nullptr; }
  bool is_at(std::size_t depth, Element element) const {
    const Frame* frame = frame_at(depth);
    return frame != nullptr && frame->element == element;
  }

  std::optional<TextSpan> attribute(std::string_view tag_text, std::size_t tag_begin, Namespace space,
                                    std::string_view local) const {
    AttributeReader reader(tag_text);
    Attribute found;
    while (reader.next(found)) {
      const ExpandedName name = scope_.attribute(found.name);
      if (name.space == space && name.local == local)
        return TextSpan{tag_begin + found.value.offset, found.value.value.size()};
    }
    return std::nullopt;
  }

  void open(const Tag& tag) {
    const std::string_view text = part_.substr(tag.begin, tag.end - tag.begin);
    const TextSpan span{tag.begin, tag.end - tag.begin};
    const std::uint32_t declarations = scope_.enter(text);
    const Element element = element_names_.of(tag.name, scope_);
    const std::size_t depth = frames_.size();
    const Context outside = frames_.empty() ? Context{} : frames_.back().inside;
    Context inside = outside;
    const auto value = [&](Namespace space, std::string_view local) {
      return attribute(text, tag.begin, space, local);
    };
    const auto is_parent = [&](std::size_t at) { return at != npos && at + 1 == depth; };

    switch (element) {
      case Element::pict: picts_.push_back(OpenPict{depth, false, pending_.size()}); break;
      case Element::object: inside.object = true; break;
      case Element::control:
      case Element::ole_object:
        if (!picts_.empty() && is_parent(picts_.back().depth)) picts_.back().embeds = true;
        break;
      case Element::text_box_content:
        inside.placement = Placement::text_box;
        inside.group = false;
        break;
      case Element::table_cell: inside.placement = Placement::table; break;
      case Element::table_cell_width:
        if (is_at(depth - 1, Element::table_cell_properties) && is_at(depth - 2, Element::table_cell))
          read_cell_width(text, tag.begin, frames_[depth - 2].inside);
        break;
      case Element::body: inside.body = true; break;
      case Element::section_properties:
        if (!section_ && (is_at(depth - 1, Element::body) ||
                          (outside.body && outside.placement != Placement::text_box &&
                           is_at(depth - 1, Element::paragraph_properties) && is_at(depth - 2, Element::paragraph))))
          section_ = OpenSection{depth, !is_at(depth - 1, Element::body), {}};
        break;
      case Element::page_size:
      case Element::page_margins:
      case Element::columns:
      case Element::column:
        if (section_) read_section(text, tag.begin, element, depth);
        break;
      case Element::vml_group:
      case Element::word_group:
      case Element::canvas: inside.group = true; break;
      case Element::alternate_content: alternates_.push_back(OpenAlternate{depth, alternates_seen_++, false}); break;
      case Element::choice:
      case Element::fallback:
        if (!alternates_.empty() && is_parent(alternates_.back().depth)) {
          inside.alternate = static_cast<std::int64_t>(alternates_.back().id);
          inside.fallback = element == Element::fallback;
          if (inside.fallback && !alternates_.back().choice_holds_picture) inside.dead_fallback = true;
        }
        break;
      case Element::inline_drawing:
      case Element::anchor_drawing: {
        OpenDrawing drawing;
        drawing.depth = depth;
        drawing.element = span;
        drawing.context = outside;
        drawings_.push_back(drawing);
        break;
      }
      case Element::vml_box:
        boxes_.push_back(OpenBox{depth, value(Namespace::none, "style"), outside.group, false, std::nullopt});
        break;
      case Element::vml_shape:
      case Element::vml_image: {
        OpenShape shape;
        shape.depth = depth;
        shape.element = span;
        shape.context = outside;
        // The first of each name, in one pass over the tag's attributes.
        std::optional<TextSpan> type;
        std::optional<TextSpan> kind;
        AttributeReader reader(text);
        Attribute found;
        while (reader.next(found)) {
          const ExpandedName name = scope_.attribute(found.name);
          std::optional<TextSpan>* into = nullptr;
          if (name.space == Namespace::none) {
            if (name.local == "style") into = &shape.style;
            if (name.local == "alt") into = &shape.names.description;
            if (name.local == "type") into = &type;
          } else if (name.space == Namespace::office && name.local == "spt") {
            into = &kind;
          }
          if (into != nullptr && !*into) *into = TextSpan{tag.begin + found.value.offset, found.value.value.size()};
        }
        if (element == Element::vml_shape)
          boxes_.push_back(OpenBox{depth, shape.style, outside.group, false, std::nullopt});
        if (type) {
          std::string_view name = part_.substr(type->begin, type->size);
          if (name.starts_with('#')) name.remove_prefix(1);
          shape.text_box = name == "_x0000_t202";
        }
        if (kind) shape.text_box = shape.text_box || part_.substr(kind->begin, kind->size) == "202";
        if (element == Element::vml_image) read_image_reference(text, tag.begin, shape);
        shapes_.push_back(shape);
        break;
      }
      case Element::image_data:
        if (!shapes_.empty() && is_parent(shapes_.back().depth)) read_image_reference(text, tag.begin, shapes_.back());
        break;
      case Element::vml_text_box:
        if (!shapes_.empty() && is_parent(shapes_.back().depth)) shapes_.back().text_box = true;
        if (!boxes_.empty() && is_parent(boxes_.back().depth) && !boxes_.back().group) {
          OpenBox& shape = boxes_.back();
          if (!shape.measured) shape.width = within_bounds(read_style(part_, shape.style).width);
          shape.measured = true;
          if (const auto box = shape.width) {
            const auto inset = value(Namespace::none, "inset");
            const std::int64_t width =
                vml_text_width(*box, inset ? std::optional(part_.substr(inset->begin, inset->size)) : std::nullopt);
            inside.container = add_container(width, outside.container);
          }
        }
        break;
      case Element::text_path:
        if (!shapes_.empty() && is_parent(shapes_.back().depth)) shapes_.back().word_art = true;
        break;
      default: break;
    }
    if (innermost_is_member()) {
      on_member_content(tag, text, element, depth);
    } else if (!drawings_.empty()) {
      on_drawing_content(tag, text, element, depth, outside, inside);
    }
    // Filled in place: a whole Frame built first and copied in stalls on
    // reading back the bytes just written (store forwarding), a third of
    // the time this function takes.
    Frame& frame = frames_.emplace_back();
    frame.name = tag.name;
    frame.declarations = declarations;
    frame.element = element;
    frame.inside = inside;
  }

  std::size_t add_container(std::optional<std::int64_t> width, std::size_t outer) {
    containers_.push_back(Container{width, outer});
    return containers_.size() - 1;
  }

  // A w:tcW that states a width in twentieths of a point ("dxa", the
  // default) makes its cell a container; a percentage, "auto", "nil" or 0
  // state none.
  void read_cell_width(std::string_view text, std::size_t begin, Context& cell) {
    const auto type = attribute(text, begin, Namespace::wordprocessing, "type");
    if (type && part_.substr(type->begin, type->size) != "dxa") return;
    const auto w = attribute(text, begin, Namespace::wordprocessing, "w");
    const auto width = w ? read_layout_length(part_.substr(w->begin, w->size)) : std::nullopt;
    if (width && *width > 0) cell.container = add_container(width, cell.container);
  }

  void read_section(std::string_view text, std::size_t begin, Element element, std::size_t depth) {
    SectionLayout& layout = section_->layout;
    const auto length = [&](std::string_view local) -> std::optional<std::int64_t> {
      const auto span = attribute(text, begin, Namespace::wordprocessing, local);
      return span ? read_layout_length(part_.substr(span->begin, span->size)) : std::nullopt;
    };
    if (depth == section_->depth + 1) {
      switch (element) {
        case Element::page_size: layout.page_width = length("w"); break;
        case Element::page_margins:
          layout.left = length("left");
          layout.right = length("right");
          layout.gutter = length("gutter");
          break;
        case Element::columns: {
          const auto num = attribute(text, begin, Namespace::wordprocessing, "num");
          const auto columns = num ? read_integer(part_.substr(num->begin, num->size)) : std::nullopt;
          // Word offers far fewer; more is damage.
          if (columns && *columns >= 1 && *columns <= 1000) layout.columns = columns;
          layout.space = length("space");
          const auto equal = attribute(text, begin, Namespace::wordprocessing, "equalWidth");
          layout.equal_width = !equal || !is_off(part_.substr(equal->begin, equal->size));
          break;
        }
        default: break;
      }
    } else if (element == Element::column && depth == section_->depth + 2 && is_at(depth - 1, Element::columns)) {
      const auto width = length("w");
      if (width && *width > 0 && (!layout.narrowest_column || *width < *layout.narrowest_column))
        layout.narrowest_column = width;
    }
  }

  bool innermost_is_member() const {
    return !members_.empty() && (drawings_.empty() || members_.back().depth > drawings_.back().depth);
  }

  void read_image_reference(std::string_view text, std::size_t begin, OpenShape& shape) {
    // The first of each name, in one pass over the tag's attributes.
    enum Name { id, pict, relid, src, title, count };
    std::array<std::optional<TextSpan>, count> first;
    AttributeReader reader(text);
    Attribute found;
    while (reader.next(found)) {
      const ExpandedName name = scope_.attribute(found.name);
      std::optional<Name> which;
      if (name.space == Namespace::relationships && name.local == "id") which = id;
      if (name.space == Namespace::relationships && name.local == "pict") which = pict;
      if (name.space == Namespace::office && name.local == "relid") which = relid;
      if (name.space == Namespace::none && name.local == "src") which = src;
      if (name.space == Namespace::office && name.local == "title") which = title;
      if (which && !first[*which]) first[*which] = TextSpan{begin + found.value.offset, found.value.value.size()};
    }
    for (const Name reference : {id, pict, relid}) {
      if (first[reference] && first[reference]->size > 0) {
        shape.names_image = true;
        if (!shape.names.relationship) shape.names.relationship = first[reference];
      }
    }
    if (first[src] && first[src]->size > 0) {
      shape.names_image = true;
      shape.names.source = first[src];
    }
    if (first[title]) shape.names.name = first[title];
  }

  // The graphic of the innermost wp:inline or wp:anchor.
  void on_drawing_content(const Tag& tag, std::string_view text, Element element, std::size_t depth,
                          const Context& outside, Context& inside) {
    OpenDrawing& drawing = drawings_.back();
    if (depth <= drawing.depth) return;
    const std::size_t at = drawing.depth;
    const auto value = [&](Namespace space, std::string_view local) {
      return attribute(text, tag.begin, space, local);
    };
    const bool is_graphic = depth == at + 3 && is_at(at + 2, Element::graphic_data) && is_at(at + 1, Element::graphic);
    const std::size_t pic = drawing.pic_depth;
    switch (element) {
      case Element::extent:
        if (depth == at + 1) {
          drawing.extent_cx = value(Namespace::none, "cx");
          drawing.extent_cy = value(Namespace::none, "cy");
        }
        break;
      case Element::drawing_properties:
        if (depth == at + 1) {
          drawing.names.name = value(Namespace::none, "name");
          drawing.names.description = value(Namespace::none, "descr");
        }
        break;
      case Element::pic:
        if (is_graphic) {
          drawing.pic_depth = depth;
        } else if (outside.group) {
          OpenMember member;
          member.depth = depth;
          member.element = TextSpan{tag.begin, tag.end - tag.begin};
          member.context = outside;
          members_.push_back(member);
        }
        break;
      case Element::word_shape:
        if (is_graphic) drawing.shape_depth = depth;
        break;
      case Element::word_shape_text_box:
        if (drawing.shape_depth != npos && depth == drawing.shape_depth + 1) {
          drawing.text_box = true;
          // Its width is known once its wps:bodyPr, which follows, gives the insets.
          if (drawing.text_box_container == npos)
            drawing.text_box_container = add_container(std::nullopt, outside.container);
          inside.container = drawing.text_box_container;
        }
        break;
      case Element::word_shape_body:
        if (drawing.shape_depth != npos && depth == drawing.shape_depth + 1) {
          drawing.left_inset = within_bounds(integer_at(value(Namespace::none, "lIns")));
          drawing.right_inset = within_bounds(integer_at(value(Namespace::none, "rIns")));
        }
        break;
      case Element::blip:
        if (pic != npos && depth == pic + 2 && is_at(pic + 1, Element::pic_blip_fill)) {
          drawing.names.relationship = value(Namespace::relationships, "embed");
          if (!drawing.names.relationship) drawing.names.relationship = value(Namespace::relationships, "link");
        }
        if (drawing.shape_depth != npos && depth > drawing.shape_depth + 1 &&
            is_at(drawing.shape_depth + 1, Element::word_shape_properties))
          drawing.image_fill = true;
        break;
      case Element::transform:
        if (pic != npos && depth == pic + 2 && is_at(pic + 1, Element::pic_shape_properties)) {
          if (const auto rot = value(Namespace::none, "rot")) {
            const auto angle = read_integer(part_.substr(rot->begin, rot->size));
            constexpr std::int64_t kFullTurn = 21600000;  // 60,000ths of a degree
            const std::int64_t turned = angle ? ((*angle % kFullTurn) + kFullTurn) % kFullTurn : 0;
            drawing.quarter_turned = turned == kFullTurn / 4 || turned == kFullTurn / 4 * 3;
          }
        }
        break;
      case Element::transform_extent:
        if (pic != npos && depth == pic + 3 && is_at(pic + 2, Element::transform) &&
            is_at(pic + 1, Element::pic_shape_properties)) {
          drawing.shape_cx = value(Namespace::none, "cx");
          drawing.shape_cy = value(Namespace::none, "cy");
        }
        break;
      default: break;
    }
  }

  void on_member_content(const Tag& tag, std::string_view text, Element element, std::size_t depth) {
    OpenMember& member = members_.back();
    const std::size_t at = member.depth;
    const auto value = [&](Namespace space, std::string_view local) {
      return attribute(text, tag.begin, space, local);
    };
    if (element == Element::pic_properties && depth == at + 2) {
      member.names.name = value(Namespace::none, "name");
      member.names.description = value(Namespace::none, "descr");
    } else if (element == Element::blip && depth == at + 2 && is_at(at + 1, Element::pic_blip_fill)) {
      member.names.relationship = value(Namespace::relationships, "embed");
    } else if (element == Element::transform_extent && depth == at + 3 && is_at(at + 2, Element::transform) &&
               is_at(at + 1, Element::pic_shape_properties)) {
      member.cx = value(Namespace::none, "cx");
      member.cy = value(Namespace::none, "cy");
    }
  }

  void close(std::string_view name) {
    std::size_t up = 0;
    while (up < frames_.size() && up < kMatchDepth && !same_text(frames_[frames_.size() - 1 - up].name, name)) ++up;
    if (up == frames_.size() || up == kMatchDepth) return;
    for (std::size_t i = 0; i <= up; ++i) close_innermost();
  }

  void close_innermost() {
    Frame frame = frames_.back();
    frames_.pop_back();
    scope_.leave(frame.declarations);
    const std::size_t depth = frames_.size();
    if (!boxes_.empty() && boxes_.back().depth == depth) boxes_.pop_back();
    switch (frame.element) {
      case Element::section_properties:
        if (section_ && section_->depth == depth) {
          const std::int64_t width = text_width(section_->layout);
          if (!section_->in_paragraph) {
            last_section_ = width;
          } else if (is_at(depth - 2, Element::paragraph)) {
            frames_[depth - 2].ends_section = width;
          }
          section_.reset();
        }
        break;
      case Element::paragraph:
        if (frame.ends_section) breaks_.push_back(SectionBreak{position_, *frame.ends_section});
        break;
      case Element::body: has_body_ = true; break;
      case Element::vml_shape:
      case Element::vml_image:
        if (!shapes_.empty() && shapes_.back().depth == depth) {
          frame.holds_picture = finish(shapes_.back()) || frame.holds_picture;
          shapes_.pop_back();
        }
        break;
      case Element::inline_drawing:
      case Element::anchor_drawing:
        if (!drawings_.empty() && drawings_.back().depth == depth) {
          frame.holds_picture = finish(drawings_.back()) || frame.holds_picture;
          drawings_.pop_back();
        }
        break;
      case Element::pic:
        if (!members_.empty() && members_.back().depth == depth) {
          finish(members_.back());
          members_.pop_back();
        }
        break;
      case Element::pict:
        if (!picts_.empty() && picts_.back().depth == depth) {
          frame.holds_picture = finish(picts_.back()) || frame.holds_picture;
          picts_.pop_back();
        }
        break;
      case Element::choice:
        if (frame.holds_picture && !alternates_.empty() && alternates_.back().depth + 1 == depth)
          alternates_.back().choice_holds_picture = true;
        break;
      case Element::alternate_content:
        if (!alternates_.empty() && alternates_.back().depth == depth) alternates_.pop_back();
        break;
      default: break;
    }
    if (frame.holds_picture && !frames_.empty()) frames_.back().holds_picture = true;
  }

  static std::optional<KeptReason> reason_to_keep(const Context& context) {
    if (context.object) return KeptReason::embedded_object;
    if (context.group) return KeptReason::group;
    if (context.dead_fallback) return KeptReason::chart_fallback;
    return std::nullopt;
  }

  static std::optional<Alternative> alternative_of(const Context& context) {
    if (context.alternate < 0) return std::nullopt;
    return Alternative{static_cast<std::size_t>(context.alternate), context.fallback};
  }

  std::optional<std::int64_t> integer_at(const std::optional<TextSpan>& span) const {
    if (!span) return std::nullopt;
    return read_integer(part_.substr(span->begin, span->size));
  }

  std::optional<Extent> extent_of(const std::optional<TextSpan>& cx_span,
                                  const std::optional<TextSpan>& cy_span) const {
    const auto cx = integer_at(cx_span);
    const auto cy = integer_at(cy_span);
    if (!cx || !cy || *cx < 0 || *cy < 0) return std::nullopt;
    return Extent{*cx, *cy};
  }

  // Whether it is a picture of this part (not one waiting for its w:pict).
  bool finish(const OpenShape& shape) {
    if (!shape.names_image || shape.word_art) return false;
    VmlStyle style = read_style(part_, shape.style);
    std::optional<Extent> size;
    if (style.lengths) {
      const VmlLength& width = style.lengths->first.back();
      const VmlLength& height = style.lengths->second.back();
      const auto cx = to_emu(width.value * emu_per(width.unit));
      const auto cy = to_emu(height.value * emu_per(height.unit));
      if (cx && cy) size = Extent{*cx, *cy};
    }
    auto reason = reason_to_keep(shape.context);
    if (!reason && shape.text_box) reason = KeptReason::text_box;
    if (reason) {
      keep(*reason, PictureKind::vml, shape.element, shape.context.placement, shape.names, size,
           shape.context.container);
      return false;
    }
    if (!size) return false;
    Picture picture;
    picture.kind = PictureKind::vml;
    picture.element = shape.element;
    picture.placement = shape.context.placement;
    picture.names = shape.names;
    picture.size = *size;
    picture.quarter_turned = style.quarter_turned;
    picture.alternative = alternative_of(shape.context);
    picture.widths = std::move(style.lengths->first);
    picture.heights = std::move(style.lengths->second);
    const bool waits = !picts_.empty();
    if (waits) pending_.push_back(found_.pictures.size());
    add(std::move(picture), shape.context.container);
    return !waits;
  }

  bool finish(const OpenPict& pict) {
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pict.first_pending);
    const bool holds_picture = !pict.embeds && first != pending_.end();
    if (pict.embeds && first != pending_.end()) {
      // Its pictures are the embedded object's preview after all: kept, and
      // the pictures found after the first of them (in its text boxes)
      // moved up over them, in one pass.
      std::size_t to = *first;
      auto next = first;
      for (std::size_t from = *first; from < found_.pictures.size(); ++from) {
        if (next != pending_.end() && *next == from) {
          const Picture& picture = found_.pictures[from];
          keep(KeptReason::embedded_object, picture.kind, picture.element, picture.placement, picture.names,
               picture.size, picture_containers_[from]);
          ++next;
          continue;
        }
        if (to != from) {
          found_.pictures[to] = std::move(found_.pictures[from]);
          picture_containers_[to] = picture_containers_[from];
        }
        ++to;
      }
      found_.pictures.erase(found_.pictures.begin() + static_cast<std::ptrdiff_t>(to), found_.pictures.end());
      picture_containers_.erase(picture_containers_.begin() + static_cast<std::ptrdiff_t>(to),
                                picture_containers_.end());
    }
    pending_.erase(first, pending_.end());
    return holds_picture;
  }

  bool finish(const OpenDrawing& drawing) {
    if (drawing.text_box_container != npos) {
      // The text is as wide as the box less its insets, 0.1 in each by default.
      constexpr std::int64_t kDefaultInset = 91440;
      if (const auto box = within_bounds(integer_at(drawing.extent_cx)); box && *box >= 0) {
        containers_[drawing.text_box_container].width = std::max<std::int64_t>(
            0, *box - drawing.left_inset.value_or(kDefaultInset) - drawing.right_inset.value_or(kDefaultInset));
      }
    }
    const std::optional<Extent> size = extent_of(drawing.extent_cx, drawing.extent_cy);
    const auto keep_drawing = [&](KeptReason reason) {
      keep(reason, PictureKind::drawingml, drawing.element, drawing.context.placement, drawing.names, size,
           drawing.context.container);
    };
    if (drawing.pic_depth == npos) {
      if (drawing.text_box && drawing.image_fill) keep_drawing(KeptReason::text_box);
      return false;
    }
    if (const auto reason = reason_to_keep(drawing.context)) {
      keep_drawing(*reason);
      return false;
    }
    if (!size) return false;
    Picture picture;
    picture.kind = PictureKind::drawingml;
    picture.element = drawing.element;
    picture.placement = drawing.context.placement;
    picture.names = drawing.names;
    picture.size = *size;
    picture.quarter_turned = drawing.quarter_turned;
    picture.alternative = alternative_of(drawing.context);
    picture.extent_cx = *drawing.extent_cx;
    picture.extent_cy = *drawing.extent_cy;
    // Only numbers are ever rewritten: a picture's own size that is not
    // one (damaged markup) is left as it is.
    if (integer_at(drawing.shape_cx) && integer_at(drawing.shape_cy)) {
      picture.shape_cx = drawing.shape_cx;
      picture.shape_cy = drawing.shape_cy;
    }
    add(std::move(picture), drawing.context.container);
    return true;
  }

  void finish(const OpenMember& member) {
    keep(KeptReason::group, PictureKind::drawingml, member.element, member.context.placement, member.names,
         extent_of(member.cx, member.cy), member.context.container);
  }

  void add(Picture picture, std::size_t container) {
    found_.pictures.push_back(std::move(picture));
    picture_containers_.push_back(container);
  }
  void keep(KeptReason reason, PictureKind kind, TextSpan element, Placement placement, const ObjectNames& names,
            const std::optional<Extent>& size, std::size_t container) {
    KeptObject kept;
    kept.reason = reason;
    kept.kind = kind;
    kept.element = element;
    kept.placement = placement;
    kept.names = names;
    kept.size = size;
    found_.kept.push_back(kept);
    kept_containers_.push_back(container);
  }

  // Once the part is read: the widths of the containers (one that states
  // none lets the one it stands in count) and of the sections.
  void lay_out() {
    std::vector<std::optional<std::int64_t>> widths(containers_.size());
    for (std::size_t i = 0; i < containers_.size(); ++i) {
      const Container& c = containers_[i];
      widths[i] = c.width || c.outer == npos ? c.width : widths[c.outer];  // an outer one comes first
    }
    if (has_body_) {
      for (const SectionBreak& b : breaks_) found_.section_text_widths.push_back(b.width);
      found_.section_text_widths.push_back(last_section_.value_or(text_width(SectionLayout{})));
    }
    const auto place = [&](auto& object, std::size_t container) {
      if (container != npos) object.container_width = widths[container];
      if (found_.section_text_widths.empty()) return;
      // The first section that ends at or after it.
      const auto after = std::upper_bound(breaks_.begin(), breaks_.end(), object.element.begin,
                                          [](std::size_t at, const SectionBreak& b) { return at < b.end; });
      object.section = std::min<std::size_t>(after - breaks_.begin(), found_.section_text_widths.size() - 1);
    };
    for (std::size_t i = 0; i < found_.pictures.size(); ++i) place(found_.pictures[i], picture_containers_[i]);
    for (std::size_t i = 0; i < found_.kept.size(); ++i) place(found_.kept[i], kept_containers_[i]);
  }

  std::string_view part_;
  NamespaceScope scope_;
  ElementNames element_names_;
  std::vector<Frame> frames_;
  std::vector<OpenDrawing> drawings_;
  std::vector<OpenMember> members_;
  std::vector<OpenShape> shapes_;
  std::vector<OpenPict> picts_;
  // Where in found_.pictures the pictures of the open w:pict elements are,
  // innermost last.
  std::vector<std::size_t> pending_;
  std::vector<OpenAlternate> alternates_;
  std::size_t alternates_seen_ = 0;
  std::vector<OpenBox> boxes_;
  std::vector<Container> containers_;
  std::optional<OpenSection> section_;
  // Where each paragraph that ends a section ends, and its text width.
  struct SectionBreak {
    std::size_t end = 0;
    std::int64_t width = 0;
  };
  std::vector<SectionBreak> breaks_;
  std::optional<std::int64_t> last_section_;  // the body's own w:sectPr
  bool has_body_ = false;
  std::size_t position_ = 0;  // just after the tag being read
  PartPictures found_;
  // Beside found_'s pictures and kept objects: the container each stands in.
  std::vector<std::size_t> picture_containers_;
  std::vector<std::size_t> kept_containers_;
};

}  // namespace

double emu_per(VmlUnit unit) {
  switch (unit) {
    case VmlUnit::px: return kEmuPerPixel;
    case VmlUnit::in: return kEmuPerInch;
    case VmlUnit::cm: return kEmuPerCentimetre;
    case VmlUnit::mm: return kEmuPerMillimetre;
    case VmlUnit::pc: return kEmuPerPica;
    case VmlUnit::pt: break;
  }
  return kEmuPerPoint;
}

std::size_t PartPictures::count(PictureKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(pictures.begin(), pictures.end(), [&](const Picture& p) { return p.kind == kind; }));
}

PartPictures find_pictures(std::string_view part) { return PictureFinder(part).run(); }

struct PictureSearch::State {
  explicit State(std::string_view part) : finder(part) {}
  PictureFinder finder;
};

PictureSearch::PictureSearch(std::string_view part) : state_(std::make_unique<State>(part)) {}
PictureSearch::~PictureSearch() = default;
void PictureSearch::on_tag(const Tag& tag) { state_->finder.on_tag(tag); }
PartPictures PictureSearch::finish() && { return state_->finder.finish(); }

bool may_hold_drawingml_pictures(std::string_view part) {
  // A tag's name runs from its "<" to a space, "/", ">" or the end of the
  // text; the local name pic ends it after "<" or a prefix's ":".
  const auto names_pic = [&](std::size_t at) {
    if (at == 0 || (part[at - 1] != '<' && part[at - 1] != ':')) return false;
    const std::size_t after = at + 3;
    if (after == part.size()) return true;
    const char c = part[after];
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
  };
  for (std::size_t at = part.find("pic"); at != std::string_view::npos; at = part.find("pic", at + 1)) {
    if (names_pic(at)) return true;
  }
  return false;
}

}  // namespace dorvanel
