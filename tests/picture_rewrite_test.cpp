/*
 * Runs rewrite_pictures over small parts and compares the resulting text byte for byte, so markup
 * around a picture is covered as much as its size. The parameterized cases pair a body with its
 * expected result and are run twice, which also shows that a finished part is left alone. Separate
 * tests cover resizing in two steps, lengths that overflow, pictures inside a text box and
 * unbalanced markup; two of them use find_pictures to read sizes or counts back. Sizes are
 * requested in centimetres, while DrawingML stores EMU and VML keeps lengths with units in a
 * style.
 */
#include "resize/picture_rewrite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "inspect/pictures.hpp"
#include "support/engine_errors.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::drawing_graphic;
using testing::drawing_picture;

// `part` is a complete part, not a body fragment. Without a height the picture keeps its
// proportions; with a height and keep_aspect false both sides are set, which may distort it.
PictureRewrite rewrite_part(const std::string& part, double width = 10, std::optional<double> height = std::nullopt,
                            bool keep_aspect = false) {
  ResizeOptions options;
  options.keep_aspect = keep_aspect;
  // Every picture, however small: the size rules have their own tests.
  ResizeTarget target{width, height, Unit::centimetre};
  // Some fixtures are only 100 by 50 EMU. Under a minimum size they could be passed over, and a
  // test would then be checking that rule instead of the rewriting.
  target.rules.min_size_emu = 0;
  return rewrite_pictures(part, target, options);
}

// Wraps a body fragment before rewriting it. Text that is already a whole part goes to
// rewrite_part instead, or it would be wrapped twice.
PictureRewrite rewrite(const std::string& body, std::optional<double> height = std::nullopt, bool keep_aspect = false) {
  return rewrite_part(testing::document_xml(body), 10, height, keep_aspect);
}

const std::string kVmlStyle = "width:100pt;height:50pt";
// kVmlStyle at a width of 10 cm: 283.46pt, written as 283.5, and half of that, 141.73pt, written
// as 141.7. The rounding is 0.013 % off the target, inside the tolerance of 0.1 %, so a second run
// leaves the style as it is.
const std::string kVmlResized = "width:283.5pt;height:141.7pt";

// `style` is inserted unescaped between double quotes, so it must not contain one. `inner` decides
// what the shape is taken for: the same shape counts as a picture or not depending on its children
// and on the element around it.
std::string vml_shape(const std::string& style, const std::string& inner) {
  return "<v:shape id=\"s\" type=\"#_x0000_t75\" style=\"" + style + "\">" + inner + "</v:shape>";
}

// `before` and `after` are fragments that get the same wrapper from `part`, so a difference in the
// comparison comes from the rewriting and not from the wrapping.
struct PictureCase {
  std::string label;
  std::string before;
  std::string after;  // the same as before when nothing may change
  // Pictures that were changed, not pictures found: one already at the target adds 0. Nor are
  // single lengths counted, as a VML style with five rewritten lengths still adds 1.
  std::size_t drawingml;
  std::size_t vml;
  // In centimetres, like the width of 10 that goes with it: 7.0 becomes 2520000 EMU.
  std::optional<double> height = std::nullopt;
  // When true, a given height is ignored: 1000000 by 500000 with height 7.0 ends at 3600000 by
  // 1800000, not at 2520000 high.
  bool keep_aspect = false;
  // Comes last with a default because few cases need another wrapper. A case that sets it has to
  // spell out the height and keep_aspect before it, since aggregate initialization goes by
  // position.
  std::string (*part)(const std::string& body) = testing::document_xml;
};

// Makes a failing case show its label in GoogleTest's output instead of a dump of the struct's
// bytes.
std::ostream& operator<<(std::ostream& out, const PictureCase& c) { return out << c.label; }

// Both groups of cases below instantiate this fixture, so each case goes through both tests, the
// ones that expect no change included.
class PictureRewriteCases : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureRewriteCases, ResizesPicturesOnly) {
  const PictureCase& c = GetParam();
  const PictureRewrite result = rewrite_part(c.part(c.before), 10, c.height, c.keep_aspect);
  // The expected text is wrapped in full as well, so a stray edit outside the picture, for example
  // in the root element, fails too.
  EXPECT_EQ(result.text, c.part(c.after));
  EXPECT_EQ(result.drawingml, c.drawingml);
  EXPECT_EQ(result.vml, c.vml);
}

// The same run again changes no byte and adjusts nothing.
TEST_P(PictureRewriteCases, ASecondRunChangesNothing) {
  const PictureCase& c = GetParam();
  // `once` is already a complete part, which is why the second call passes it on without c.part.
  const std::string once = rewrite_part(c.part(c.before), 10, c.height, c.keep_aspect).text;
  const PictureRewrite twice = rewrite_part(once, 10, c.height, c.keep_aspect);
  EXPECT_EQ(twice.text, once);
  // Equal text alone would not notice a picture that is rewritten with the same bytes and still
  // counted. Zero counts show that it was recognized as finished.
  EXPECT_EQ(twice.drawingml, 0u);
  EXPECT_EQ(twice.vml, 0u);
}

// The names are converted after wrapping, so the conversion sees the declarations of the part
// together with the body that uses them.
std::string strict_part(const std::string& body) {
  return testing::with_strict_names(testing::declared_document_xml(body));
}

// Replaces the first occurrence only, so `from` should be specific enough to hit the intended
// style. If it is absent, find returns npos and replace throws std::out_of_range rather than
// returning the markup unchanged. `markup` is taken by value, so the shared constants stay intact.
std::string with_style(std::string markup, const std::string& from, const std::string& to) {
  return markup.replace(markup.find(from), from.size(), to);
}

const std::string kTextBox =
    drawing_graphic(1000000, 500000, "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
                    "<wps:wsp><wps:txbx><w:txbxContent><w:p/></w:txbxContent></wps:txbx></wps:wsp>");
// Has the same outer size as the text box and the group. The graphic's content is what sets these
// apart from a picture, since their extents would be resized if size alone decided.
const std::string kChart = drawing_graphic(1000000, 500000, "http://schemas.openxmlformats.org/drawingml/2006/chart",
                                           "<c:chart r:id=\"rId5\"/>");
// A group of pictures: the pic:pic are the group's members, not the graphic.
const std::string kGroup =
    drawing_graphic(1000000, 500000, "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
                    "<wpg:wgp><pic:pic><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"5\" "
                    "cy=\"5\"/></a:xfrm></pic:spPr></pic:pic>"
                    "</wpg:wgp>");
// The shape inside would count as a VML picture in a w:pict of its own. Here it stands in a
// w:object beside an OLEObject, so the expected text keeps its style.
const std::string kEquation = "<w:object w:dxaOrig=\"1000\" w:dyaOrig=\"400\">" +
                              vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId7\" o:title=\"\"/>") +
                              "<o:OLEObject Type=\"Embed\" ProgID=\"Equation.3\" r:id=\"rId8\"/></w:object>";
// Carries v:imagedata with a title but neither r:id nor o:relid, so the element names no image.
// Its mere presence must not make the shape a picture.
const std::string kWordArt = vml_shape(kVmlStyle,
                                       "<v:imagedata o:title=\"effect only\"/><v:textpath style=\"font-family:Arial\" "
                                       "string=\"WordArt\"/>");
const std::string kVmlPicture = "<w:pict>" + vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId4\"/>") + "</w:pict>";
const std::string kWatermark = testing::watermark();
// Differs from kVmlPicture only by the w:control that follows the shape. What settles the matter
// comes after the style, so the shape cannot be judged from its own markup alone.
const std::string kControl =
    "<w:pict>" + vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId4\"/>") + "<w:control r:id=\"rId5\"/></w:pict>";
// A member's lengths are in the group's coordinates rather than real units of the page, so
// resizing it as if it stood alone would distort the group.
const std::string kVmlGroup = "<v:group style=\"width:200pt;height:100pt\">" +
                              vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId7\"/>") + "</v:group>";

// DrawingML rotation is in 60000ths of a degree, so 5400000 is a quarter turn. A picture of
// 1000000 by 500000 then shows 500000 as its width; that side grows 7.2 times to 3600000 and the
// other to 7200000. VML lengths keep the unit they were written in: 10 cm is 377.95px, written
// 378px, and 23.62pc, written 23.6pc. For the fallback of 100pt by 49pt, its own proportions would
// give a height of 138.9pt, whereas the choice's 2:1 gives 141.7pt.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureRewriteCases,
    ::testing::Values(
        // 10 cm is 3,600,000 EMU; the height keeps the picture's 2:1.
        PictureCase{"inline", drawing_picture(1000000, 500000), drawing_picture(3600000, 1800000), 1, 0},
        PictureCase{"anchored", drawing_picture(1000000, 500000, true), drawing_picture(3600000, 1800000, true), 1, 0},
        PictureCase{"fixed height", drawing_picture(1000000, 500000), drawing_picture(3600000, 2520000), 1, 0, 7.0},
        PictureCase{"height ignored while the aspect is kept", drawing_picture(1000000, 500000),
                    drawing_picture(3600000, 1800000), 1, 0, 7.0, true},
        // Turned by a quarter, its height is shown as its width.
        PictureCase{"turned by 90 degrees", drawing_picture(1000000, 500000, false, 5400000),
                    drawing_picture(7200000, 3600000, false, 5400000), 1, 0},
        PictureCase{"turned by 270 degrees, fixed height", drawing_picture(1000000, 500000, false, 16200000),
                    drawing_picture(1800000, 3600000, false, 16200000), 1, 0, 5.0},
        PictureCase{"turned by 180 degrees", drawing_picture(1000000, 500000, false, 10800000),
                    drawing_picture(3600000, 1800000, false, 10800000), 1, 0},
        PictureCase{"already at the target", drawing_picture(3600000, 1800000), drawing_picture(3600000, 1800000), 0,
                    0},
        PictureCase{"VML picture", "<w:pict>" + vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId4\"/>") + "</w:pict>",
                    "<w:pict>" + vml_shape(kVmlResized, "<v:imagedata r:id=\"rId4\"/>") + "</w:pict>", 0, 1},
        // Every width and height written is rewritten; the last ones give the size.
        PictureCase{
            "VML picture whose style writes its lengths several times",
            "<w:pict>" +
                vml_shape("width:20pt;width:50pt;height:20pt;width:100pt;height:50pt", "<v:imagedata r:id=\"rId4\"/>") +
                "</w:pict>",
            "<w:pict>" +
                vml_shape("width:283.5pt;width:283.5pt;height:141.7pt;width:283.5pt;height:141.7pt",
                          "<v:imagedata r:id=\"rId4\"/>") +
                "</w:pict>",
            0, 1},
        PictureCase{"VML picture named by o:relid",
                    "<w:pict>" + vml_shape(kVmlStyle, "<v:imagedata o:relid=\"rId4\"/>") + "</w:pict>",
                    "<w:pict>" + vml_shape(kVmlResized, "<v:imagedata o:relid=\"rId4\"/>") + "</w:pict>", 0, 1},
        // Both halves of an alternate content show the picture at 10 cm.
        PictureCase{"alternate content",
                    "<mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing_picture(1270000, 635000) +
                        "</mc:Choice><mc:Fallback><w:pict>" + vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId4\"/>") +
                        "</w:pict></mc:Fallback>"
                        "</mc:AlternateContent>",
                    "<mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing_picture(3600000, 1800000) +
                        "</mc:Choice><mc:Fallback><w:pict>" + vml_shape(kVmlResized, "<v:imagedata r:id=\"rId4\"/>") +
                        "</w:pict></mc:Fallback>"
                        "</mc:AlternateContent>",
                    1, 1},
        // Whatever the prefixes, and under Strict names.
        PictureCase{"DrawingML as the default namespace",
                    testing::renamed_prefix(drawing_picture(1000000, 500000), "a", ""),
                    testing::renamed_prefix(drawing_picture(3600000, 1800000), "a", ""), 1, 0},
        PictureCase{"Strict names", drawing_picture(1000000, 500000) + kVmlPicture,
                    drawing_picture(3600000, 1800000) + with_style(kVmlPicture, kVmlStyle, kVmlResized), 1, 1,
                    std::nullopt, false, strict_part},
        PictureCase{"v:image", testing::vml_image("width:136pt;height:62pt"),
                    testing::vml_image("width:283.5pt;height:129.2pt"), 0, 1},
        // Within 0.1 %: 10 cm is 3.937 in, which 3.9 in misses by 0.9 %. The
        // height 2.95 in would be near enough to 2.9528 in, but beside
        // 3.94 in it would make the picture 0.17 % flatter.
        PictureCase{"16 in by 12 in watermark", kWatermark,
                    with_style(kWatermark, "width:16in;height:12in", "width:3.94in;height:2.953in"), 0, 1},
        PictureCase{"VML lengths in their own units",
                    vml_shape("width:100px;height:50px;margin-left:1in", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("width:5cm;height:25mm", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("width:10pc;height:5pc", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("WIDTH : .5in ; height:36pt", "<v:imagedata r:id=\"rId4\"/>"),
                    vml_shape("width:378px;height:189px;margin-left:1in", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("width:10cm;height:50mm", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("width:23.6pc;height:11.8pc", "<v:imagedata r:id=\"rId4\"/>") +
                        vml_shape("WIDTH : 3.94in ; height:283.5pt", "<v:imagedata r:id=\"rId4\"/>"),
                    0, 4},
        PictureCase{"VML picture turned by 90 degrees",
                    vml_shape("width:100pt;height:50pt;rotation:90", "<v:imagedata r:id=\"rId4\"/>"),
                    vml_shape("width:567pt;height:283.5pt;rotation:90", "<v:imagedata r:id=\"rId4\"/>"), 0, 1},
        // Within 0.1 % of the target already: the picture keeps its bytes.
        PictureCase{
            "at the target within the precision",
            vml_shape("width:283.3pt;height:90pt", "<v:imagedata r:id=\"rId4\"/>") + drawing_picture(3600000, 1234567),
            vml_shape("width:283.3pt;height:90pt", "<v:imagedata r:id=\"rId4\"/>") + drawing_picture(3600000, 1234567),
            0, 0},
        // Both halves end at the choice's size, whatever the fallback's own
        // proportions were.
        PictureCase{
            "fallback of other proportions",
            testing::alternate_content(
                "wp14", drawing_picture(1270000, 635000),
                "<w:pict>" + vml_shape("width:100pt;height:49pt", "<v:imagedata r:id=\"rId4\"/>") + "</w:pict>"),
            testing::alternate_content("wp14", drawing_picture(3600000, 1800000),
                                       "<w:pict>" + vml_shape(kVmlResized, "<v:imagedata r:id=\"rId4\"/>") +
                                           "</w:pict>"),
            1, 1}));

// What is no picture keeps every byte.
INSTANTIATE_TEST_SUITE_P(
    NoPictures, PictureRewriteCases,
    ::testing::Values(
        PictureCase{"text box", kTextBox, kTextBox, 0, 0}, PictureCase{"chart", kChart, kChart, 0, 0},
        PictureCase{"group of pictures", kGroup, kGroup, 0, 0},
        PictureCase{"embedded equation", kEquation, kEquation, 0, 0},
        PictureCase{"WordArt", "<w:pict>" + kWordArt + "</w:pict>", "<w:pict>" + kWordArt + "</w:pict>", 0, 0},
        PictureCase{"VML group member", "<w:pict>" + kVmlGroup + "</w:pict>", "<w:pict>" + kVmlGroup + "</w:pict>", 0,
                    0},
        PictureCase{"VML text box",
                    "<w:pict>" + vml_shape(kVmlStyle, "<v:textbox><w:txbxContent/></v:textbox>") + "</w:pict>",
                    "<w:pict>" + vml_shape(kVmlStyle, "<v:textbox><w:txbxContent/></v:textbox>") + "</w:pict>", 0, 0},
        PictureCase{"picture markup as text", "<w:t>&lt;wp:extent cx=\"1\" cy=\"1\"/&gt;</w:t>",
                    "<w:t>&lt;wp:extent cx=\"1\" cy=\"1\"/&gt;</w:t>", 0, 0},
        PictureCase{"embedded object written as w:pict", testing::ole_in_pict(kVmlStyle),
                    testing::ole_in_pict(kVmlStyle), 0, 0},
        PictureCase{"control", kControl, kControl, 0, 0},
        PictureCase{"text box with an image fill", testing::vml_text_box_with_image(kVmlStyle, true),
                    testing::vml_text_box_with_image(kVmlStyle, true), 0, 0},
        PictureCase{"chart fallback",
                    testing::alternate_content("cx1", testing::chart_drawing(1000000, 500000),
                                               drawing_picture(1000000, 500000)),
                    testing::alternate_content("cx1", testing::chart_drawing(1000000, 500000),
                                               drawing_picture(1000000, 500000)),
                    0, 0},
        PictureCase{"ink fallback", testing::alternate_content("aink", testing::ink_drawing(100, 50), kVmlPicture),
                    testing::alternate_content("aink", testing::ink_drawing(100, 50), kVmlPicture), 0, 0},
        PictureCase{"embedded spreadsheet's fallback",
                    testing::alternate_content("w14", testing::embedded_spreadsheet(kVmlStyle), kVmlPicture),
                    testing::alternate_content("w14", testing::embedded_spreadsheet(kVmlStyle), kVmlPicture), 0, 0},
        PictureCase{"VML's prefix bound elsewhere", "<w:r xmlns:v=\"urn:example:other\">" + kVmlPicture + "</w:r>",
                    "<w:r xmlns:v=\"urn:example:other\">" + kVmlPicture + "</w:r>", 0, 0}));

// Resizing to 5 cm after 10 cm gives what 5 cm gives directly: within one
// EMU, and the same VML text where the written proportions are exact.
TEST(PictureRewrite, FiveAfterTenIsFiveDirectly) {
  // Chosen to make rounding visible: sides that do not divide evenly, a quarter turn, and a width
  // of 3 EMU that is scaled up 600000 times for 5 cm. The VML sides have exact proportions
  // instead, 4:3 and 4:7, so they can be compared as text below.
  const std::string body = drawing_picture(1234567, 765431) + drawing_picture(987654, 123457, true, 5400000) +
                           drawing_picture(3, 1000000) + "<w:pict>" +
                           vml_shape("width:4cm;height:3cm", "<v:imagedata r:id=\"rId4\"/>") +
                           vml_shape("width:40mm;height:70mm", "<v:imagedata r:id=\"rId4\"/>") + "</w:pict>";
  const std::string part = testing::document_xml(body);
  const std::string direct = rewrite_part(part, 5).text;
  // The second call starts from sizes the first has already rounded, so any error it carried
  // forward would show against `direct`, which is rounded once.
  const std::string stepped = rewrite_part(rewrite_part(part, 10).text, 5).text;
  const PartPictures a = find_pictures(direct);
  const PartPictures b = find_pictures(stepped);
  // Three drawings and two VML shapes. A smaller count would let the loop pass while comparing
  // fewer pictures than intended.
  ASSERT_EQ(a.pictures.size(), 5u);
  // An ASSERT, because the loop indexes both lists with the bounds of the first.
  ASSERT_EQ(b.pictures.size(), a.pictures.size());
  for (std::size_t i = 0; i < a.pictures.size(); ++i) {
    SCOPED_TRACE(i);
    // One EMU is allowed because a side rounded at 10 cm and then halved can fall on the other
    // side of a rounding step from the side computed directly.
    EXPECT_LE(std::llabs(a.pictures[i].size.cx - b.pictures[i].size.cx), 1);
    EXPECT_LE(std::llabs(a.pictures[i].size.cy - b.pictures[i].size.cy), 1);
  }
  // Compares everything from the first w:pict to the end of the part. At 10 cm the shapes are 10cm
  // by 7.5cm and 100mm by 175mm, at 5 cm 5cm by 3.75cm and 50mm by 87.5mm, so no digits are lost
  // on the way.
  EXPECT_EQ(stepped.substr(stepped.find("<w:pict>")), direct.substr(direct.find("<w:pict>")));
}

// A side that no int64 holds refuses the part, and the error shows the
// length of that side as written: the height's where the height overflows.
TEST(PictureRewrite, ALengthOutOfRangeShowsTheSideThatOverflows) {
  // Just below the int64 maximum of about 9.22e18, so the length as written can still be read. It
  // is the scaling, 3600000 times for a side of 1 EMU brought to 10 cm, that no longer fits.
  const std::string huge = "9000000000000000000";
  struct Case {
    std::string label;
    std::string picture;
    std::string side;  // where the error's text begins
  };
  // In the first case the width grows from 1 and takes the height past the range. In the second
  // the quarter turn makes cy the visible width, so cx overflows and the error has to quote cx.
  const Case cases[] = {
      {"tall", drawing_picture(1, 9000000000000000000), "cy=\"" + huge},
      {"wide, turned a quarter", drawing_picture(9000000000000000000, 1, false, 5400000), "cx=\"" + huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string part = testing::document_xml(c.picture);
    // The lambda discards the rewritten part, since only the error matters here.
    const auto refused = testing::error_of([&] { rewrite_part(part); });
    // Stops the test before the pointer-like result is dereferenced below, in case no error was
    // raised.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ErrorKind::length_out_of_range);
    // The 4 skips the attribute name, the equals sign and the opening quote, so the detail begins
    // at the first digit. It runs for 60 characters of the part as written, past the 19 digits and
    // into the markup after them.
    EXPECT_EQ(refused->detail, part.substr(part.find(c.side) + 4, 60));
  }
}

// The picture never ends wider than the box it stands in (less the box's
// default insets); the box keeps its size.
TEST(PictureRewrite, APictureInsideATextBoxIsResizedAndTheTextBoxIsNot) {
  // States no wps:bodyPr, so the default insets of 91440 EMU on each side apply.
  const std::string box =
      drawing_graphic(2000000, 400000, "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
                      "<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r>" + drawing_picture(100, 50) +
                          "</w:r></w:p></w:txbxContent>"
                          "</wps:txbx></wps:wsp>");
  // Asks for 10 cm, or 3600000 EMU, which is wider than the box and so brings its limit into play.
  const PictureRewrite result = rewrite(box);
  std::string expected = box;
  // The inner picture is located by its exact markup, leaving the box's own extent of 2000000 by
  // 400000 in the expected text. The limit is 2000000 - 182880 = 1817120 wide, and at 2:1 the
  // height is 908560.
  expected.replace(expected.find(drawing_picture(100, 50)), drawing_picture(100, 50).size(),
                   drawing_picture(2000000 - 2 * 91440, (2000000 - 2 * 91440) / 2));
  EXPECT_EQ(result.text, testing::document_xml(expected));
  // One, not two: the box is a DrawingML graphic as well but must not be counted.
  EXPECT_EQ(result.drawingml, 1u);
}

// Both real pictures come after end tags that match no start tag, so nesting state upset by such a
// tag could hide them. The closing wp:inline is never ended and holds nothing, so it must not be
// counted as a second drawing.
TEST(PictureRewrite, FindsPicturesInUnbalancedMarkupWithoutLosingItsPlace) {
  // Stray end tags and unclosed elements neither hide nor invent pictures.
  const std::string body = "</w:p></v:group><w:object></w:object>" + drawing_picture(100, 50) + "</w:object>" +
                           "<w:pict>" + vml_shape(kVmlStyle, "<v:imagedata r:id=\"rId4\"/>") + "</w:pict><wp:inline>";
  const PartPictures found = find_pictures(testing::document_xml(body));
  // The two kinds are counted separately, so one lost picture cannot be offset by one invented of
  // the other kind.
  EXPECT_EQ(found.count(PictureKind::drawingml), 1u);
  EXPECT_EQ(found.count(PictureKind::vml), 1u);
}

}  // namespace
}  // namespace dorvanel
