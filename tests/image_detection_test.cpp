/*
 * Checks how pictures are found in a .docx package: which zip entry names count, how the media
 * names and the main part's markup combine into one count, and how a file that is no package is
 * told from one that cannot be read. The fixture gives a test its own temporary folder; the test
 * writes packages there and passes their paths to simple_image_detection, or several at once to
 * detect_images_in. Results are compared mostly through count(), failure() and the stored errors,
 * which must agree with one another.
 */
#include "inspect/image_detection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/zip_archive.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::TempDir;

// The folder prefix must match by case and from the first character, while the extension matches
// in any case. Something other than dots must stand before the extension, so "word/media/.png" and
// "word/media/..png" are refused, and only the last extension decides: "image1.png.rels" is no
// picture.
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
  TempDir dir;
};

// One picture can leave a media entry, shape tags and an image data tag, so the three tallies are
// not added up: the largest is the count. In the "vml" case they are 1, 4 and 1, which gives 4 and
// not 6.
TEST_F(Detection, CountsTheLargestOfPicturesShapesAndImageData) {
  struct Case {
    std::string label;
    std::string body;
    std::vector<std::string> media;
    // The second, fourth and fifth values are the tallies of media pictures, "v:shape" and
    // "v:imagedata". In the "modern" case the media tally is 2 of 3 names, since .svg is not taken
    // as a picture.
    PictureDetection expected;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      // A shape type and a shape, each with start and end tags: 4 "v:shape".
      {"vml", testing::vml_picture("width:10pt;height:5pt"), {"word/media/image1.png"}, {{}, 1, {}, 4, 1, {}}, 4},
      {"modern",
       "<w:drawing><wp:inline/></w:drawing>",
       {"word/media/image1.png", "word/media/image2.jpeg", "word/media/image3.svg"},
       {{}, 2, {}, 0, 0, {}},
       2},
      {"image data without shapes", "<v:rect><v:imagedata/><v:imagedata/></v:rect>", {}, {{}, 0, {}, 0, 2, {}}, 2},
      // Case matters; nothing found counts 0.
      {"text only", "<w:t>v:Shape V:SHAPE</w:t>", {}, {{}, 0, {}, 0, 0, {}}, 0},
      // "v:sh\xFFape" reads as "v:shape" once the invalid byte is dropped.
      {"invalid UTF-8",
       "<v:sh\xFF"
       "ape/><v:imagedata\xC3/>",
       {},
       {{}, 0, {}, 1, 1, {}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::write_docx(dir / "a.docx", testing::document_xml(c.body), c.media);
    const PictureDetection found = simple_image_detection(dir / "a.docx");
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(found.count(), c.count);
  }
}

// A file that is no package at all (Word's lock file, say) counts 0 and
// is not a failure; a package that exists but cannot be read is one.
TEST_F(Detection, TellsFilesThatAreNoPackagesFromUnreadablePackages) {
  testing::write_file(dir / "~$a.docx", "lock file owner name");
  testing::write_file(dir / "empty.docx", "");
  testing::write_docx(dir / "whole.docx", testing::document_xml(""));
  // A zip archive keeps its directory at the end, so the first 100 bytes still begin like a
  // package but cannot be opened as one. That makes the file damaged, where "empty.docx" is no
  // package.
  testing::write_file(dir / "truncated.docx", testing::read_file(dir / "whole.docx").substr(0, 100));
  std::filesystem::create_directory(dir / "folder.docx");
  testing::write_damaged_docx(dir / "damaged.docx");

  struct Case {
    const char* name;
    // open_error is what stopped the opening, failure what failure() makes of the whole result.
    // They differ both ways: a folder has an open error but no failure, and a damaged entry is a
    // failure in a package that opened.
    std::optional<ErrorKind> open_error;
    std::optional<ErrorKind> failure;
  };
  const Case cases[] = {
      {"~$a.docx", ErrorKind::not_a_package, std::nullopt},
      {"empty.docx", ErrorKind::not_a_package, std::nullopt},
      {"truncated.docx", ErrorKind::package_damaged, ErrorKind::package_damaged},
      {"folder.docx", ErrorKind::not_a_regular_file, std::nullopt},
      {"missing.docx", ErrorKind::open_file, ErrorKind::open_file},
      {"damaged.docx", std::nullopt, ErrorKind::read_entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureDetection found = simple_image_detection(dir / c.name);
    // An absent error becomes nullopt, so one comparison checks both that an error is there and
    // its kind.
    EXPECT_EQ(found.open_error ? std::optional(found.open_error->kind) : std::nullopt, c.open_error);
    const auto failure = found.failure();
    EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.failure);
    if (failure) {
      EXPECT_EQ(failure->path, dir / c.name);
    }
    // The count is 0 for failures too, so a caller must ask failure() to tell "no pictures" from
    // "could not look".
    EXPECT_EQ(found.count(), 0u);
  }
  EXPECT_EQ(simple_image_detection(dir / "~$a.docx").open_error->code.message(), "Not a zip archive");
  EXPECT_EQ(simple_image_detection(dir / "damaged.docx").failure()->entry, "word/document.xml");
}

// A missing main part is noted in main_part_error but is no failure, and the two media names still
// count.
TEST_F(Detection, PackageWithoutMainPartKeepsItsMediaCount) {
  testing::write_zip(dir / "nobody.docx", {{"word/media/image1.png", "png"}, {"word/media/image2.gif", "gif"}});
  const PictureDetection found = simple_image_detection(dir / "nobody.docx");
  EXPECT_EQ(found.count(), 2u);
  EXPECT_FALSE(found.failure());
  ASSERT_TRUE(found.main_part_error);
  EXPECT_EQ(*found.main_part_error,
            (Error{.kind = ErrorKind::entry_missing, .path = dir / "nobody.docx", .entry = "word/document.xml"}));
}

// Five documents go in and three are examined, in the order given. The second has no picture yet
// still uses up one of the three places. Each of the others counts 4 "v:shape", so the total is 4
// + 0 + 4 = 8.
TEST_F(Detection, DetectImagesExaminesTheFirstThree) {
  std::vector<std::filesystem::path> documents;
  for (const char* name : {"a.docx", "b.docx", "c.docx", "d.docx", "e.docx"}) {
    documents.push_back(dir / name);
    testing::write_docx(documents.back(), testing::document_xml(testing::vml_picture("width:1pt")),
                        {"word/media/a.png"});
  }
  testing::write_docx(documents[1], testing::document_xml("<w:t/>"));
  std::vector<std::filesystem::path> heard;
  const DetectionSummary summary =
      detect_images_in(documents, [&](const DocumentDetection& each) { heard.push_back(each.document); });
  EXPECT_EQ(heard, (std::vector<std::filesystem::path>{documents[0], documents[1], documents[2]}));
  ASSERT_EQ(summary.documents.size(), 3u);
  EXPECT_EQ(summary.documents[2].document, documents[2]);
  EXPECT_EQ(summary.documents[1].detection.count(), 0u);
  EXPECT_EQ(summary.total, 8u);
  EXPECT_EQ(detect_images_in({documents[0], documents[1]}).documents.size(), 2u);
}

}  // namespace
}  // namespace dorvanel
