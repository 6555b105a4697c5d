/*
 * Runs find_pictures over small hand-built document parts and checks which objects come back as
 * pictures, which as kept objects with a reason, and which not at all. The parameterised test
 * reduces each result to Found and Kept rows and compares them, in order, with a table of cases.
 * The same table checks the quick DrawingML test and a PictureSearch fed tag by tag from the style
 * rewrite. Two plain tests cover what the rows leave out: recognition by namespace whatever the
 * prefix, and the names, relationships, sizes and offsets of each picture.
 */
#include "inspect/pictures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "inspect/markup.hpp"
#include "resize/style_rewrite.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::alternate_content;
using testing::drawing_graphic;
using testing::drawing_picture;

// Both lengths carry a unit, so the size can be read; the case with width:auto shows that a shape
// whose size cannot be read is not reported at all.
const std::string kStyle = "width:100pt;height:50pt";
// A VML picture needs image data that names an image, here through r:id. Cases that drop the id or
// add a v:textpath expect no picture, so this string is the baseline they depart from.
const std::string kShape =
    "<w:pict><v:shape type=\"#_x0000_t75\" style=\"" + kStyle + "\"><v:imagedata r:id=\"rId4\"/></v:shape></w:pict>";
// The group and shape cases pass these two to drawing_graphic as the kind of graphic their markup
// holds.
const std::string kGroupUri = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
const std::string kShapeUri = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
// A group member states its size only in its own a:ext, here 5 by 7, and has no drawing wrapper of
// its own. It binds the pic prefix itself but leaves a and r to the markup around it, so it cannot
// stand alone as a part.
const std::string kPicture =
    "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"2\" "
    "name=\"member\"/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId3\"/></pic:blipFill><pic:spPr><a:xfrm><a:off "
    "x=\"0\" y=\"0\"/><a:ext cx=\"5\" cy=\"7\"/></a:xfrm></pic:spPr></pic:pic>";

// Holds just the fields the table judges. Sizes, names and offsets are left out so that a row
// stays independent of where its markup falls in the part.
struct Found {
  PictureKind kind;
  Placement placement;
  // A row that gives only kind and placement therefore also asserts that the picture lies in no
  // alternate content. Where it does, the choice and its fallback share the number and differ in
  // the flag: Alternative{0, false} for the choice, Alternative{0, true} for the fallback.
  std::optional<Alternative> alternative = std::nullopt;
  bool operator==(const Found&) const = default;
};
// The reason alone would not do: in the case of an embedded object with a fallback, the two kept
// objects differ in kind as well, VML for the object and DrawingML for the fallback.
struct Kept {
  KeptReason reason;
  PictureKind kind;
  bool operator==(const Kept&) const = default;
};

struct ModelCase {
  std::string label;
  std::string body;
  // Order counts, since the vectors are compared element by element: pictures are expected in the
  // order they stand in the part, a choice's before its fallback's.
  std::vector<Found> pictures;
  // Left empty, it asserts that nothing was kept. A row with both lists empty, such as WordArt,
  // says that the object is neither a picture nor worth reporting as kept.
  std::vector<Kept> kept = {};
};

// GoogleTest prints a parameter through this operator, so a failing case shows its label instead
// of a dump of bytes.
std::ostream& operator<<(std::ostream& out, const ModelCase& c) { return out << c.label; }

// Holds no state; it only ties the parameter type to the test below.
class PictureModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PictureModel, FindsThePicturesAndWhatOnlyLooksLikeOne) {
  const ModelCase& c = GetParam();
  const std::string part = testing::document_xml(c.body);
  const PartPictures found = find_pictures(part);
  std::vector<Found> pictures;
  // The spans and the size are dropped here, but the comparison with the search at the end uses
  // the whole result, so they are still checked for agreement there.
  for (const Picture& p : found.pictures) pictures.push_back(Found{p.kind, p.placement, p.alternative});
  std::vector<Kept> kept;
  for (const KeptObject& k : found.kept) kept.push_back(Kept{k.reason, k.kind});
  EXPECT_EQ(pictures, c.pictures);
  // Checked apart from the pictures, so an object moved from one list to the other fails both
  // comparisons.
  EXPECT_EQ(kept, c.kept);
  // The quick test, after which only parts with an element named pic are
  // searched, skips none that holds a DrawingML picture.
  EXPECT_TRUE(may_hold_drawingml_pictures(part) || found.count(PictureKind::drawingml) == 0);
  // Fed the tags the style rewrite reads, a search finds the same.
  PictureSearch search(part);
  // The target only has to make the rewrite run. The edits it returns are ignored; what matters is
  // the callback, which hands each tag on to the search.
  ResizeTarget target;
  target.width = 5;
  vshape_style_edits(part, target, ResizeOptions{}, [&](const Tag& tag) { search.on_tag(tag); });
  // finish is called on an rvalue because it ends the search; the object is not used again
  // afterwards.
  EXPECT_EQ(std::move(search).finish(), found);
}

// Short names keep the rows of the table readable.
constexpr PictureKind kDrawing = PictureKind::drawingml;
constexpr PictureKind kVml = PictureKind::vml;
constexpr Placement kBody = Placement::body;

// Rows read as label, body, expected pictures, expected kept objects. Tests are numbered by
// position, so labels may hold spaces. The prefix makes the suite Cases/PictureModel, which leaves
// the plain name free for the ordinary tests below. Several rows differ from a neighbour in one
// respect: the same shape is a picture alone, a preview beside a w:control, a member inside a
// v:group and a chart's fallback inside alternate content.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureModel,
    ::testing::Values(
        ModelCase{"DrawingML picture", drawing_picture(100, 50), {{kDrawing, kBody}}},
        ModelCase{"VML picture", kShape, {{kVml, kBody}}},
        ModelCase{"v:image with image data", testing::vml_image(kStyle), {{kVml, kBody}}},
        ModelCase{"v:image naming its image",
                  "<w:pict><v:image src=\"a.png\" style=\"" + kStyle + "\"/></w:pict>",
                  {{kVml, kBody}}},
        ModelCase{"v:shape whose image data names nothing",
                  "<w:pict><v:shape style=\"" + kStyle + "\"><v:imagedata o:title=\"\"/></v:shape></w:pict>",
                  {}},
        ModelCase{"WordArt",
                  "<w:pict><v:shape style=\"" + kStyle +
                      "\"><v:imagedata r:id=\"rId4\"/><v:textpath string=\"A\"/></v:shape></w:pict>",
                  {}},
        ModelCase{"VML picture of unreadable size",
                  "<w:pict><v:shape style=\"width:auto;height:50pt\">"
                  "<v:imagedata r:id=\"rId4\"/></v:shape></w:pict>",
                  {}},
        ModelCase{"embedded object", testing::embedded_spreadsheet(kStyle), {}, {{KeptReason::embedded_object, kVml}}},
        ModelCase{"embedded object written as w:pict",
                  testing::ole_in_pict(kStyle),
                  {},
                  {{KeptReason::embedded_object, kVml}}},
        ModelCase{"control",
                  "<w:pict><v:shape style=\"" + kStyle +
                      "\"><v:imagedata r:id=\"rId4\"/></v:shape><w:control r:id=\"rId5\"/></w:pict>",
                  {},
                  {{KeptReason::embedded_object, kVml}}},
        // The control makes the w:pict's own pictures previews; what its
        // text box holds, found between them, stays a picture.
        ModelCase{"control beside pictures and a text box of pictures",
                  "<w:pict><v:shape style=\"" + kStyle + "\"><v:imagedata r:id=\"rId4\"/></v:shape><v:shape style=\"" +
                      kStyle + "\"><v:textbox><w:txbxContent><w:p><w:r>" + drawing_picture(10, 5) + kShape +
                      "</w:r></w:p></w:txbxContent></v:textbox></v:shape><v:shape style=\"" + kStyle +
                      "\"><v:imagedata r:id=\"rId6\"/></v:shape><w:control r:id=\"rId5\"/></w:pict>",
                  {{kDrawing, Placement::text_box}, {kVml, Placement::text_box}},
                  {{KeptReason::embedded_object, kVml}, {KeptReason::embedded_object, kVml}}},
        ModelCase{"text box with an image fill, by its type",
                  testing::vml_text_box_with_image(kStyle, true),
                  {},
                  {{KeptReason::text_box, kVml}}},
        ModelCase{"text box with an image fill, by its text",
                  testing::vml_text_box_with_image(kStyle, false),
                  {},
                  {{KeptReason::text_box, kVml}}},
        ModelCase{"DrawingML text box with an image fill",
                  drawing_graphic(100, 50, kShapeUri,
                                  "<wps:wsp><wps:spPr><a:blipFill><a:blip r:embed=\"rId3\"/></a:blipFill></wps:spPr>"
                                  "<wps:txbx><w:txbxContent><w:p/></w:txbxContent></wps:txbx></wps:wsp>"),
                  {},
                  {{KeptReason::text_box, kDrawing}}},
        ModelCase{"VML group",
                  "<w:pict><v:group style=\"width:1pt;height:1pt\"><v:shape style=\"width:10;height:5\">"
                  "<v:imagedata r:id=\"rId4\"/></v:shape></v:group></w:pict>",
                  {},
                  {{KeptReason::group, kVml}}},
        ModelCase{"DrawingML group",
                  drawing_graphic(100, 50, kGroupUri, "<wpg:wgp>" + kPicture + "</wpg:wgp>"),
                  {},
                  {{KeptReason::group, kDrawing}}},
        // What a text box holds is text, not a member of the group.
        ModelCase{"picture in a grouped text box",
                  "<w:pict><v:group><v:shape><v:textbox><w:txbxContent><w:p><w:r>" + drawing_picture(100, 50) +
                      "</w:r></w:p></w:txbxContent></v:textbox></v:shape></v:group></w:pict>",
                  {{kDrawing, Placement::text_box}}},
        ModelCase{"picture in a table",
                  "<w:tbl><w:tr><w:tc><w:p><w:r>" + drawing_picture(100, 50) + "</w:r></w:p></w:tc></w:tr></w:tbl>",
                  {{kDrawing, Placement::table}}},
        ModelCase{"chart fallback",
                  alternate_content("cx1", testing::chart_drawing(100, 50), drawing_picture(100, 50)),
                  {},
                  {{KeptReason::chart_fallback, kDrawing}}},
        ModelCase{"chart fallback in VML",
                  alternate_content("cx", testing::chart_drawing(100, 50), kShape),
                  {},
                  {{KeptReason::chart_fallback, kVml}}},
        ModelCase{"ink fallback",
                  alternate_content("aink", testing::ink_drawing(100, 50), drawing_picture(100, 50)),
                  {},
                  {{KeptReason::chart_fallback, kDrawing}}},
        ModelCase{"embedded object's fallback",
                  alternate_content("w14", testing::embedded_spreadsheet(kStyle), drawing_picture(100, 50)),
                  {},
                  {{KeptReason::embedded_object, kVml}, {KeptReason::chart_fallback, kDrawing}}},
        ModelCase{"picture with a fallback",
                  alternate_content("wp14", drawing_picture(100, 50), kShape),
                  {{kDrawing, kBody, Alternative{0, false}}, {kVml, kBody, Alternative{0, true}}}},
        // The choice's picture is in a text box; the fallback's follows it.
        ModelCase{
            "picture in a text box with a fallback",
            alternate_content("wps",
                              drawing_graphic(100, 50, kShapeUri,
                                              "<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r>" + drawing_picture(10, 5) +
                                                  "</w:r></w:p></w:txbxContent></wps:txbx></wps:wsp>"),
                              "<w:pict><v:shape type=\"#_x0000_t202\"><v:textbox><w:txbxContent><w:p><w:r>" + kShape +
                                  "</w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict>"),
            {{kDrawing, Placement::text_box, Alternative{0, false}},
             {kVml, Placement::text_box, Alternative{0, true}}}},
        ModelCase{"unclosed at the end of the part",
                  "<w:pict><v:shape style=\"" + kStyle + "\"><v:imagedata r:id=\"rId4\"/>",
                  {{kVml, kBody}}}));

// Elements are known by namespace and local name, whatever the prefix.
TEST(PictureModel, ReadsNamespacesNotPrefixes) {
  // One DrawingML picture is the source of most cases, so they differ in how names are bound, not
  // in what is drawn.
  const std::string picture = drawing_picture(100, 50);
  // Three renamings are applied from the inside out, and each works on the result of the one
  // before: first wp, then a, then pic.
  const std::string renamed = testing::renamed_prefix(
      testing::renamed_prefix(testing::renamed_prefix(picture, "wp", "d"), "a", "x"), "pic", "p");
  const std::string elsewhere = "urn:example:elsewhere";
  const std::string drawing_name = "http://schemas.openxmlformats.org/drawingml/2006/main";
  std::string rebound = picture;
  // Only the first occurrence is replaced. The name must be present, because replace throws
  // std::out_of_range when find returns npos.
  rebound.replace(rebound.find(drawing_name), drawing_name.size(), elsewhere);
  // The last two cases check the scope of a binding. A v prefix rebound on one w:r must hold
  // inside it and end with it, so of two identical shapes one counts. They are tried in both
  // orders because an answer remembered by the tag's spelling alone would be right for the first
  // shape and wrong for the second.
  const struct {
    std::string label;
    std::string part;
    std::size_t drawings;
    std::size_t vml;
  } cases[] = {
      {"DrawingML as the default namespace", testing::document_xml(testing::renamed_prefix(picture, "a", "")), 1, 0},
      {"the picture's elements in the default namespace",
       testing::document_xml(testing::renamed_prefix(picture, "pic", "")), 1, 0},
      {"prefixes of the author's choice", testing::document_xml(renamed), 1, 0},
      {"Strict names", testing::with_strict_names(testing::declared_document_xml(picture + kShape)), 1, 1},
      {"a prefix bound to another namespace", testing::document_xml(rebound), 0, 0},
      {"VML's prefix bound elsewhere on an inner element",
       testing::document_xml("<w:r xmlns:v=\"" + elsewhere + "\">" + kShape + "</w:r>" + kShape), 0, 1},
      {"VML's prefix bound elsewhere after a picture of the same names",
       testing::document_xml(kShape + "<w:r xmlns:v=\"" + elsewhere + "\">" + kShape + "</w:r>"), 0, 1},
  };
  for (const auto& c : cases) {
    const PartPictures found = find_pictures(c.part);
    EXPECT_EQ(found.count(PictureKind::drawingml), c.drawings) << c.label;
    // The quick test may say yes for a part without pictures, but a no for a part that has one
    // would make the search miss it.
    EXPECT_TRUE(may_hold_drawingml_pictures(c.part) || c.drawings == 0) << c.label;
    EXPECT_EQ(found.count(PictureKind::vml), c.vml) << c.label;
  }
}

TEST(PictureModel, TellsWhatEachPictureIsCalledAndShows) {
  const std::string part =
      testing::document_xml(drawing_picture(1000, 500) +
                            "<w:pict><v:shape alt=\"logo &amp; name\" style=\"width:1in;height:36pt\">"
                            "<v:imagedata r:id=\"rId4\" o:title=\"Logo\"/></v:shape></w:pict>");
  // The result points into part by offset, so part has to stay unchanged while the spans are read.
  const PartPictures found = find_pictures(part);
  // An assertion, not an expectation, because the elements are indexed below.
  ASSERT_EQ(found.pictures.size(), 2u);
  // Cuts the spanned text out of the part. An absent span gives "(none)", so it cannot be mistaken
  // for an attribute that is present but empty.
  const auto text = [&](const std::optional<TextSpan>& span) {
    return span ? std::string(part.substr(span->begin, span->size)) : std::string("(none)");
  };
  const Picture& drawing = found.pictures[0];
  EXPECT_EQ(text(drawing.names.name), "Graphic 1");
  EXPECT_EQ(text(drawing.names.relationship), "rId9");
  EXPECT_EQ(drawing.size, (Extent{1000, 500}));
  const Picture& shape = found.pictures[1];
  // For VML the name comes from o:title on the image data, while the description comes from alt on
  // the shape.
  EXPECT_EQ(text(shape.names.name), "Logo");
  // The span covers the source text, so the entity is still escaped; whoever shows it has to
  // decode it.
  EXPECT_EQ(text(shape.names.description), "logo &amp; name");
  EXPECT_EQ(text(shape.names.relationship), "rId4");
  // An inch is 914400 EMU and a point 12700, so 1in by 36pt is 914400 by 457200.
  EXPECT_EQ(shape.size, (Extent{914400, 457200}));
  // The element starts at the shape's own opening bracket, not at the w:pict around it.
  EXPECT_EQ(part.substr(shape.element.begin, 9), "<v:shape ");
}

}  // namespace
}  // namespace dorvanel
