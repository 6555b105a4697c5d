#include "resize/style_rewrite.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/engine_errors.hpp"

namespace dorvanel {
namespace {

StyleRewrite rewrite(const std::string& text, double width, std::optional<double> height, Unit unit,
                     bool keep_aspect = false) {
  ResizeOptions options;
  options.keep_aspect = keep_aspect;
  return rewrite_vshape_styles(text, ResizeTarget{width, height, unit}, options);
}

std::string attribute(const std::string& value) { return "<v:shape style=\"" + value + "\"></v:shape>"; }

struct StyleCase {
  std::string before;
  double width;
  std::optional<double> height;
  Unit unit;
  bool keep_aspect;
  std::string after;
};

std::ostream& operator<<(std::ostream& out, const StyleCase& c) {
  out << c.before << " to " << c.width;
  if (c.height) out << 'x' << *c.height;
  return out << " unit " << static_cast<int>(c.unit) << (c.keep_aspect ? " keeping aspect" : "");
}

class StyleRewriteExamples : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleRewriteExamples, RewritesTheAttribute) {
  const StyleCase& c = GetParam();
  const StyleRewrite result = rewrite(attribute(c.before), c.width, c.height, c.unit, c.keep_aspect);
  EXPECT_EQ(result.text, attribute(c.after));
  EXPECT_EQ(result.tally, c.before == c.after ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, StyleRewriteExamples,
    ::testing::Values(
        StyleCase{"width:144pt;height:72pt", 72, std::nullopt, Unit::point, false, "width:72.0pt;height:36.0pt"},
        StyleCase{"width:144pt;height:72pt", 72, 50, Unit::point, false, "width:72.0pt;height:50.0pt"},
        StyleCase{"width:144pt;height:72pt", 72, 50, Unit::point, true, "width:72.0pt;height:36.0pt"},
        // Pass 2 writes 95 and 48 (47.5 rounds to even), pass 3 adds the decimal.
        StyleCase{"width:200px;height:100px", 72, std::nullopt, Unit::point, false, "width:95.0px;height:48.0px"},
        StyleCase{"width:200px;height:100px", 72, 36, Unit::point, false, "width:95.0px;height:47.0px"},
        StyleCase{"height:50pt;width:100pt", 72, std::nullopt, Unit::point, false, "height:36.0pt;width:72.0pt"},
        // Pass 3 only; 50px is 37.5pt, so the height keeps 37.5% of the width.
        StyleCase{"width:100pt;height:50px", 72, std::nullopt, Unit::point, false, "width:72.0pt;height:35.6px"},
        StyleCase{"width:0;height:1.5pt", 72, std::nullopt, Unit::point, false, "width:0;height:72.0pt"},
        StyleCase{"width:0pt;height:5pt", 72, std::nullopt, Unit::point, false, "width:72.0pt;height:72.0pt"},
        StyleCase{"height:5pt;width:0pt", 72, std::nullopt, Unit::point, false, "height:72.0pt;width:72.0pt"},
        StyleCase{"width:12.pt;height:6.pt", 72, std::nullopt, Unit::point, false, "width:72.0pt;height:36.0pt"},
        StyleCase{"position:absolute", 72, std::nullopt, Unit::point, false, "position:absolute"},
        StyleCase{"position:absolute", 3, 4, Unit::centimetre, true, "position:absolute"},
        StyleCase{"width:2in;height:1in", 1, std::nullopt, Unit::inch, false, "width:1.0in;height:0.5in"},
        StyleCase{"width:10cm;height:5cm", 4, std::nullopt, Unit::centimetre, false, "width:4.0cm;height:2.0cm"},
        StyleCase{"width:10mm;height:5mm", 4, std::nullopt, Unit::centimetre, false, "width:40.0mm;height:20.0mm"}));

// Centimetre and millimetre lengths get the target in their own unit,
// whatever unit the target was entered in.
INSTANTIATE_TEST_SUITE_P(
    MetricLengthsForEveryUnit, StyleRewriteExamples,
    ::testing::Values(
        StyleCase{"width:10cm;height:5cm", 1, std::nullopt, Unit::inch, false, "width:2.54cm;height:1.27cm"},
        StyleCase{"width:10mm;height:5mm", 1, std::nullopt, Unit::inch, false, "width:25.4mm;height:12.7mm"},
        StyleCase{"width:10cm;height:5cm", 40, std::nullopt, Unit::millimetre, false, "width:4.0cm;height:2.0cm"},
        StyleCase{"width:10mm;height:5mm", 72, std::nullopt, Unit::point, false, "width:25.4mm;height:12.7mm"},
        StyleCase{"width:10mm", 4, 3, Unit::centimetre, false, "width:40.0mm"}));

// A height in another unit than the width keeps the shape's proportions:
// the two lengths are compared, not their bare numbers.
INSTANTIATE_TEST_SUITE_P(
    ProportionsAcrossUnits, StyleRewriteExamples,
    ::testing::Values(
        // 28.8pt is 0.4in: was 8163.8pt.
        StyleCase{"width:1in;height:28.8pt", 10, std::nullopt, Unit::centimetre, false, "width:3.9in;height:113.4pt"},
        // An embedded slide of 12.7 x 9.5 cm written in points and centimetres.
        StyleCase{"width:360pt;height:9.5cm", 10, std::nullopt, Unit::centimetre, false, "width:283.5pt;height:7.5cm"},
        StyleCase{"height:20mm;width:4cm", 2, std::nullopt, Unit::centimetre, false, "height:10.0mm;width:2.0cm"},
        StyleCase{"width:96px;height:0.5in", 72, std::nullopt, Unit::point, false, "width:95.0px;height:0.5in"},
        StyleCase{"width:0in;height:3cm", 1, std::nullopt, Unit::inch, false, "width:1.0in;height:2.54cm"},
        // A fixed height is the target in the height's own unit, as before.
        StyleCase{"width:1in;height:28.8pt", 10, 5, Unit::centimetre, false, "width:3.9in;height:141.7pt"}));

// A final length has one decimal unless that would put it more than 1% off
// its value: then the fewest more decimals that keep it within.
INSTANTIATE_TEST_SUITE_P(
    Precision, StyleRewriteExamples,
    ::testing::Values(
        // 3.937in is 0.94% from 3.9in: one decimal is close enough.
        StyleCase{"width:5in;height:270pt", 10, std::nullopt, Unit::centimetre, false, "width:3.9in;height:212.6pt"},
        // An embedded object of 3 x 2 in at 72pt: 0.7in would stretch it by 5%.
        StyleCase{"width:3in;height:2in", 72, std::nullopt, Unit::point, false, "width:1.0in;height:0.67in"},
        // A watermark 633.25pt wide and 2in tall: 0.2in would squash it by 12%.
        StyleCase{"width:633.25pt;height:2in", 72, std::nullopt, Unit::point, false, "width:72.0pt;height:0.227in"},
        StyleCase{"width:1pt;height:1pt", 0.05, std::nullopt, Unit::point, false, "width:0.05pt;height:0.05pt"},
        StyleCase{"width:1in", 0.05, std::nullopt, Unit::point, false, "width:0.0007in"},
        StyleCase{"width:10cm;height:5cm", 72, 1, Unit::point, false, "width:2.54cm;height:0.035cm"}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, StyleRewriteExamples,
    ::testing::Values(
        // A width without a height gets the width only; a height without a
        // width gets V × 1.
        StyleCase{"position:absolute;width:10pt", 72, std::nullopt, Unit::point, false,
                  "position:absolute;width:72.0pt"},
        StyleCase{"height:10pt;z-index:1", 72, std::nullopt, Unit::point, false, "height:72.0pt;z-index:1"},
        // Under one pixel: pass 2 keeps proportions, pass 3 writes the fixed 0.
        StyleCase{"width:200px;height:100px", 72, 0.5, Unit::point, false, "width:95.0px;height:0.0px"},
        StyleCase{"width:100pt;height:40px", 72, 0.5, Unit::point, false, "width:72.0pt;height:0.0px"},
        // Upper-case forms and unitless or signed lengths are left alone.
        StyleCase{"WIDTH:100pt;Height:50PT", 72, std::nullopt, Unit::point, false, "WIDTH:100pt;Height:50PT"},
        StyleCase{"width:-5pt;height:-3pt", 72, std::nullopt, Unit::point, false, "width:-5pt;height:-3pt"},
        StyleCase{"width:.5pt", 72, std::nullopt, Unit::point, false, "width:.5pt"},
        // Names that end in width or height are matched like them, by every pass.
        StyleCase{"border-width:2pt;line-height:3pt;width:4pt", 72, std::nullopt, Unit::point, false,
                  "border-width:72.0pt;line-height:108.0pt;width:72.0pt"},
        // Pass 1 writes one decimal, ties to even from the binary value
        // (0.2pt, 0.1pt); pass 3 then keeps that 2:1 within 1%.
        StyleCase{"width:4pt;height:1pt", 0.25, std::nullopt, Unit::point, false, "width:0.25pt;height:0.125pt"},
        // A number too long for a double reads as infinity.
        StyleCase{"width:" + std::string(400, '9') + "pt;height:2pt", 72, std::nullopt, Unit::point, false,
                  "width:72.0pt;height:0.0pt"}));

// Only the lengths inside start and empty-element tags change: text that
// reads like a style, comments, CDATA, processing instructions,
// declarations and end tags keep every byte.
struct MarkupCase {
  std::string before;
  std::string after;
  std::size_t tally;
};

std::ostream& operator<<(std::ostream& out, const MarkupCase& c) { return out << c.before; }

class StyleRewriteMarkup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(StyleRewriteMarkup, RewritesTagsOnly) {
  const MarkupCase& c = GetParam();
  const StyleRewrite result = rewrite(c.before, 72, std::nullopt, Unit::point);
  EXPECT_EQ(result.text, c.after);
  EXPECT_EQ(result.tally, c.tally);
}

const std::string kStyle = R"(style="width:1in;height:24pt")";
const std::string kNewStyle = R"(style="width:1.0in;height:24.0pt")";

INSTANTIATE_TEST_SUITE_P(
    Tags, StyleRewriteMarkup,
    ::testing::Values(
        // A manual that shows the markup as text.
        MarkupCase{"<w:t>" + kStyle + "</w:t>", "<w:t>" + kStyle + "</w:t>", 0},
        // A style that begins inside another attribute's value is rewritten
        // and counted once.
        MarkupCase{R"(<v:shape style="a style="width:1pt;height:6pt"/>)",
                   R"(<v:shape style="a style="width:72.0pt;height:432.0pt"/>)", 1},
        MarkupCase{"<w:t>a > b " + kStyle + "</w:t><v:shape " + kStyle + "/>",
                   "<w:t>a > b " + kStyle + "</w:t><v:shape " + kNewStyle + "/>", 1},
        // A ">" inside quotes of either kind does not end the tag; a quote
        // closes only the quote that opened it.
        MarkupCase{"<a b='x>y' " + kStyle + ">", "<a b='x>y' " + kNewStyle + ">", 1},
        MarkupCase{R"(<a b="it's>" )" + kStyle + ">", R"(<a b="it's>" )" + kNewStyle + ">", 1},
        MarkupCase{R"(<a b='say "x"' )" + kStyle + "/>", R"(<a b='say "x"' )" + kNewStyle + "/>", 1},
        MarkupCase{"<!-- <v:shape " + kStyle + "/> -->", "<!-- <v:shape " + kStyle + "/> -->", 0},
        MarkupCase{"<w:t><![CDATA[<v:shape " + kStyle + "/>]]></w:t>",
                   "<w:t><![CDATA[<v:shape " + kStyle + "/>]]></w:t>", 0},
        MarkupCase{"<?mso-shape " + kStyle + "?><v:shape " + kStyle + "/>",
                   "<?mso-shape " + kStyle + "?><v:shape " + kNewStyle + "/>", 1},
        MarkupCase{"<!DOCTYPE d " + kStyle + ">", "<!DOCTYPE d " + kStyle + ">", 0},
        MarkupCase{"</v:shape " + kStyle + ">", "</v:shape " + kStyle + ">", 0},
        // Unclosed constructs run to the end of the text.
        MarkupCase{"<v:shape " + kStyle, "<v:shape " + kNewStyle, 1},
        MarkupCase{"<!-- " + kStyle + " <v:shape " + kStyle + ">", "<!-- " + kStyle + " <v:shape " + kStyle + ">", 0},
        MarkupCase{"<a b='open " + kStyle + ">" + kStyle, "<a b='open " + kNewStyle + ">" + kNewStyle, 2},
        // Two styles in one tag count twice; a tag already at the target counts nothing.
        MarkupCase{"<v:shape " + kStyle + " o:" + kStyle + "/><v:shape " + kNewStyle + "/>",
                   "<v:shape " + kNewStyle + " o:" + kNewStyle + "/><v:shape " + kNewStyle + "/>", 2}));

TEST(StyleRewrite, RefusesToWriteLengthsThatAreNotFinite) {
  // 400 digits read as infinity; the proportional height would be "inf".
  const std::string text = attribute("width:1pt;height:" + std::string(400, '9') + "pt");
  const auto refused = testing::error_of([&] { rewrite(text, 72, std::nullopt, Unit::point); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ErrorKind::length_out_of_range);
  EXPECT_EQ(refused->detail, text.substr(text.find("style="), 60));
}

TEST(StyleRewrite, TextWithoutStylesComesBackUnchanged) {
  const std::string text = "<w:p><w:r><w:t>no pictures here, width:10pt</w:t></w:r></w:p>";
  const StyleRewrite result = rewrite(text, 5, 3, Unit::centimetre);
  EXPECT_EQ(result.text, text);
  EXPECT_EQ(result.tally, 0u);
}

TEST(StyleRewrite, KeepsEveryByteOutsideTheNumbers) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = bom + "<?xml version=\"1.0\"?>\r\n<w:t>图片说明 😀 𠜎</w:t>" +
                           "<v:shape alt=\"宽度\" style=\"position:absolute;width:144pt;margin-left:0;height:72pt\">"
                           "\n<w:t>后记 🎉</w:t></v:shape>";
  const StyleRewrite result = rewrite(text, 72, std::nullopt, Unit::point);
  EXPECT_EQ(result.text,
            bom + "<?xml version=\"1.0\"?>\r\n<w:t>图片说明 😀 𠜎</w:t>" +
                "<v:shape alt=\"宽度\" style=\"position:absolute;width:72.0pt;margin-left:0;height:36.0pt\">"
                "\n<w:t>后记 🎉</w:t></v:shape>");
}

TEST(StyleRewrite, ShapesAreRewrittenIndependently) {
  // The lazy patterns must not run from one attribute into the next. The
  // second shape is 50pt by 20px (15pt) and keeps that proportion.
  const std::string text = attribute("width:100pt") + attribute("height:50pt;width:20px") +
                           attribute("width:40px;height:20px") + attribute("left:0");
  const StyleRewrite result = rewrite(text, 72, std::nullopt, Unit::point);
  EXPECT_EQ(result.text, attribute("width:72.0pt") + attribute("height:240.0pt;width:95.0px") +
                             attribute("width:95.0px;height:48.0px") + attribute("left:0"));
  EXPECT_EQ(result.tally, 3u);
}

TEST(StyleRewrite, TallyCountsChangedAttributesOnce) {
  // Already at the target: nothing counted; a picture in points that every
  // pass touches counts once; any element with a style counts.
  const std::string text = attribute("width:72.0pt;height:36.0pt") + attribute("width:144pt;height:72pt") +
                           "<v:rect style=\"width:10pt;height:10pt\"/>";
  const StyleRewrite result = rewrite(text, 72, std::nullopt, Unit::point);
  EXPECT_EQ(result.tally, 2u);
}

TEST(StyleRewrite, LongAttributeOfWidthsOnly) {
  std::string value;
  for (int i = 0; i < 20000; ++i) value += "width:1pt;";
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "width:72.0pt;";
  const StyleRewrite result = rewrite(attribute(value), 72, std::nullopt, Unit::point);
  EXPECT_EQ(result.text, attribute(expected));
  EXPECT_EQ(result.tally, 1u);
}

}  // namespace
}  // namespace dorvanel
