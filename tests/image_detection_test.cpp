#include "inspect/image_detection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace dorvanel {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(PictureEntry, RecognisesMediaPicturesByExtension) {
  struct Case {
    std::string name;
    bool picture;
  };
  for (const Case& c :
       {Case{"word/media/image1.png", true}, Case{"word/media/image1.PNG", true},
        Case{"word/media/sub/photo.JpEg", true}, Case{"word/media/a.tiff", true}, Case{"word/media/a.emf", true},
        Case{"word/media/image1.svg", false}, Case{"word/media/.png", false}, Case{"word/media/..png", false},
        Case{"word/media/a.b/c", false}, Case{"word/media/", false}, Case{"Word/media/image1.png", false},
        Case{"word/embeddings/image1.png", false}, Case{"xword/media/image1.png", false},
        Case{"word/media/image1.png.rels", false}}) {
    EXPECT_EQ(is_picture_entry(c.name), c.picture) << c.name;
  }
}

class Detection : public ::testing::Test {
 protected:
  std::size_t detect(const std::filesystem::path& path) { return simple_image_detection(path, options, capture.log()); }

  TempDir dir;
  LiveOptions options;
  LogCapture capture;
};

TEST_F(Detection, CountsTheLargestOfPicturesShapesAndImageData) {
  const auto path = dir / "vml.docx";
  testing::write_docx(path, testing::document_xml(testing::vml_picture("width:10pt;height:5pt")),
                      {"word/media/image1.png"});
  EXPECT_EQ(detect(path), 4u);  // shape type and shape, start and end tags
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"  在word/media/中找到 1 个图片文件", "  找到 4 个v:shape元素",
                                                     "  找到 1 个v:imagedata元素"}));
}

TEST_F(Detection, ModernPicturesCountByTheirEntries) {
  const auto path = dir / "modern.docx";
  testing::write_docx(path, testing::document_xml("<w:drawing><wp:inline/></w:drawing>"),
                      {"word/media/image1.png", "word/media/image2.jpeg", "word/media/image3.svg"});
  EXPECT_EQ(detect(path), 2u);
  EXPECT_EQ(capture.lines, std::vector<std::string>{"  在word/media/中找到 2 个图片文件"});
}

TEST_F(Detection, NoPicturesCountsZeroAndSaysNothing) {
  const auto path = dir / "text.docx";
  testing::write_docx(path, testing::document_xml("<w:t>v:Shape V:SHAPE</w:t>"));
  EXPECT_EQ(detect(path), 0u);
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(Detection, FilesThatAreNotPackagesCountZero) {
  testing::write_file(dir / "~$a.docx", "lock file owner name");
  std::filesystem::create_directory(dir / "folder.docx");
  for (const char* name : {"~$a.docx", "folder.docx", "missing.docx"}) {
    SCOPED_TRACE(name);
    capture.lines.clear();
    EXPECT_EQ(detect(dir / name), 0u);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(capture.lines[0].starts_with("  打开文件时出错: ")) << capture.lines[0];
    EXPECT_NE(capture.lines[0].find(name), std::string::npos) << capture.lines[0];
  }
}

TEST_F(Detection, PackageWithoutMainPartKeepsItsMediaCount) {
  const auto path = dir / "nobody.docx";
  testing::write_zip(path, {{"word/media/image1.png", "png"}, {"word/media/image2.gif", "gif"}});
  EXPECT_EQ(detect(path), 2u);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_TRUE(capture.lines[1].starts_with("  解析XML时出错: ")) << capture.lines[1];
  EXPECT_NE(capture.lines[1].find("word/document.xml"), std::string::npos);
}

TEST_F(Detection, InvalidUtf8IsDroppedBeforeCounting) {
  // "v:sh\xFFape" reads as "v:shape" once the invalid byte is dropped.
  const auto path = dir / "bytes.docx";
  testing::write_docx(path, testing::document_xml("<v:sh\xFF"
                                                  "ape/><v:imagedata\xC3/>"));
  EXPECT_EQ(detect(path), 1u);
  EXPECT_TRUE(capture.contains("  找到 1 个v:shape元素"));
}

TEST_F(Detection, DebugLinesOnlyWhileTheOptionIsOn) {
  const auto path = dir / "vml.docx";
  testing::write_docx(path, testing::document_xml(testing::vml_picture("width:1pt")), {"word/media/a.png"});
  testing::write_file(dir / "broken.docx", "not a zip");
  options.show_debug = false;
  EXPECT_EQ(detect(path), 4u);
  EXPECT_EQ(detect(dir / "broken.docx"), 0u);
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(Detection, DetectImagesExaminesTheFirstThree) {
  std::vector<std::filesystem::path> documents;
  for (const char* name : {"a.docx", "b.docx", "c.docx", "d.docx", "e.docx"}) {
    documents.push_back(dir / name);
    testing::write_docx(documents.back(), testing::document_xml(testing::vml_picture("width:1pt")),
                        {"word/media/a.png"});
  }
  testing::write_docx(documents[1], testing::document_xml("<w:t/>"));
  options.show_debug = false;
  detect_images_in(documents, options, capture.log());
  EXPECT_EQ(capture.lines,
            (std::vector<std::string>{"开始检测文档中的图片...", "✓ a.docx: 找到 4 张图片", "✗ b.docx: 未检测到图片",
                                      "✓ c.docx: 找到 4 张图片", "检测完成，共在 3 个文件中找到 8 张图片"}));

  capture.lines.clear();
  options.show_debug = true;
  detect_images_in({documents[0], documents[1]}, options, capture.log());
  // The debug lines of a document come before its own line.
  EXPECT_EQ(capture.lines,
            (std::vector<std::string>{"开始检测文档中的图片...", "  在word/media/中找到 1 个图片文件",
                                      "  找到 4 个v:shape元素", "  找到 1 个v:imagedata元素", "✓ a.docx: 找到 4 张图片",
                                      "✗ b.docx: 未检测到图片", "检测完成，共在 2 个文件中找到 4 张图片"}));
}

}  // namespace
}  // namespace dorvanel
