#include "inspect/pictures.hpp"

#include <charconv>
#include <string>

#include "inspect/markup.hpp"

namespace dorvanel {
namespace {

std::optional<std::int64_t> read_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// An attribute of the tag at `tag`, with its span in the whole part.
std::optional<TextSpan> attribute_span(std::string_view part, const Tag& tag, std::string_view name) {
  const std::string_view text = part.substr(tag.begin, tag.end - tag.begin);
  const auto found = find_attribute(text, name);
  if (!found) return std::nullopt;
  return TextSpan{tag.begin + found->offset, found->value.size()};
}

// A drawing (wp:inline or wp:anchor) while its content is read.
struct OpenDrawing {
  std::size_t depth = 0;  // of the wp:inline or wp:anchor element
  std::optional<TextSpan> extent_cx;
  std::optional<TextSpan> extent_cy;
  bool holds_picture = false;
  DrawingPicture picture;
};

// A v:shape while its content is read.
struct OpenShape {
  std::size_t depth = 0;
  TextSpan tag;
  bool eligible = false;  // outside groups and embedded objects
  bool names_image = false;
};

class PictureFinder {
 public:
  explicit PictureFinder(std::string_view part) : part_(part) {}

  PartPictures run() {
    scan_tags(part_, [this](const Tag& tag) { on_tag(tag); });
    return std::move(found_);
  }

 private:
  // The deepest element names are enough to place every element this looks
  // at; an end tag that matches none of them is ignored.
  static constexpr std::size_t kMatchDepth = 64;

  std::string_view parent(std::size_t up = 0) const {
    return names_.size() > up ? names_[names_.size() - 1 - up] : std::string_view();
  }

  void on_tag(const Tag& tag) {
    if (tag.kind == TagKind::end) {
      close(tag.name);
      return;
    }
    open(tag);
    if (tag.kind == TagKind::empty) close(tag.name);
  }

  void open(const Tag& tag) {
    const std::size_t depth = names_.size();  // the new element's
    const std::string_view name = tag.name;
    if (name == "wp:inline" || name == "wp:anchor") {
      drawings_.push_back(OpenDrawing{depth, {}, {}, false, {}});
    } else if (!drawings_.empty()) {
      on_drawing_content(tag, depth, drawings_.back());
    }
    if (name == "v:group") ++groups_;
    if (name == "w:object") ++objects_;
    if (name == "v:shape") {
      shapes_.push_back(
          OpenShape{depth, TextSpan{tag.begin, tag.end - tag.begin}, groups_ == 0 && objects_ == 0, false});
    } else if (name == "v:imagedata" && !shapes_.empty() && shapes_.back().depth + 1 == depth) {
      for (const char* reference : {"r:id", "o:relid", "src"}) {
        const auto value = attribute_span(part_, tag, reference);
        if (value && value->size > 0) shapes_.back().names_image = true;
      }
    }
    names_.push_back(name);
  }

  void on_drawing_content(const Tag& tag, std::size_t depth, OpenDrawing& drawing) {
    const std::size_t level = depth - drawing.depth;
    const std::string_view name = tag.name;
    if (level == 1 && name == "wp:extent") {
      drawing.extent_cx = attribute_span(part_, tag, "cx");
      drawing.extent_cy = attribute_span(part_, tag, "cy");
    } else if (level == 3 && name == "pic:pic" && parent() == "a:graphicData" && parent(1) == "a:graphic") {
      drawing.holds_picture = true;
    } else if (level == 5 && name == "a:xfrm" && parent() == "pic:spPr" && parent(1) == "pic:pic" &&
               drawing.holds_picture) {
      if (const auto rot = attribute_span(part_, tag, "rot")) {
        const auto angle = read_integer(part_.substr(rot->begin, rot->size));
        constexpr std::int64_t kFullTurn = 21600000;  // 60,000ths of a degree
        const std::int64_t turned = angle ? ((*angle % kFullTurn) + kFullTurn) % kFullTurn : 0;
        drawing.picture.quarter_turned = turned == kFullTurn / 4 || turned == kFullTurn / 4 * 3;
      }
    } else if (level == 6 && name == "a:ext" && parent() == "a:xfrm" && parent(1) == "pic:spPr" &&
               drawing.holds_picture) {
      drawing.picture.shape_cx = attribute_span(part_, tag, "cx");
      drawing.picture.shape_cy = attribute_span(part_, tag, "cy");
    }
  }

  void close(std::string_view name) {
    std::size_t up = 0;
    while (up < names_.size() && up < kMatchDepth && parent(up) != name) ++up;
    if (up == names_.size() || up == kMatchDepth) return;
    for (std::size_t i = 0; i <= up; ++i) close_innermost();
  }

  void close_innermost() {
    const std::size_t depth = names_.size() - 1;
    const std::string_view name = names_.back();
    names_.pop_back();
    if (name == "v:group" && groups_ > 0) --groups_;
    if (name == "w:object" && objects_ > 0) --objects_;
    if (!shapes_.empty() && shapes_.back().depth == depth) {
      const OpenShape& shape = shapes_.back();
      if (shape.eligible && shape.names_image) found_.vml.push_back(VmlPicture{shape.tag});
      shapes_.pop_back();
    }
    if (!drawings_.empty() && drawings_.back().depth == depth) {
      finish(drawings_.back());
      drawings_.pop_back();
    }
  }

  void finish(OpenDrawing& drawing) {
    if (!drawing.holds_picture || !drawing.extent_cx || !drawing.extent_cy) return;
    const auto cx = read_integer(part_.substr(drawing.extent_cx->begin, drawing.extent_cx->size));
    const auto cy = read_integer(part_.substr(drawing.extent_cy->begin, drawing.extent_cy->size));
    if (!cx || !cy || *cx < 0 || *cy < 0) return;
    DrawingPicture& picture = drawing.picture;
    picture.extent_cx = *drawing.extent_cx;
    picture.extent_cy = *drawing.extent_cy;
    picture.cx = *cx;
    picture.cy = *cy;
    // Only numbers are ever rewritten: a picture's own size that is not
    // one (damaged markup) is left as it is.
    const auto is_number = [&](const std::optional<TextSpan>& span) {
      return span && read_integer(part_.substr(span->begin, span->size)).has_value();
    };
    if (!is_number(picture.shape_cx) || !is_number(picture.shape_cy))
      picture.shape_cx = picture.shape_cy = std::nullopt;
    found_.drawings.push_back(picture);
  }

  std::string_view part_;
  std::vector<std::string_view> names_;
  std::vector<OpenDrawing> drawings_;
  std::vector<OpenShape> shapes_;
  std::size_t groups_ = 0;
  std::size_t objects_ = 0;
  PartPictures found_;
};

}  // namespace

PartPictures find_pictures(std::string_view part) { return PictureFinder(part).run(); }

}  // namespace dorvanel
