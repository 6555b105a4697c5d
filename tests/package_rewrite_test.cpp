#include "resize/package_rewrite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::StoredEntry;
using testing::TempDir;

const std::string kPicture = testing::vml_picture("width:144pt;height:72pt");
const std::string kResized = testing::vml_picture("width:72.0pt;height:36.0pt");

class PackageRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_zip(document, {{"[Content_Types].xml", "<Types/>"},
                                  {"_rels/.rels", "<Relationships/>"},
                                  {"word/", "", false},
                                  {"word/document.xml", testing::document_xml(kPicture)},
                                  {"word/media/image1.png", std::string(5000, 'p'), false},
                                  {"word/styles.xml", "<w:styles>" + std::string(3000, 's') + "</w:styles>"}});
    // An old time, so a copied time is told from a new one.
    fs::last_write_time(document, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }

  std::size_t run() {
    return adjust_vshape_images(document, ResizeTarget{72, std::nullopt, "磅"}, options, capture.log());
  }

  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  fs::path document = dir / "a.docx";
  fs::path backup = dir / "a.docx.bak";
  LiveOptions options;
  LogCapture capture;
};

TEST_F(PackageRewrite, ReplacesTheMainPartAndCopiesEverythingElseAsStored) {
  const std::string before = testing::read_file(document);
  const auto before_time = fs::last_write_time(document);
  const std::vector<StoredEntry> old_entries = testing::read_stored_entries(document);

  EXPECT_EQ(run(), 1u);

  const std::vector<StoredEntry> new_entries = testing::read_stored_entries(document);
  ASSERT_EQ(new_entries.size(), old_entries.size());
  for (std::size_t i = 0; i < new_entries.size(); ++i) {
    SCOPED_TRACE(new_entries[i].name);
    EXPECT_EQ(new_entries[i].name, old_entries[i].name);
    EXPECT_EQ(new_entries[i].flags & 0x0008, 0) << "no data descriptor";
    if (new_entries[i].name == "word/document.xml") {
      EXPECT_EQ(new_entries[i].content, testing::document_xml(kResized));
      EXPECT_EQ(new_entries[i].method, 8);
      continue;
    }
    EXPECT_EQ(new_entries[i].compressed, old_entries[i].compressed);
    EXPECT_EQ(new_entries[i].method, old_entries[i].method);
    EXPECT_EQ(new_entries[i].dos_time, old_entries[i].dos_time);
    EXPECT_EQ(new_entries[i].dos_date, old_entries[i].dos_date);
  }
  EXPECT_EQ(testing::read_file(backup), before);
  EXPECT_EQ(fs::last_write_time(backup), before_time);
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"  修改了 1 个v:shape元素的尺寸",
                                                     "  已创建备份: " + backup.string(), "  文件已更新"}));
}

TEST_F(PackageRewrite, WithoutForceAnUnchangedDocumentIsLeftAlone) {
  testing::write_docx(document, testing::document_xml(kResized), {"word/media/image1.png"});
  const std::string before = testing::read_file(document);
  options.always_adjust = false;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(PackageRewrite, WithForceAnUnchangedDocumentIsRebuiltAndBackedUp) {
  testing::write_docx(document, testing::document_xml(kResized), {"word/media/image1.png"});
  const std::string before = testing::read_file(document);
  options.show_debug = false;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(testing::read_file(backup), before);
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"), testing::document_xml(kResized));
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"  已创建备份: " + backup.string(), "  文件已更新"}));
}

TEST_F(PackageRewrite, ASecondRunReplacesTheBackup) {
  run();
  const std::string after_first = testing::read_file(document);
  run();
  EXPECT_EQ(testing::read_file(backup), after_first);
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
}

TEST_F(PackageRewrite, KeepsThePermissionBits) {
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    fs::permissions(document, mode);
    run();
    EXPECT_EQ(fs::status(document).permissions(), mode);
    EXPECT_EQ(fs::status(backup).permissions(), mode);
  }
}

TEST_F(PackageRewrite, EntryNamesAreCopiedNotFollowed) {
  // A name with ".." stays a name; a name stored twice is kept once, with
  // the later content.
  testing::write_zip(document, {{"[Content_Types].xml", "<Types/>"},
                                {"../escape.xml", "outside?"},
                                {"word/document.xml", "<old/>"},
                                {"word/media/image1.png", "first"},
                                {"word/document.xml", testing::document_xml(kPicture)},
                                {"word/media/image1.png", "second"}});
  EXPECT_EQ(run(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : testing::read_stored_entries(document)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "../escape.xml", "word/document.xml",
                                             "word/media/image1.png"}));
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"), testing::document_xml(kResized));
  EXPECT_EQ(testing::entry_content(document, "word/media/image1.png"), "second");
  EXPECT_EQ(testing::entry_content(document, "../escape.xml"), "outside?");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.xml"));
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
}

TEST_F(PackageRewrite, KeepsAByteOrderMarkAndEveryOtherByte) {
  const std::string main_part = "\xEF\xBB\xBF" + testing::document_xml("<w:t>图 😀</w:t>" + kPicture);
  testing::write_docx(document, main_part);
  run();
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"),
            "\xEF\xBB\xBF" + testing::document_xml("<w:t>图 😀</w:t>" + kResized));
}

struct FailureCase {
  std::string label;
  std::string error_part;
  bool backup_made;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.label; }

class PackageRewriteFailure : public PackageRewrite, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void prepare() {
    const std::string& label = GetParam().label;
    if (label == "read-only") fs::permissions(document, fs::perms::owner_read | fs::perms::group_read);
    if (label == "not a package") testing::write_file(document, "just text");
    if (label == "no main part") testing::write_zip(document, {{"word/media/image1.png", "png"}});
    if (label == "invalid UTF-8") testing::write_docx(document, testing::document_xml(kPicture + "\xC3("));
  }
};

TEST_P(PackageRewriteFailure, FailsWithItsDescriptionAndChangesNothing) {
  prepare();
  const std::string before = testing::read_file(document);
  const auto mode = fs::status(document).permissions();
  try {
    run();
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().error_part), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(document.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(fs::status(document).permissions(), mode);
  std::vector<std::string> expected = {"a.docx"};
  if (GetParam().backup_made) expected.push_back("a.docx.bak");
  EXPECT_EQ(files_in_folder(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageRewriteFailure,
                         ::testing::Values(FailureCase{"read-only", "Permission denied", false},
                                           FailureCase{"not a package", "Not a zip archive", false},
                                           FailureCase{"no main part", "中没有 word/document.xml", false},
                                           FailureCase{"invalid UTF-8", "不是有效的 UTF-8", false}),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(PackageRewrite, ARefusedReadOnlyDocumentKeepsTheEarlierBackup) {
  testing::write_file(backup, "the original from an earlier run");
  fs::permissions(document, fs::perms::owner_read);
  EXPECT_THROW(run(), std::exception);
  EXPECT_EQ(testing::read_file(backup), "the original from an earlier run");
}

TEST_F(PackageRewrite, ReplacesALeftoverTemporaryPackageWithoutFollowingLinks) {
  const fs::path temporary = dir / "a.docx.temp";
  testing::write_file(temporary, "left by a crash");
  EXPECT_EQ(run(), 1u);
  EXPECT_FALSE(fs::exists(temporary));

  // A link at that name is replaced, never written through.
  testing::write_file(dir / "victim.txt", "keep me");
  fs::create_symlink(dir / "victim.txt", temporary);
  run();
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(document));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

TEST_F(PackageRewrite, ADocumentAnotherRunHoldsIsLeftToIt) {
  const std::string before = testing::read_file(document);
  const DocumentLock other_run(document);
  try {
    run();
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("正在被另一个调整进程处理"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
}

TEST_F(PackageRewrite, ADocumentSavedDuringTheRewriteIsNotReplaced) {
  const std::string saved_meanwhile = testing::read_file(document) + "saved by Word";
  const Log saving_log = [&](const std::string& line) {
    if (line.starts_with("  已创建备份")) testing::write_file(document, saved_meanwhile);
  };
  try {
    adjust_vshape_images(document, ResizeTarget{72, std::nullopt, "磅"}, options, saving_log);
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("在处理期间被其他程序修改"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_file(document), saved_meanwhile);
  EXPECT_FALSE(fs::exists(dir / "a.docx.temp"));
}

TEST_F(PackageRewrite, AnAbandonedRewriteLeavesTheDocumentAsItWas) {
  const std::string before = testing::read_file(document);
  std::atomic<bool> abandon{true};
  EXPECT_THROW(adjust_vshape_images(document, ResizeTarget{72, std::nullopt, "磅"}, options, capture.log(), &abandon),
               RewriteAbandoned);
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
}

}  // namespace
}  // namespace dorvanel
