#include "inspect/shape_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace dorvanel {
namespace {

using testing::LogCapture;
using testing::TempDir;

class ShapeReport : public ::testing::Test {
 protected:
  std::vector<std::string> report(const std::string& main_part) {
    const auto path = dir / "report.docx";
    testing::write_docx(path, main_part);
    LogCapture capture;
    succeeded = report_shapes(path, capture.log());
    return capture.lines;
  }

  static std::string shape(const std::string& attributes, const std::string& inner = "") {
    return "<v:shape " + attributes + ">" + inner + "</v:shape>";
  }

  TempDir dir;
  bool succeeded = false;
};

TEST_F(ShapeReport, ReportsEachShapeInTheUsualWordLayout) {
  const std::string body = shape(R"(id="a" style="width:144pt;height:72pt")", R"(<v:imagedata src="media/p.png"/>)") +
                           shape(R"(style="position:absolute;width:10cm")") + shape(R"(id="c")");
  const auto lines = report(testing::document_xml(body));
  EXPECT_TRUE(succeeded);
  const std::string line2 = testing::document_xml(body).substr(testing::document_xml(body).find('\n') + 1);
  const std::vector<std::string> expected = {
      "\n=== 详细分析文件（v:shape格式）: report.docx ===",
      "找到 3 个v:shape元素",
      "\n  v:shape元素 1:",
      "    样式: width:144pt;height:72pt",
      "    宽度: 144pt",
      "    高度: 72pt",
      "    包含图片数据",
      "    图片源: media/p.png",
      "    内容预览: " + shape(R"(id="a" style="width:144pt;height:72pt")", R"(<v:imagedata src="media/p.png"/>)"),
      "\n  v:shape元素 2:",
      "    样式: position:absolute;width:10cm",
      "    宽度: 10cm",
      "    内容预览: " + shape(R"(style="position:absolute;width:10cm")"),
      "\n  v:shape元素 3:",
      "    内容预览: " + shape(R"(id="c")"),
      "\n  XML片段示例（包含v:shape）:",
      "    行 1: <?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
      "    行 2: " + line2,
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ShapeReport, DetailsTheFirstFiveOfSeven) {
  std::string body;
  for (int i = 1; i <= 7; ++i) body += shape("id=\"s" + std::to_string(i) + "\"");
  const auto lines = report(testing::document_xml(body));
  EXPECT_EQ(lines[1], "找到 7 个v:shape元素");
  std::size_t detailed = 0;
  for (const auto& line : lines) detailed += line.starts_with("\n  v:shape元素 ");
  EXPECT_EQ(detailed, 5u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\n  v:shape元素 5:"), lines.end());
}

TEST_F(ShapeReport, MatchesAreCaseInsensitiveAndRunToTheNextClosingTag) {
  // A shape type's start tag also begins with "<v:shape", so its match takes
  // in the shape after it; so does a self-closing shape.
  const std::string body = R"(<v:shapetype id="t"></v:shapetype><V:SHAPE STYLE="Width:1PT"></V:Shape>)"
                           R"(<v:shape id="self"/><v:shape id="x"></v:shape>)";
  const auto lines = report(testing::document_xml(body));
  EXPECT_EQ(lines[1], "找到 2 个v:shape元素");
  EXPECT_EQ(lines[3], "    样式: Width:1PT");
  EXPECT_EQ(lines[4], "    宽度: 1PT");
  EXPECT_EQ(lines[5], R"(    内容预览: <v:shapetype id="t"></v:shapetype><V:SHAPE STYLE="Width:1PT"></V:Shape>)");
  EXPECT_EQ(lines[7], R"(    内容预览: <v:shape id="self"/><v:shape id="x"></v:shape>)");
}

TEST_F(ShapeReport, PreviewFlattensLinesAndCutsAfter200Characters) {
  const std::string exact = shape("id=\"p\"", std::string(200 - 26, 'x'));
  ASSERT_EQ(exact.size(), 200u);
  std::string chinese;  // 9 + 182 + 10 = 201 characters, 2 of them after the cut
  for (int i = 0; i < 182; ++i) chinese += "图";
  const std::string over = "<v:shape>" + chinese + "</v:shape>";
  const std::string broken = "<v:shape>\r\n  a\nb  \r\n</v:shape>";
  const auto lines = report(testing::document_xml(exact + "\n" + over + broken));
  EXPECT_EQ(lines[3], "    内容预览: " + exact);
  EXPECT_EQ(lines[5], "    内容预览: <v:shape>" + chinese + "</v:shape...");
  EXPECT_EQ(lines[7], "    内容预览: <v:shape>    a b    </v:shape>");
}

TEST_F(ShapeReport, FragmentsShowTheLinesAroundTheFirstThreeMentions) {
  const std::string text = "l1\n<v:shape id=\"a\">\n  l3  \n<V:SHAPE>\nl5\nl6\nl7 v:shape\nl8\nl9\nv:shape l10\n";
  const auto lines = report(text);
  const std::vector<std::string> fragments(std::find(lines.begin(), lines.end(), "\n  XML片段示例（包含v:shape）:") + 1,
                                           lines.end());
  EXPECT_EQ(fragments, (std::vector<std::string>{"    行 1: l1", "    行 2: <v:shape id=\"a\">", "    行 3: l3",
                                                 "    行 4: <V:SHAPE>", "    行 3: l3", "    行 4: <V:SHAPE>",
                                                 "    行 5: l5", "    行 6: l6", "    行 6: l6", "    行 7: l7 v:shape",
                                                 "    行 8: l8", "    行 9: l9"}));
}

TEST_F(ShapeReport, FailuresEndInOneLine) {
  testing::write_file(dir / "not.docx", "plain text");
  testing::write_zip(dir / "nobody.docx", {{"word/other.xml", "<x/>"}});
  for (const char* name : {"not.docx", "nobody.docx"}) {
    LogCapture capture;
    EXPECT_FALSE(report_shapes(dir / name, capture.log()));
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0], std::string("\n=== 详细分析文件（v:shape格式）: ") + name + " ===");
    EXPECT_TRUE(capture.lines[1].starts_with("分析失败: ")) << capture.lines[1];
    EXPECT_NE(capture.lines[1].find(name), std::string::npos);
  }
}

}  // namespace
}  // namespace dorvanel
