/*
 * Checks what report_shapes tells about the v:shape markup in a Word package: a count, details of
 * the first shapes, nearby lines of text, or a failure. Most tests build markup with shape(), let
 * report() write it into a package in the temporary directory, and compare the result with the
 * same strings. The failure test writes its own broken files and calls report_shapes directly.
 */
#include "inspect/shape_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::TempDir;

class ShapeReportTest : public ::testing::Test {
 protected:
  // The main part is stored as given, without a wrapper, so a test that needs a complete document
  // passes the text through document_xml first.
  ShapeReport report(const std::string& main_part) {
    const auto path = dir / "report.docx";
    testing::write_docx(path, main_part);
    return report_shapes(path);
  }

  static std::string shape(const std::string& attributes, const std::string& inner = "") {
    return "<v:shape " + attributes + ">" + inner + "</v:shape>";
  }

  TempDir dir;
};

TEST_F(ShapeReportTest, DetailsEachShapeInTheUsualWordLayout) {
  const std::string first = shape(R"(id="a" style="width:144pt;height:72pt")", R"(<v:imagedata src="media/p.png"/>)");
  const std::string second = shape(R"(style="position:absolute;width:10cm")");
  // An image element without src: the fourth value expected below is still true, but the fifth,
  // the source, stays empty. The second shape has no image element, so its fourth value is false.
  const std::string third = shape(R"(id="c")", "<v:imagedata/>");
  const std::string text = testing::document_xml(first + second + third);
  const ShapeReport found = report(text);
  EXPECT_FALSE(found.failure);
  EXPECT_EQ(found.shape_count, 3u);
  EXPECT_EQ(found.details,
            (std::vector<ShapeDetail>{
                {"width:144pt;height:72pt", "144pt", "72pt", true, "media/p.png", first, false},
                {"position:absolute;width:10cm", "10cm", std::nullopt, false, std::nullopt, second, false},
                {std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, third, false},
            }));
  // A declaration line, then the whole body on line 2: shown once.
  EXPECT_EQ(found.fragments,
            (std::vector<FragmentLine>{{1, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"},
                                       {2, text.substr(text.find('\n') + 1)}}));
}

TEST_F(ShapeReportTest, DetailsTheFirstFiveOfSeven) {
  std::string body;
  for (int i = 1; i <= 7; ++i) body += shape("id=\"s" + std::to_string(i) + "\"");
  const ShapeReport found = report(testing::document_xml(body));
  // The count covers all seven shapes although details stop at five. Details follow document
  // order, so index 4 is s5.
  EXPECT_EQ(found.shape_count, 7u);
  ASSERT_EQ(found.details.size(), 5u);
  EXPECT_EQ(found.details[4].preview, shape("id=\"s5\""));
}

TEST_F(ShapeReportTest, MatchesAreCaseInsensitiveAndRunToTheNextClosingTag) {
  // A shape type's start tag also begins with "<v:shape", so its match takes
  // in the shape after it; so does a self-closing shape.
  const std::string typed = R"(<v:shapetype id="t"></v:shapetype><V:SHAPE STYLE="Width:1PT"></V:Shape>)";
  const std::string self_closing = R"(<v:shape id="self"/><v:shape id="x"></v:shape>)";
  const ShapeReport found = report(testing::document_xml(typed + self_closing));
  // Four start tags give two matches. "</v:shapetype>" is not the closing tag looked for, so the
  // first match runs on to "</V:Shape>" and takes its style from the second tag, with the value's
  // case kept.
  EXPECT_EQ(found.shape_count, 2u);
  ASSERT_EQ(found.details.size(), 2u);
  EXPECT_EQ(found.details[0].style, "Width:1PT");
  EXPECT_EQ(found.details[0].width, "1PT");
  EXPECT_EQ(found.details[0].preview, typed);
  EXPECT_EQ(found.details[1].preview, self_closing);
}

TEST_F(ShapeReportTest, PreviewFlattensLinesAndCutsAfter200Characters) {
  // The empty element with id="p" is 26 characters long: 16 for the start tag and 10 for the end
  // tag. Filling up to exactly 200 must not set preview_cut.
  const std::string exact = shape("id=\"p\"", std::string(200 - 26, 'x'));
  ASSERT_EQ(exact.size(), 200u);
  std::string chinese;  // 9 + 182 + 10 = 201 characters, 2 of them after the cut
  // Each of these characters takes three bytes in UTF-8, so this run alone is 546 bytes. The limit
  // must count characters, or the cut would come far too early.
  for (int i = 0; i < 182; ++i) chinese += "图";
  const std::string over = "<v:shape>" + chinese + "</v:shape>";
  // Each carriage return and each line feed becomes its own space and nothing is collapsed, so
  // "\r\n" plus two blanks gives four spaces.
  const std::string broken = "<v:shape>\r\n  a\nb  \r\n</v:shape>";
  const ShapeReport found = report(testing::document_xml(exact + "\n" + over + broken));
  ASSERT_EQ(found.details.size(), 3u);
  EXPECT_EQ(found.details[0].preview, exact);
  EXPECT_FALSE(found.details[0].preview_cut);
  EXPECT_EQ(found.details[1].preview, "<v:shape>" + chinese + "</v:shape");
  EXPECT_TRUE(found.details[1].preview_cut);
  EXPECT_EQ(found.details[2].preview, "<v:shape>    a b    </v:shape>");
}

TEST_F(ShapeReportTest, FragmentsShowTheLinesAroundTheFirstThreeMentions) {
  const std::string text = "l1\n<v:shape id=\"a\">\n  l3  \n<V:SHAPE>\nl5\nl6\nl7 v:shape\nl8\nl9\nv:shape l10\n";
  EXPECT_EQ(report(text).fragments, (std::vector<FragmentLine>{{1, "l1"},
                                                               {2, "<v:shape id=\"a\">"},
                                                               {3, "l3"},
                                                               {4, "<V:SHAPE>"},
                                                               {3, "l3"},
                                                               {4, "<V:SHAPE>"},
                                                               {5, "l5"},
                                                               {6, "l6"},
                                                               {6, "l6"},
                                                               {7, "l7 v:shape"},
                                                               {8, "l8"},
                                                               {9, "l9"}}));
}

TEST_F(ShapeReportTest, FailuresCarryTheirError) {
  testing::write_file(dir / "not.docx", "plain text");
  testing::write_zip(dir / "nobody.docx", {{"word/other.xml", "<x/>"}});
  const ShapeReport not_package = report_shapes(dir / "not.docx");
  ASSERT_TRUE(not_package.failure);
  EXPECT_EQ(not_package.failure->kind, ErrorKind::not_a_package);
  const ShapeReport no_body = report_shapes(dir / "nobody.docx");
  ASSERT_TRUE(no_body.failure);
  // The whole Error is compared, so the path and the name of the absent entry must be right as
  // well as the kind.
  EXPECT_EQ(*no_body.failure,
            (Error{.kind = ErrorKind::entry_missing, .path = dir / "nobody.docx", .entry = "word/document.xml"}));
  EXPECT_EQ(no_body.shape_count, 0u);
  EXPECT_TRUE(no_body.details.empty());
}

}  // namespace
}  // namespace dorvanel
