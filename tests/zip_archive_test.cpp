#include "base/zip_archive.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/libzip_error.hpp"
#include "base/package_records.hpp"
#include "base/stored_entry_source.hpp"
#include "support/engine_errors.hpp"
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
    } catch (const EngineError& error) {
      EXPECT_EQ(error.error().kind, ErrorKind::entry_too_large);
      EXPECT_EQ(error.error().entry, "big");
      EXPECT_EQ(error.error().limit, 100u);
    }
    EXPECT_EQ(reader.read("small", 100), std::string(100, 'y'));
  }
  // An honest package reads up to the limit exactly, and not a byte beyond.
  EXPECT_EQ(ZipReader(dir / "p.zip").read("big", 1000), std::string(1000, 'x'));
  EXPECT_THROW(ZipReader(dir / "p.zip").read("big", 999), EngineError);
}

TEST(ZipReader, ErrorsCarryThePathAndLibzipsCode) {
  TempDir dir;
  testing::write_file(dir / "text.docx", "hello");
  const auto not_a_package = testing::error_of([&] { ZipReader reader(dir / "text.docx"); });
  ASSERT_TRUE(not_a_package);
  EXPECT_EQ(not_a_package->kind, ErrorKind::not_a_package);
  EXPECT_EQ(not_a_package->path, dir / "text.docx");
  EXPECT_EQ(&not_a_package->code.category(), &libzip_category());
  EXPECT_EQ(not_a_package->code.message(), "Not a zip archive");

  const auto missing = testing::error_of([&] { ZipReader reader(dir / "missing.docx"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ErrorKind::open_file);
  EXPECT_EQ(missing->code, std::errc::no_such_file_or_directory);

  testing::write_zip(dir / "p.zip", {{"a", "b"}});
  const auto no_entry = testing::error_of([&] { ZipReader(dir / "p.zip").read("word/document.xml"); });
  ASSERT_TRUE(no_entry);
  EXPECT_EQ(*no_entry, (Error{.kind = ErrorKind::entry_missing, .path = dir / "p.zip", .entry = "word/document.xml"}));
}

// libzip's code and the system's that came with it are both kept, however
// large, and worded together as libzip words them.
TEST(LibzipError, KeepsBothCodesAndWordsThemTogether) {
  struct Case {
    int zip;
    int system;
    std::string message;
  };
  const Case cases[] = {
      {ZIP_ER_READ, EACCES, std::string("Read error: ") + std::strerror(EACCES)},
      {ZIP_ER_NOZIP, 0, "Not a zip archive"},
      // Once lost: it did not fit beside libzip's code in one int.
      {ZIP_ER_WRITE, 1 << 23, std::string("Write error: ") + std::strerror(1 << 23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OwnedZipError raw;
    zip_error_set(&raw.value, c.zip, c.system);
    const Error error = libzip_failure(ErrorKind::read_entry, "p.zip", "a", &raw.value);
    EXPECT_EQ(error.code, std::error_code(c.zip, libzip_category()));
    EXPECT_EQ(error.cause.value(), c.system);
    EXPECT_EQ(error.code_message(), c.message);
  }
  EXPECT_EQ(std::error_code(ZIP_ER_NOZIP, libzip_category()).message(), "Not a zip archive");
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
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(cancelled.close(stop.get_token()), Cancelled);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"src.zip"});
}

TEST(ZipWriter, NeverReplacesNorFollowsWhatIsAtItsPath) {
  TempDir dir;
  testing::write_file(dir / "victim", "keep me");
  testing::write_file(dir / "leftover.zip", "left by a crash");
#ifdef _WIN32  // links need rights there that a test does not have
  for (const char* name : {"leftover.zip"}) {
#else
  std::filesystem::create_symlink(dir / "victim", dir / "link.zip");
  for (const char* name : {"leftover.zip", "link.zip"}) {
#endif
    SCOPED_TRACE(name);
    ZipWriter writer(dir / name);
    writer.add("a", "content");
    const auto refused = testing::error_of([&] { writer.close(); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ErrorKind::write_file);
  }
  EXPECT_EQ(testing::read_file(dir / "leftover.zip"), "left by a crash");
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep me");
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.zip"));
#endif
}

TEST(ZipWriter, RawCopiesKeepMethodTimeAndBytes) {
  TempDir dir;
  // A stored entry's data is found after its local record, whose extra
  // field may be longer than the central record's; its UTF-8 name's flag
  // stays with it.
  testing::ZipEntrySpec padded{"media/图片.png", std::string(70000, 'p'), false};
  padded.flags = 0x0800;
  padded.local_extra = std::string("\xFE\xCA\x04\x00pad!", 8);
  testing::write_zip(
      dir / "src.zip",
      {{"stored", "plain bytes", false}, {"packed", std::string(5000, 'b')}, padded, {"empty", "", false}});
  {
    const ZipReader source(dir / "src.zip");
    ZipWriter writer(dir / "copy.zip");
    for (std::uint64_t i = 0; i < source.entry_count(); ++i) writer.copy_raw(source, i);
    writer.add("added", "new content", 0);
    writer.close();
  }
  const auto original = testing::read_stored_entries(dir / "src.zip");
  const auto copy = testing::read_stored_entries(dir / "copy.zip");
  ASSERT_EQ(copy.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(original[i].name);
    EXPECT_EQ(copy[i].name, original[i].name);
    EXPECT_EQ(copy[i].method, original[i].method);
    EXPECT_EQ(copy[i].flags, original[i].flags);
    EXPECT_EQ(copy[i].crc, original[i].crc);
    EXPECT_EQ(copy[i].compressed, original[i].compressed);
    EXPECT_EQ(copy[i].dos_time, original[i].dos_time);
    EXPECT_EQ(copy[i].dos_date, original[i].dos_date);
  }
  EXPECT_EQ(copy[4].content, "new content");
  EXPECT_EQ(copy[4].method, 8);
}

// Content compressed ahead of writing is written as it is: any reader
// inflates it to the same bytes, with the checksum the entry declares.
TEST(ZipWriter, PreparedEntriesAreWrittenAsTheyAre) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<w:t>段落 " + std::to_string(i) + "</w:t>";
  {
    ZipWriter writer(dir / "p.zip");
    writer.add("deflated", deflate_content(text));
    writer.add("stored", stored_content("plain"));
    writer.add("empty", deflate_content(""));
    writer.close();
  }
  const auto entries = testing::read_stored_entries(dir / "p.zip");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[0].content, text);
  EXPECT_LT(entries[0].compressed.size(), text.size() / 4);
  EXPECT_EQ(entries[0].crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  EXPECT_EQ(entries[1].method, 0);
  EXPECT_EQ(entries[1].compressed, "plain");
  EXPECT_EQ(entries[2].content, "");
  const ZipReader reader(dir / "p.zip");
  EXPECT_EQ(reader.read("deflated"), text);
  EXPECT_EQ(reader.read("stored"), "plain");
  EXPECT_EQ(reader.read("empty"), "");
}

// Whatever a part holds, its compressed content inflates back to it: text
// that does not shrink (the fast compressor gives up on it), one byte, a
// run of one byte, markup of several megabytes and nothing; whole or in
// pieces (cut across the buffer they are gathered in, empty ones among
// them).
TEST(ZipWriter, DeflatedContentInflatesBackWhateverItHolds) {
  std::string noise(300000, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  std::string markup;
  for (int i = 0; markup.size() < (6u << 20); ++i) {
    markup += "<v:shape style=\"width:" + std::to_string(i % 997) + "pt;height:72pt\"><v:imagedata r:id=\"rId" +
              std::to_string(i) + "\"/></v:shape>";
  }
  const std::string contents[] = {noise, "x", std::string(1 << 20, 'a'), markup, ""};
  // Each content cut at these sizes in turn, the rest as the last piece.
  const std::vector<std::size_t> cuts = {0, 1, 65535, 0, 2, 70000, 7, 0, 131072};
  const auto pieces_of = [&](std::string_view content) {
    std::vector<std::string_view> pieces;
    for (const std::size_t cut : cuts) {
      pieces.push_back(content.substr(0, cut));
      content.remove_prefix(pieces.back().size());
    }
    pieces.push_back(content);
    return pieces;
  };
  TempDir dir;
  {
    ZipWriter writer(dir / "p.zip");
    for (std::size_t i = 0; i < std::size(contents); ++i) {
      writer.add(std::to_string(i), deflate_content(contents[i]));
      writer.add(std::to_string(i) + " in pieces", deflate_pieces(pieces_of(contents[i])));
    }
    writer.close();
  }
  const auto entries = testing::read_stored_entries(dir / "p.zip");
  const ZipReader reader(dir / "p.zip");  // checks sizes and CRCs as it reads
  ASSERT_EQ(entries.size(), 2 * std::size(contents));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const std::string& content = contents[i / 2];
    EXPECT_EQ(entries[i].method, 8);
    EXPECT_TRUE(entries[i].content == content);
    EXPECT_TRUE(reader.read(i, 8u << 20) == content);
    EXPECT_EQ(entries[i].crc,
              crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  }
  EXPECT_LT(entries[6].compressed.size(), markup.size() / 4);
  EXPECT_LT(entries[7].compressed.size(), markup.size() / 4);
}

// An entry whose bytes do not match its checksum is refused, whether stored
// or deflated, with libzip's own description.
TEST(ZipReader, RefusesAnEntryThatDoesNotMatchItsChecksum) {
  TempDir dir;
  for (const bool deflated : {true, false}) {
    SCOPED_TRACE(deflated);
    testing::write_zip(dir / "p.zip", {{"a", std::string(3000, 'a'), deflated}});
    std::string bytes = testing::read_file(dir / "p.zip");
    const std::uint32_t crc = testing::read_stored_entries(dir / "p.zip").at(0).crc;
    const std::string wrong(reinterpret_cast<const char*>(&crc), 4);
    // In the local header and in the central directory.
    for (std::size_t at = bytes.find(wrong); at != std::string::npos; at = bytes.find(wrong, at + 4)) bytes[at] ^= 1;
    testing::write_file(dir / "bad.zip", bytes);
    const auto error = testing::error_of([&] { ZipReader(dir / "bad.zip").read("a"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::read_entry);
    EXPECT_EQ(error->code.message(), "CRC error");
    if (deflated) continue;
    // A stored entry is checked as it is copied too: never written on
    // under a checksum computed anew.
    const auto copy_error = testing::error_of([&] {
      const ZipReader source(dir / "bad.zip");
      ZipWriter writer(dir / "copy.zip");
      writer.copy_raw(source, 0);
      writer.close();
    });
    ASSERT_TRUE(copy_error);
    EXPECT_EQ(copy_error->code.message(), "CRC error");
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.zip"));
  }
}

// Stored entries read in turn on one thread, as no copy by libzip reads
// them but as nothing forbids: each gets its own bytes, each checked once.
TEST(StoredEntrySource, EntriesReadInTurnEachGetTheirOwnBytes) {
  TempDir dir;
  std::string first(600000, 'a');
  std::string second(600000, 'b');
  for (std::size_t i = 0; i < first.size(); i += 997) first[i] = static_cast<char>('0' + i % 10);
  testing::write_zip(dir / "p.zip", {{"first", first, false}, {"second", second, false}});
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((dir / "p.zip").string().c_str(), "rb"),
                                                             &std::fclose);
  ASSERT_TRUE(file);
  const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(dir / "p.zip"));
  int error_code = 0;
  zip_t* archive = zip_open((dir / "p.zip").string().c_str(), ZIP_RDONLY, &error_code);
  ASSERT_NE(archive, nullptr);
  std::vector<EntryRecord> records;
  ASSERT_TRUE(records_fit(archive, 2, file.get(), size, &records));
  std::vector<zip_source_t*> sources;
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
    OwnedZipError error;
    sources.push_back(stored_entry_source(file.get(), size, records[i], stat, &error.value));
    ASSERT_NE(sources.back(), nullptr);
    ASSERT_EQ(zip_source_open(sources.back()), 0);
  }
  std::string read[2];
  char chunk[8192];
  for (bool more = true; more;) {
    more = false;
    for (int i = 0; i < 2; ++i) {
      const zip_int64_t n = zip_source_read(sources[i], chunk, sizeof chunk);
      ASSERT_GE(n, 0) << zip_error_strerror(zip_source_error(sources[i]));
      read[i].append(chunk, static_cast<std::size_t>(n));
      more = more || n > 0;
    }
  }
  EXPECT_TRUE(read[0] == first);
  EXPECT_TRUE(read[1] == second);
  for (zip_source_t* source : sources) {
    zip_source_close(source);
    zip_source_free(source);
  }
  zip_close(archive);
}

}  // namespace
}  // namespace dorvanel
