/*
 * Checks how the parts of a package are found through relationships and what becomes of them.
 * document_parts names the main part and the other parts that may hold pictures, each with its
 * role; PartRelationships and media_of resolve a relationship id of one part to its target. A
 * middle test follows one document through detection, report and rewrite, to show that all three
 * leave comments out although the part is listed.
 */
#include "inspect/package_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zip_archive.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/package_rewrite.hpp"
#include "resize/resize_job.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::TempDir;

// The relationship's type decides what is listed, not the file name: "commentsExtended.xml",
// "commentsIds.xml" and the styles are left out. The listed parts keep the order of their
// relationships. The entry marked false adds a relationship but no second copy of the part.
TEST(DocumentParts, TellsWhatEachPartBesideTheMainPartHolds) {
  TempDir dir;
  const std::string part = testing::header_xml("<w:t/>");
  testing::write_docx_with_parts(dir / "a.docx", testing::document_xml(""),
                                 {{"header1.xml", "header", part},
                                  {"footer1.xml", "footer", part},
                                  {"notes/footnotes.xml", "footnotes", part},
                                  {"endnotes.xml", "endnotes", part},
                                  {"comments.xml", "comments", part},
                                  {"commentsExtended.xml", "commentsExtended", part},
                                  {"commentsIds.xml", "commentsIds", part},
                                  {"header1.xml", "header", part, false},  // named twice: listed once
                                  {"styles.xml", "styles", part}});
  const ZipReader package(dir / "a.docx");
  const DocumentParts parts = document_parts(package);
  EXPECT_EQ(parts.main, "word/document.xml");
  EXPECT_EQ(parts.others, (std::vector<RelatedPart>{{"word/header1.xml", PartRole::header},
                                                    {"word/footer1.xml", PartRole::footer},
                                                    {"word/notes/footnotes.xml", PartRole::footnotes},
                                                    {"word/endnotes.xml", PartRole::endnotes},
                                                    {"word/comments.xml", PartRole::comments}}));
}

// A comment's picture is listed as a part's but keeps its size: nothing
// that counts, reports or resizes the pictures a reader sees takes it.
TEST(DocumentParts, CommentsKeepTheirPictures) {
  TempDir dir;
  const auto document = dir / "a.docx";
  // The comment's picture has another size than the one in the main part, so the report shows
  // which of the two it took.
  const std::string comments = testing::header_xml(testing::drawing_picture(2000, 1000));
  testing::write_docx_with_parts(document, testing::document_xml(testing::drawing_picture(1000, 500)),
                                 {{"comments.xml", "comments", comments}});

  // The second argument asks for the tally over every part. It is 1 although the package holds two
  // drawings.
  const PictureDetection found = simple_image_detection(document, true);
  ASSERT_TRUE(found.every_part);
  EXPECT_EQ(found.every_part->drawingml, 1u);

  const ShapeReport report = report_shapes(document, true, dir.path());
  ASSERT_TRUE(report.pictures);
  EXPECT_EQ(*report.pictures,
            (std::vector<PictureDetail>{{"word/document.xml", PictureKind::drawingml, 1000, 500, false}}));

  // At 10 cm wide both pictures would change, so an untouched comment cannot be a picture that
  // already had the right size.
  ResizeTarget target{10, std::nullopt, Unit::centimetre};
  target.rules.min_size_emu = 0;  // every picture, however small
  const RewriteResult result = adjust_vshape_images(document, target, ResizeOptions{false, true, true});
  EXPECT_EQ(result.drawingml, 1u);
  // The comments part is compared byte for byte, as a rewritten size would show up there and
  // nowhere in the result.
  EXPECT_EQ(testing::entry_content(document, "word/comments.xml"), comments);
}

TEST(PartRelationships, NameWhatAPartsRelationshipsPointAt) {
  TempDir dir;
  // The ids cover the ways a target is written. A relative one starts from the part's folder,
  // word/notes, so "../media/image%201.png" becomes "word/media/image 1.png" with its %20 decoded.
  // An external one keeps its %20 and has only "&amp;" decoded. A leading "/" means the package
  // root. Three ".." climb out of a folder two deep, so rId4 leaves the package and yields an
  // empty target.
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../media/image%201.png\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"http://example.com/a.png?x=1&amp;y=%20\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"/word/media/image2.png\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../../../outside.png\"/>"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../media/second.png\"/>"
      "</Relationships>";
  // A part's relationships lie in a _rels folder beside it, under the part's own name plus
  // ".rels".
  testing::write_zip(dir / "a.docx", {{"word/notes/footnotes.xml", "<w:footnotes/>"},
                                      {"word/notes/_rels/footnotes.xml.rels", rels},
                                      {"word/document.xml", "<w:document/>"}});
  const ZipReader package(dir / "a.docx");
  const PartRelationships relationships(package, "word/notes/footnotes.xml");
  const struct {
    std::string id;
    std::string target;
  } cases[] = {
      {"rId1", "word/media/image 1.png"},  // the first of two with one id
      {"rId2", "http://example.com/a.png?x=1&y=%20"},
      {"rId3", "word/media/image2.png"},
      {"rId4", ""},
      {"rId9", ""},
      {"", ""},
  };
  // An unknown or empty id gives an empty target rather than an error. media_of must agree with
  // PartRelationships for each id.
  for (const auto& c : cases) {
    EXPECT_EQ(relationships.target(c.id), c.target) << c.id;
    EXPECT_EQ(media_of(package, "word/notes/footnotes.xml", c.id), c.target) << c.id;
  }
  EXPECT_EQ(media_of(package, "word/document.xml", "rId1"), "");  // a part without relationships
}

}  // namespace
}  // namespace dorvanel
