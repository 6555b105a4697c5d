/*
 * Checks the geometry find_pictures reports for a word-processing part. Small helpers assemble the
 * markup as strings, and two parameterized suites hand it to find_pictures: one reads the
 * container width of pictures and kept objects, the other the text widths of the sections and the
 * section index of the pictures. Results are collected into vectors and compared whole, so a
 * missing, extra or reordered entry fails just as a wrong value does. Expected widths are in EMU,
 * while the markup writes cell and page widths in twips or with units.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/pictures.hpp"
#include "support/fixtures.hpp"

// What the sizing rules need to know of where a picture stands: the width
// of the cell or text box around it, and the text width of its section.
namespace dorvanel {
namespace {

using testing::drawing_picture;
using Width = std::optional<std::int64_t>;

// EMU in one twip: an inch is 914400 EMU or 1440 twips, and 914400 / 1440 = 635. The factor is
// whole, so expectations stay exact: 2880 twips is 2 in, or 1828800 EMU.
constexpr std::int64_t kTwip = 635;
const std::string kShapeUri = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
// Its own width, 10pt or 127000 EMU, equals none of the expected container widths, so a result
// taken from the picture instead of from its surroundings fails the case.
const std::string kVmlPicture =
    "<w:pict><v:shape style=\"width:10pt;height:5pt\"><v:imagedata r:id=\"rId4\"/></v:shape></w:pict>";

// A main part whose body holds `blocks` as they are.
std::string body_part(const std::string& blocks) {
  // The whole body is swapped, not just the content of its run, because the cases need tables,
  // several paragraphs and w:sectPr as direct children of w:body.
  std::string part = testing::declared_document_xml("");
  // Has to match the fixture's empty body byte for byte. If it does not, find returns npos and
  // replace throws std::out_of_range, so a changed fixture cannot quietly yield a part without the
  // blocks.
  const std::string empty = "<w:body><w:p><w:r></w:r></w:p></w:body>";
  return part.replace(part.find(empty), empty.size(), "<w:body>" + blocks + "</w:body>");
}

// The content lands inside a single w:r, so it must be something a run can hold, such as a drawing
// or a w:pict. Tables go beside paragraphs, as blocks.
std::string paragraph(const std::string& run) { return "<w:p><w:r>" + run + "</w:r></w:p>"; }

// A one-cell table whose w:tcW has the given attributes, holding `blocks`.
std::string table(const std::string& width, const std::string& blocks) {
  // `width` is raw attribute text rather than a number, which lets a case leave out w:w or w:type,
  // swap their order or write a value that cannot be read.
  return "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW " + width + "/></w:tcPr>" + blocks + "</w:tc></w:tr></w:tbl>";
}

// A DrawingML text box cx EMU wide holding `blocks`, its wps:bodyPr (after
// the text, as Word writes it) with the given attributes.
std::string text_box(long cx, const std::string& body, const std::string& blocks) {
  // cx is the outer width. The expected container width is cx less the left and right insets,
  // which come from `body`, or from the defaults where `body` says nothing usable. The fixed
  // height of 500000 plays no part in the expectations.
  return testing::drawing_graphic(cx, 500000, kShapeUri,
                                  "<wps:wsp><wps:spPr/><wps:txbx><w:txbxContent>" + blocks +
                                      "</w:txbxContent></wps:txbx><wps:bodyPr " + body + "/></wps:wsp>");
}

// A VML text box: a `shape` element (v:shape, v:rect...) with the given
// style, holding a v:textbox with the given attributes around `blocks`.
std::string vml_box(const std::string& shape, const std::string& style, const std::string& textbox,
                    const std::string& blocks) {
  // Kept apart from the w:pict wrapper below so that the group case can place the shape inside a
  // v:group, which has a w:pict of its own.
  return "<v:" + shape + " style=\"" + style + "\"><v:textbox " + textbox + "><w:txbxContent>" + blocks +
         "</w:txbxContent></v:textbox></v:" + shape + ">";
}
std::string vml_text_box(const std::string& shape, const std::string& style, const std::string& textbox,
                         const std::string& blocks) {
  return "<w:pict>" + vml_box(shape, style, textbox, blocks) + "</w:pict>";
}

// One part body and what find_pictures should say about it. The vectors follow document order, and
// std::nullopt means that no usable width is stated around the picture, which differs from a width
// of 0.
struct ContainerCase {
  std::string label;
  std::string blocks;
  std::vector<Width> pictures;
  // Empty by default, so cases without kept objects can omit it. It is compared all the same: a
  // picture wrongly reported as a kept object fails the case.
  std::vector<Width> kept = {};
};

// GoogleTest finds this through argument-dependent lookup and prints the label when a case fails.
// It has to stay in the namespace of ContainerCase, or the parameter is printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const ContainerCase& c) { return out << c.label; }

class ContainerWidth : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerWidth, IsTheStatedWidthOfTheInnermostCellOrTextBox) {
  const ContainerCase& c = GetParam();
  // A single call supplies both lists, so a case also shows on which side, picture or kept object,
  // the finder puts what it meets.
  const PartPictures found = find_pictures(body_part(c.blocks));
  std::vector<Width> pictures;
  for (const Picture& p : found.pictures) pictures.push_back(p.container_width);
  std::vector<Width> kept;
  for (const KeptObject& k : found.kept) kept.push_back(k.container_width);
  EXPECT_EQ(pictures, c.pictures);
  EXPECT_EQ(kept, c.kept);
}

// 100 by 50 EMU is tiny beside all the containers. Finding depends on the markup here, not on
// size. kInPicture is built from this string, so it must stay defined after it.
const std::string kPicture = drawing_picture(100, 50);
const std::string kInPicture = paragraph(kPicture);
// With the default insets taken off, 2000000 - 182880 leaves 1817120 EMU for the text.
constexpr std::int64_t kBox = 2000000;
constexpr std::int64_t kInsets = 2 * 91440;  // 0.1 in each side

// The innermost container that states a usable width wins, and one that states none passes the
// question outwards: a nested auto cell inside 4000 twips gives 4000 twips. Percentage, auto, nil,
// zero, negative and unreadable widths count as none. A VML inset lists left, top, right, bottom,
// so "18pt,,0.5in" takes 228600 and 457200 from 1828800 and leaves 1143000. Insets wider than the
// box, 182880 against 100000, give 0 and not a negative width.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerWidth,
    ::testing::Values(
        ContainerCase{"in the body", paragraph(kPicture), {std::nullopt}},
        ContainerCase{"in a cell", table("w:w=\"2880\" w:type=\"dxa\"", kInPicture), {2880 * kTwip}},
        ContainerCase{"in a cell without a type", table("w:w=\"2880\"", kInPicture), {2880 * kTwip}},
        ContainerCase{"in a cell as Strict writes it", table("w:w=\"2in\" w:type=\"dxa\"", kInPicture), {1828800}},
        ContainerCase{"VML, waiting for its w:pict", table("w:w=\"2880\"", paragraph(kVmlPicture)), {2880 * kTwip}},
        ContainerCase{"percentage", table("w:w=\"2500\" w:type=\"pct\"", kInPicture), {std::nullopt}},
        ContainerCase{"auto", table("w:w=\"0\" w:type=\"auto\"", kInPicture), {std::nullopt}},
        ContainerCase{"nil", table("w:w=\"0\" w:type=\"nil\"", kInPicture), {std::nullopt}},
        ContainerCase{"no number", table("w:w=\"wide\" w:type=\"dxa\"", kInPicture), {std::nullopt}},
        ContainerCase{"negative", table("w:w=\"-2880\" w:type=\"dxa\"", kInPicture), {std::nullopt}},
        ContainerCase{"zero", table("w:w=\"0\" w:type=\"dxa\"", kInPicture), {std::nullopt}},
        ContainerCase{"in a nested cell", table("w:w=\"4000\"", table("w:w=\"2000\"", kInPicture)), {2000 * kTwip}},
        ContainerCase{"in a nested cell that states none",
                      table("w:w=\"4000\"", table("w:type=\"auto\"", kInPicture)),
                      {4000 * kTwip}},
        ContainerCase{
            "after a nested cell", table("w:w=\"4000\"", table("w:w=\"2000\"", "") + kInPicture), {4000 * kTwip}},
        ContainerCase{"after a table", table("w:w=\"4000\"", "") + kInPicture, {std::nullopt}},
        ContainerCase{"DrawingML text box", paragraph(text_box(kBox, "", kInPicture)), {kBox - kInsets}},
        ContainerCase{"DrawingML text box with insets",
                      paragraph(text_box(kBox, "lIns=\"0\" rIns=\"100000\"", kInPicture)),
                      {kBox - 100000}},
        ContainerCase{"DrawingML text box with unreadable insets",
                      paragraph(text_box(kBox, "lIns=\"wide\" rIns=\"\"", kInPicture)),
                      {kBox - kInsets}},
        ContainerCase{"DrawingML text box narrower than its insets", paragraph(text_box(100000, "", kInPicture)), {0}},
        ContainerCase{"VML text box",
                      paragraph(vml_text_box("shape", "width:144pt;height:72pt", "", kInPicture)),
                      {1828800 - kInsets}},
        ContainerCase{"VML text box with insets",
                      paragraph(vml_text_box("shape", "width:144pt;height:72pt", "inset=\"18pt,,0.5in\"", kInPicture)),
                      {1828800 - 228600 - 457200}},
        ContainerCase{
            "VML text box with no insets",
            paragraph(vml_text_box("rect", "width:2in;height:1in", "inset=\"0,0,0,0\"", paragraph(kVmlPicture))),
            {1828800}},
        ContainerCase{
            "VML text box whose width is the last one written",
            paragraph(vml_text_box("shape", "width:1in;width:2in;height:1in", "inset=\"0,0,0,0\"", kInPicture)),
            {1828800}},
        ContainerCase{"VML text box of unknown width in a cell",
                      table("w:w=\"2880\"", paragraph(vml_text_box("shape", "width:auto", "", kInPicture))),
                      {2880 * kTwip}},
        // A group member's lengths are the group's coordinates.
        ContainerCase{"VML text box in a group",
                      paragraph("<w:pict><v:group style=\"width:2in;height:1in\" coordsize=\"100,100\">" +
                                vml_box("shape", "width:50pt;height:50pt", "", kInPicture) + "</v:group></w:pict>"),
                      {std::nullopt}},
        ContainerCase{
            "table in a text box", paragraph(text_box(kBox, "", table("w:w=\"1000\"", kInPicture))), {1000 * kTwip}},
        ContainerCase{
            "text box in a cell", table("w:w=\"4000\"", paragraph(text_box(kBox, "", kInPicture))), {kBox - kInsets}},
        ContainerCase{"cell stating none in a text box",
                      paragraph(text_box(kBox, "", table("w:type=\"pct\" w:w=\"50%\"", kInPicture))),
                      {kBox - kInsets}},
        // The text box's width waits for its wps:bodyPr; what follows the
        // text box does not.
        ContainerCase{"picture after a text box in a cell",
                      table("w:w=\"4000\"", paragraph(text_box(kBox, "", kInPicture) + kPicture)),
                      {kBox - kInsets, 4000 * kTwip}},
        ContainerCase{"kept objects too",
                      table("w:w=\"2880\"", paragraph(testing::embedded_spreadsheet("width:10pt;height:5pt"))),
                      {},
                      {2880 * kTwip}}));

// Takes a complete part rather than body blocks, because the last case passes a header, which has
// no w:body to fill.
struct SectionCase {
  std::string label;
  std::string part;
  // One entry for each section in document order, in EMU. With several columns the entry is the
  // width of a column, not of the whole text area.
  std::vector<std::int64_t> widths;
  std::vector<std::size_t> sections;  // of the part's pictures, in order
};

std::ostream& operator<<(std::ostream& out, const SectionCase& c) { return out << c.label; }

class SectionWidths : public ::testing::TestWithParam<SectionCase> {};

// The section numbers index section_text_widths when the part has a body. A header reports section
// 0 with an empty list, so code using the number has to check the list's size first.
TEST_P(SectionWidths, AreThePagesTextWidthsAndTellWhichEachPictureIsIn) {
  const SectionCase& c = GetParam();
  const PartPictures found = find_pictures(c.part);
  EXPECT_EQ(found.section_text_widths, c.widths);
  std::vector<std::size_t> sections;
  for (const Picture& p : found.pictures) sections.push_back(p.section);
  EXPECT_EQ(sections, c.sections);
}

// A w:sectPr with these children.
std::string section(const std::string& properties) { return "<w:sectPr>" + properties + "</w:sectPr>"; }
// A paragraph that ends a section, holding `run`.
std::string section_break(const std::string& properties, const std::string& run = "") {
  // Placing w:sectPr inside w:pPr is what makes the paragraph close its section. The final section
  // has no such paragraph: its w:sectPr stands directly in the body, which is why the cases append
  // section() by itself.
  return "<w:p><w:pPr>" + section(properties) + "</w:pPr><w:r>" + run + "</w:r></w:p>";
}

// Text width is the page less both margins: 12240 - 2 * 1440 = 9360 twips.
const std::string kLetter = "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/>";
// Here 11906 - 2 * 1134 = 9638 twips. It differs from the Letter width, so swapped sections show
// up in the comparison.
const std::string kA4 = "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1134\" w:right=\"1134\"/>";
constexpr std::int64_t kLetterText = 9360 * kTwip;
// In twips, 12240 - 2 * 1800 = 8640. Expected where the properties are absent, unreadable or leave
// no room for text.
constexpr std::int64_t kDefaultText = 8640 * kTwip;  // a Letter page with margins of 1.25 in

// Equal columns share what the gaps leave: three columns with the default gap of 720 twips give
// (9360 - 2 * 720) / 3 = 2640. Twenty columns would need 19 * 720 = 13680 for gaps alone, more
// than the 9360 available, so the gaps are dropped and 9360 / 20 = 468 remains. A gutter is taken
// off like a margin: 12240 - 2880 - 360 = 9000. Margins of 2880 on a page of 2000 fall back to the
// default width.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionWidths,
    ::testing::Values(
        SectionCase{"one section", body_part(paragraph(kPicture) + section(kLetter)), {kLetterText}, {0}},
        SectionCase{"two sections",
                    body_part(paragraph(kPicture) + section_break(kA4) + paragraph(kPicture) + section(kLetter)),
                    {9638 * kTwip, kLetterText},
                    {0, 1}},
        // The paragraph that holds the break is the last of its section.
        SectionCase{"picture beside the break",
                    body_part(section_break(kA4, kPicture) + paragraph(kPicture) + section(kLetter)),
                    {9638 * kTwip, kLetterText},
                    {0, 1}},
        SectionCase{"two equal columns",
                    body_part(paragraph(kPicture) + section(kLetter + "<w:cols w:num=\"2\" w:space=\"720\"/>")),
                    {(9360 - 720) / 2 * kTwip},
                    {0}},
        SectionCase{"three columns with the default spacing",
                    body_part(section(kLetter + "<w:cols w:num=\"3\"/>")),
                    {(9360 - 2 * 720) / 3 * kTwip},
                    {}},
        SectionCase{
            "unequal columns: the narrowest",
            body_part(section(kLetter + "<w:cols w:num=\"2\" w:space=\"720\" w:equalWidth=\"0\"><w:col w:w=\"5640\" "
                                        "w:space=\"720\"/><w:col w:w=\"3000\"/></w:cols>")),
            {3000 * kTwip},
            {}},
        SectionCase{"a gutter",
                    body_part(section("<w:pgSz w:w=\"12240\"/><w:pgMar w:left=\"1440\" w:right=\"1440\" "
                                      "w:gutter=\"360\"/>")),
                    {9000 * kTwip},
                    {}},
        SectionCase{"lengths with units",
                    body_part(section("<w:pgSz w:w=\"8.5in\"/><w:pgMar w:left=\"1in\" w:right=\"72pt\"/>")),
                    {kLetterText},
                    {}},
        SectionCase{"nothing said", body_part(paragraph(kPicture) + section("")), {kDefaultText}, {0}},
        SectionCase{"no section properties", body_part(paragraph(kPicture)), {kDefaultText}, {0}},
        SectionCase{"unreadable values",
                    body_part(section("<w:pgSz w:w=\"wide\"/><w:pgMar w:left=\"-1\" w:right=\"\"/>"
                                      "<w:cols w:num=\"two\" w:space=\"x\"/>")),
                    {kDefaultText},
                    {}},
        SectionCase{"margins wider than the page",
                    body_part(section("<w:pgSz w:w=\"2000\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/>")),
                    {kDefaultText},
                    {}},
        SectionCase{"more columns than room",
                    body_part(section(kLetter + "<w:cols w:num=\"20\" w:space=\"720\"/>")),
                    {9360 / 20 * kTwip},
                    {}},
        // A tracked change keeps the old properties inside the new ones.
        SectionCase{"previous properties",
                    body_part(section(kLetter + "<w:sectPrChange><w:sectPr><w:pgSz w:w=\"20000\"/><w:cols "
                                                "w:num=\"2\"/></w:sectPr></w:sectPrChange>")),
                    {kLetterText},
                    {}},
        // Only the body's paragraphs end sections.
        SectionCase{"section properties in a text box",
                    body_part(paragraph(text_box(kBox, "", section_break(kA4))) + section(kLetter)),
                    {kLetterText},
                    {}},
        SectionCase{"a header", testing::header_xml(kPicture + section(kA4)), {}, {0}}));

}  // namespace
}  // namespace dorvanel
