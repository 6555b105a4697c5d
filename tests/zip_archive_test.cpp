#include "base/zip_archive.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

using testing::TempDir;

TEST(ZipReader, ReadsTheLaterOfTwoSameNamedEntries) {
  TempDir dir;
  testing::write_zip(dir / "p.zip", {{"a.txt", "first"}, {"b.txt", "bee", false}, {"a.txt", "second"}});
  const ZipReader reader(dir / "p.zip");
  ASSERT_EQ(reader.entry_count(), 3u);
  EXPECT_EQ(reader.entry_name(1), "b.txt");
  EXPECT_EQ(reader.read("a.txt"), "second");
  EXPECT_EQ(reader.read("b.txt"), "bee");
  EXPECT_TRUE(reader.is_shadowed(0));
  EXPECT_FALSE(reader.is_shadowed(2));
  EXPECT_FALSE(reader.find_last("c.txt").has_value());
}

TEST(ZipReader, StopsReadingAtTheLimitWhateverThePackageDeclares) {
  TempDir dir;
  testing::write_zip(dir / "p.zip", {{"big", std::string(1000, 'x')}, {"small", std::string(100, 'y')}});
  // Make the big entry declare 10 bytes in both headers.
  std::string bytes = testing::read_file(dir / "p.zip");
  for (std::size_t pos = bytes.find("\xE8\x03\x00\x00", 0, 4); pos != std::string::npos;
       pos = bytes.find("\xE8\x03\x00\x00", pos + 4, 4)) {
    bytes[pos] = 10;
    bytes[pos + 1] = 0;
  }
  testing::write_file(dir / "lying.zip", bytes);
  for (const char* name : {"p.zip", "lying.zip"}) {
    SCOPED_TRACE(name);
    const ZipReader reader(dir / name);
    try {
      const std::string content = reader.read("big", 100);
      EXPECT_LE(content.size(), 100u);  // a reader that trusts the header may stop early
    } catch (const ZipError& error) {
      EXPECT_NE(std::string(error.what()).find("big"), std::string::npos) << error.what();
    }
    EXPECT_EQ(reader.read("small", 100), std::string(100, 'y'));
  }
  // An honest package reads up to the limit exactly, and not a byte beyond.
  EXPECT_EQ(ZipReader(dir / "p.zip").read("big", 1000), std::string(1000, 'x'));
  EXPECT_THROW(ZipReader(dir / "p.zip").read("big", 999), ZipError);
}

TEST(ZipReader, ErrorsNameThePathAndTheReason) {
  TempDir dir;
  testing::write_file(dir / "text.docx", "hello");
  try {
    ZipReader reader(dir / "text.docx");
    FAIL();
  } catch (const ZipError& error) {
    EXPECT_EQ(std::string(error.what()), "无法打开 " + (dir / "text.docx").string() + ": Not a zip archive");
  }
  testing::write_zip(dir / "p.zip", {{"a", "b"}});
  try {
    ZipReader(dir / "p.zip").read("word/document.xml");
    FAIL();
  } catch (const ZipError& error) {
    EXPECT_EQ(std::string(error.what()), (dir / "p.zip").string() + " 中没有 word/document.xml");
  }
}

TEST(ZipWriter, WritesNothingUntilClosedAndNothingWhenCancelled) {
  TempDir dir;
  testing::write_zip(dir / "src.zip",
                     {{"stored", std::string(100000, 'a'), false}, {"packed", std::string(5000, 'b')}});
  const ZipReader source(dir / "src.zip");
  {
    ZipWriter writer(dir / "discarded.zip");
    writer.copy_raw(source, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "discarded.zip"));

  ZipWriter cancelled(dir / "cancelled.zip");
  cancelled.copy_raw(source, 0);
  cancelled.add("new", std::string(100000, 'c'));
  EXPECT_THROW(cancelled.close([] { return true; }), ZipError);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"src.zip"});
}

TEST(ZipWriter, RawCopiesKeepMethodTimeAndBytes) {
  TempDir dir;
  testing::write_zip(dir / "src.zip", {{"stored", "plain bytes", false}, {"packed", std::string(5000, 'b')}});
  {
    const ZipReader source(dir / "src.zip");
    ZipWriter writer(dir / "copy.zip");
    writer.copy_raw(source, 0);
    writer.copy_raw(source, 1);
    writer.add("added", "new content", 0);
    writer.close();
  }
  const auto original = testing::read_stored_entries(dir / "src.zip");
  const auto copy = testing::read_stored_entries(dir / "copy.zip");
  ASSERT_EQ(copy.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copy[i].name, original[i].name);
    EXPECT_EQ(copy[i].method, original[i].method);
    EXPECT_EQ(copy[i].compressed, original[i].compressed);
    EXPECT_EQ(copy[i].dos_time, original[i].dos_time);
    EXPECT_EQ(copy[i].dos_date, original[i].dos_date);
  }
  EXPECT_EQ(copy[2].content, "new content");
  EXPECT_EQ(copy[2].method, 8);
}

}  // namespace
}  // namespace dorvanel
