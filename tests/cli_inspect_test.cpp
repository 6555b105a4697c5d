/*
 * Runs the read-only commands find, detect and report against documents built in a temporary
 * folder, and compares exit status, standard output and standard error with exact text. Logged
 * lines carry a time stamp, so a test either strips it with without_stamps or searches for text
 * from the closing bracket on. Status 0 means done, 1 a document that could not be analysed, and 2
 * input that matches no file.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fixtures.hpp"

namespace dorvanel::testing {
namespace {

TEST(CliInspect, FindListsOnePathPerLine) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(""));
  std::filesystem::create_directory(dir / "sub");
  write_docx(dir / "sub/b.docx", document_xml(""));
  const CommandResult all = run_cli({"find", "--dir", dir.path().string()});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(all.out, (dir / "a.docx").string() + "\n" + (dir / "sub" / "b.docx").string() + "\n");
  // With no --dir, the search starts in the working directory, given here as the third argument.
  // The space after the comma is not part of the pattern: a.* still finds a.docx.
  const CommandResult top = run_cli({"find", "--no-subdirs", "--types", "*.txt, a.*"}, "", dir.path());
  EXPECT_EQ(top.out, (dir / "a.docx").string() + "\n");
}

#ifndef _WIN32  // a line break in a file name
// A name with a line break is one line, escaped; --null gives scripts the
// names as they are.
TEST(CliInspect, FindShowsEachPathOnOneLineOrNulSeparated) {
  TempDir dir;
  write_docx(dir / "a\nb.docx", document_xml(""));
  write_docx(dir / "c.docx", document_xml(""));
  const CommandResult shown = run_cli({"find", "--dir", dir.path().string(), "--types", "a*,c*"});
  EXPECT_EQ(shown.out, (dir / "a\\nb.docx").string() + "\n" + (dir / "c.docx").string() + "\n");
  const CommandResult raw = run_cli({"find", "--null", "--dir", dir.path().string(), "--types", "a*,c*"});
  // Each '\0' is appended as a char; a "\0" literal would add nothing, since it reads as an empty
  // C string. The last name has its terminator too.
  EXPECT_EQ(raw.out, (dir / "a\nb.docx").string() + '\0' + (dir / "c.docx").string() + '\0');
}
#endif

TEST(CliInspect, NothingFoundIsBadInput) {
  TempDir dir;
  // A document that would be found if an empty --dir fell back to the working directory, which
  // makes the last two cases meaningful.
  write_docx(dir / "a.docx", document_xml(""));
  // A folder named as empty is not the current directory.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find", "--dir", (dir / "missing").string()},
        std::vector<std::string>{"detect", "--dir", (dir / "missing").string()},
        std::vector<std::string>{"find", "--dir", ""}, std::vector<std::string>{"detect", "--dir="}}) {
    const CommandResult result = run_cli(args, "", dir.path());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "在指定目录下未找到匹配的文件\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(CliInspect, DetectPrintsTheLogEntries) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:1pt;height:1pt")), {"word/media/image1.png"});
  const CommandResult quiet = run_cli({"detect", "--dir", dir.path().string(), "--no-debug"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(without_stamps(quiet.out),
            "开始检测文档中的图片...\n✓ a.docx: 找到 4 张图片\n检测完成，共在 1 个文件中找到 4 张图片\n");
  // The comparison above ignores the stamps, so their form is checked on the raw text: three
  // two-digit fields in brackets, then a space.
  EXPECT_TRUE(std::regex_search(quiet.out, std::regex(R"(^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] 开始)")));
  const CommandResult verbose = run_cli({"detect", "--dir", dir.path().string()});
  EXPECT_NE(verbose.out.find("]   找到 1 个v:imagedata元素\n"), std::string::npos);
}

// Counted and listed by the picture model: an embedded object, a chart's
// fallback and a text box with an image fill are no pictures.
TEST(CliInspect, EveryPictureIsCountedAndListedByThePictureModel) {
  TempDir dir;
  // Of these five pieces only the first two count as pictures. The header's watermark adds a
  // second VML picture, which gives the totals of 1 and 2.
  const std::string body = renamed_prefix(drawing_picture(720000, 360000), "a", "") +
                           vml_image("width:72pt;height:36pt") + ole_in_pict("width:1in;height:1in") +
                           alternate_content("cx1", chart_drawing(100, 50), drawing_picture(100, 50)) +
                           vml_text_box_with_image("width:2in;height:1in", true);
  write_docx_with_parts(dir / "a.docx", document_xml(body), {{"header1.xml", "header", header_xml(watermark())}});
  const CommandResult detected = run_cli({"detect", "--dir", dir.path().string(), "--all-pictures"});
  EXPECT_NE(detected.out.find("]   在正文、页眉页脚和注释中找到 1 张DrawingML图片和 2 张VML图片\n"), std::string::npos)
      << detected.out;
  const CommandResult reported = run_cli({"report", (dir / "a.docx").string(), "--all-pictures"});
  const std::string listed = without_stamps(reported.out);
  // Numbering runs per kind and across parts, so the header's picture is VML 2. At 360000 EMU to
  // the centimetre, 720000 is 2.00; 72pt is one inch, 2.54 cm.
  EXPECT_NE(listed.find("\n在正文、页眉页脚和注释中找到 1 张DrawingML图片和 2 张VML图片\n"
                        "  DrawingML图片 1: word/document.xml, 2.00 × 1.00 厘米\n"
                        "  VML图片 1: word/document.xml, 2.54 × 1.27 厘米\n"
                        "  VML图片 2: word/header1.xml, 40.64 × 30.48 厘米\n"),
            std::string::npos)
      << listed;
}

TEST(CliInspect, ReportFailsWithStatusOne) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:1pt;height:2pt")));
  write_file(dir / "b.docx", "not a package");
  const CommandResult good = run_cli({"report", (dir / "a.docx").string()});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_NE(without_stamps(good.out).find("\n=== 详细分析文件（v:shape格式）: a.docx ===\n找到 1 个v:shape元素\n"),
            std::string::npos);
  // The failure is reported in the log on standard output, so a script has to look at the status
  // to notice it.
  const CommandResult bad = run_cli({"report", (dir / "b.docx").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("] 分析失败: "), std::string::npos);
}

}  // namespace
}  // namespace dorvanel::testing
