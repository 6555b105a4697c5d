/*
 * Checks the rewrite of a .docx on disk: the changed parts are replaced, everything else is copied
 * as stored, a backup is made and the new package then takes the document's place. Most tests
 * build a document in a temporary folder, run adjust_vshape_images and compare the bytes, the
 * files left in the folder and the steps reported. The order of those steps matters throughout:
 * new styles, backup, replacement. Failures, cancellation and other holders of the document are
 * placed between them to show that the document stays whole. The last tests cover every part of
 * the package and DrawingML pictures.
 */
#include "resize/package_rewrite.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "support/engine_errors.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::StoredEntry;
using testing::TempDir;

// The tests ask for a width of 72pt and no height, so the height follows in proportion: 144 by 72
// becomes 72 by 36. kResized is therefore also a document in which nothing is left to change.
const std::string kPicture = testing::vml_picture("width:144pt;height:72pt");
const std::string kResized = testing::vml_picture("width:72.0pt;height:36.0pt");

// Holds one document, the options of the run and a record of its steps. A test changes options,
// on_step or the document itself before it calls run().
class PackageRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mix is deliberate: deflated entries, a stored picture and a folder entry (false means
    // stored), with the main part in the middle, so that copying is checked before and after the
    // replaced entry.
    testing::write_zip(document, {{"[Content_Types].xml", "<Types/>"},
                                  {"_rels/.rels", "<Relationships/>"},
                                  {"word/", "", false},
                                  {"word/document.xml", testing::document_xml(kPicture)},
                                  {"word/media/image1.png", std::string(5000, 'p'), false},
                                  {"word/styles.xml", "<w:styles>" + std::string(3000, 's') + "</w:styles>"}});
    // An old time, so a copied time is told from a new one.
    fs::last_write_time(document, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }

  RewriteResult run(std::stop_token abandon = {}) {
    return adjust_vshape_images(
        document, ResizeTarget{72, std::nullopt, Unit::point}, options,
        [this](const RewriteStep& step) {
          // The step is recorded before on_step is called, so a hook that looks at steps.size()
          // already counts the step it is told of.
          steps.push_back(step);
          if (on_step) on_step(step);
        },
        abandon);
  }

  // Sorted because a directory_iterator gives no fixed order. Comparing the whole list also shows
  // any temporary file left behind.
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay ahead of document and backup, which are built from it: members are initialised in
  // the order of their declaration.
  TempDir dir;
  fs::path document = dir / "a.docx";
  fs::path backup = dir / "a.docx.bak";
  // Left at its defaults, which rebuild a document even when nothing changes and keep a backup; a
  // test that wants the former off sets force to false.
  ResizeOptions options;
  std::vector<RewriteStep> steps;
  std::function<void(const RewriteStep&)> on_step;
};

TEST_F(PackageRewrite, ReplacesTheMainPartAndCopiesEverythingElseAsStored) {
  const std::string before = testing::read_file(document);
  const auto before_time = fs::last_write_time(document);
  // Read before the run, as the document at this path is replaced by it.
  const std::vector<StoredEntry> old_entries = testing::read_stored_entries(document);

  EXPECT_EQ(run(), (RewriteResult{1, true}));

  const std::vector<StoredEntry> new_entries = testing::read_stored_entries(document);
  ASSERT_EQ(new_entries.size(), old_entries.size());
  for (std::size_t i = 0; i < new_entries.size(); ++i) {
    SCOPED_TRACE(new_entries[i].name);
    EXPECT_EQ(new_entries[i].name, old_entries[i].name);
    // Bit 3 of the flags says that sizes and checksum follow the data. The new package must have
    // them in the entry's own header instead.
    EXPECT_EQ(new_entries[i].flags & 0x0008, 0) << "no data descriptor";
    if (new_entries[i].name == "word/document.xml") {
      EXPECT_EQ(new_entries[i].content, testing::document_xml(kResized));
      // Method 8 is deflate.
      EXPECT_EQ(new_entries[i].method, 8);
      continue;
    }
    // The compressed bytes are compared, not the content: an entry unpacked and packed again could
    // hold the same content in different bytes.
    EXPECT_EQ(new_entries[i].compressed, old_entries[i].compressed);
    EXPECT_EQ(new_entries[i].method, old_entries[i].method);
    EXPECT_EQ(new_entries[i].dos_time, old_entries[i].dos_time);
    EXPECT_EQ(new_entries[i].dos_date, old_entries[i].dos_date);
  }
  EXPECT_EQ(testing::read_file(backup), before);
  // The backup carries the document's old time, which SetUp set 400 days back; a backup stamped
  // with the time of the run would differ.
  EXPECT_EQ(fs::last_write_time(backup), before_time);
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
  EXPECT_EQ(steps, (std::vector<RewriteStep>{StylesRewritten{1}, BackupMade{backup}, DocumentReplaced{}}));
}

// With nothing to change and no force, the run stops before its first step: no backup, no new
// package, and false in the result for a document not replaced.
TEST_F(PackageRewrite, WithoutForceAnUnchangedDocumentIsLeftAlone) {
  testing::write_docx(document, testing::document_xml(kResized), {"word/media/image1.png"});
  const std::string before = testing::read_file(document);
  options.force = false;
  EXPECT_EQ(run(), (RewriteResult{0, false}));
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
  EXPECT_TRUE(steps.empty());
}

// The tally is 0 but the result still says replaced, and all three steps are reported, the first
// with a count of 0.
TEST_F(PackageRewrite, WithForceAnUnchangedDocumentIsRebuiltAndBackedUp) {
  testing::write_docx(document, testing::document_xml(kResized), {"word/media/image1.png"});
  const std::string before = testing::read_file(document);
  EXPECT_EQ(run(), (RewriteResult{0, true}));
  EXPECT_EQ(testing::read_file(backup), before);
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"), testing::document_xml(kResized));
  EXPECT_EQ(steps, (std::vector<RewriteStep>{StylesRewritten{0}, BackupMade{backup}, DocumentReplaced{}}));
}

// The backup always holds the document as it was before the latest run. The second run therefore
// moves the first backup to "a.docx.orig.bak", or the text from before any run would be lost.
TEST_F(PackageRewrite, ASecondRunKeepsTheFirstOriginal) {
  const std::string original = testing::read_file(document);
  run();
  const std::string after_first = testing::read_file(document);
  run();
  EXPECT_EQ(testing::read_file(backup), after_first);
  EXPECT_EQ(testing::read_file(dir / "a.docx.orig.bak"), original);
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak", "a.docx.orig.bak"}));
}

#ifndef _WIN32  // no permission bits there
TEST_F(PackageRewrite, KeepsThePermissionBits) {
  // Two modes are tried because one of them may be what a new file gets by default, which would
  // hide permissions that were not copied.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    fs::permissions(document, mode);
    run();
    EXPECT_EQ(fs::status(document).permissions(), mode);
    EXPECT_EQ(fs::status(backup).permissions(), mode);
  }
}
#endif

TEST_F(PackageRewrite, EntryNamesAreCopiedNotFollowed) {
  // A name with ".." stays a name; a name stored twice is kept once, with
  // the later content.
  testing::write_zip(document, {{"[Content_Types].xml", "<Types/>"},
                                {"../escape.xml", "outside?"},
                                {"word/document.xml", "<old/>"},
                                {"word/media/image1.png", "first"},
                                {"word/document.xml", testing::document_xml(kPicture)},
                                {"word/media/image1.png", "second"}});
  // A tally of 1 shows that the later of the two main parts was read: the earlier, "<old/>", holds
  // no picture.
  EXPECT_EQ(run().tally, 1u);
  std::vector<std::string> names;
  for (const auto& entry : testing::read_stored_entries(document)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "../escape.xml", "word/document.xml",
                                             "word/media/image1.png"}));
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"), testing::document_xml(kResized));
  EXPECT_EQ(testing::entry_content(document, "word/media/image1.png"), "second");
  EXPECT_EQ(testing::entry_content(document, "../escape.xml"), "outside?");
  // If the name were followed as a path, the entry would land one level above the test's folder.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.xml"));
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
}

TEST_F(PackageRewrite, KeepsAByteOrderMarkAndEveryOtherByte) {
  // The text before the picture has characters of three and four bytes, so a position counted in
  // characters instead of bytes would cut the markup in the wrong place.
  const std::string main_part = "\xEF\xBB\xBF" + testing::document_xml("<w:t>图 😀</w:t>" + kPicture);
  testing::write_docx(document, main_part);
  run();
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"),
            "\xEF\xBB\xBF" + testing::document_xml("<w:t>图 😀</w:t>" + kResized));
}

// One way a run can fail, and the error it must give. An empty entry means that the error names
// the document alone; without a code, the system's code is not checked.
struct FailureCase {
  std::string label;
  ErrorKind kind;
  std::string entry;
  std::optional<std::errc> code;
};

// GoogleTest prints a parameter through this operator in its messages.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.label; }

class PackageRewriteFailure : public PackageRewrite, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Turns the document made by SetUp into the one the label names. The labels here and in the list
  // of cases must match: a label without a branch leaves a good document, whose run succeeds and
  // so fails the test.
  void prepare() {
    const std::string& label = GetParam().label;
    if (label == "read-only") fs::permissions(document, fs::perms::owner_read | fs::perms::group_read);
    if (label == "not a package") testing::write_file(document, "just text");
    if (label == "no main part") testing::write_zip(document, {{"word/media/image1.png", "png"}});
    // 0xC3 starts a character of two bytes, but "(" cannot be its second byte.
    if (label == "invalid UTF-8") testing::write_docx(document, testing::document_xml(kPicture + "\xC3("));
    if (label == "length out of range") {
      // 400 digits read as infinity: the proportional height would be "inf".
      const std::string style = "width:1pt;height:" + std::string(400, '9') + "pt";
      testing::write_docx(document, testing::document_xml(testing::vml_picture(style)));
    }
  }
};

TEST_P(PackageRewriteFailure, FailsWithItsErrorAndChangesNothing) {
  prepare();
  // Taken after prepare(), since the broken document is what must stay unchanged.
  const std::string before = testing::read_file(document);
  const auto mode = fs::status(document).permissions();
  const auto error = testing::error_of([&] { run(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GetParam().kind);
  EXPECT_EQ(error->path, document);
  EXPECT_EQ(error->entry, GetParam().entry);
  if (GetParam().code) {
    EXPECT_EQ(error->code, *GetParam().code) << error->code.message();
  }
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(fs::status(document).permissions(), mode);
  // One name in the folder means that neither a backup nor a temporary file was left by the failed
  // run.
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageRewriteFailure,
    ::testing::Values(FailureCase{"read-only", ErrorKind::replace_file, "", std::errc::permission_denied},
                      FailureCase{"not a package", ErrorKind::not_a_package, "", std::nullopt},
                      FailureCase{"no main part", ErrorKind::entry_missing, "word/document.xml", std::nullopt},
                      FailureCase{"invalid UTF-8", ErrorKind::entry_not_utf8, "word/document.xml", std::nullopt},
                      FailureCase{"length out of range", ErrorKind::length_out_of_range, "word/document.xml",
                                  std::nullopt}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "read-only" becomes
      // "read_only". The cast matters because isalnum is undefined for negative char values.
      std::string name;
      for (char c : info.param.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The refusal must come before the backups are touched. If the old backup were moved or
// overwritten first, a run that changes nothing would still cost the user the earlier original.
TEST_F(PackageRewrite, ARefusedReadOnlyDocumentKeepsTheEarlierBackup) {
  testing::write_file(backup, "the original from an earlier run");
  fs::permissions(document, fs::perms::owner_read);
  EXPECT_THROW(run(), EngineError);
  EXPECT_EQ(testing::read_file(backup), "the original from an earlier run");
}

TEST_F(PackageRewrite, RemovesWhatACrashedRunLeftWithoutFollowingLinks) {
  const fs::path temporary = dir / "a.docx.temp";
  const fs::path temporary_backup = dir / "a.docx.bak.temp";
  // The temporary names are fixed by the document's name. That is how a later run finds what a
  // crashed one left, and why a name may already be taken by a link.
  EXPECT_EQ(temporary_package_path(document), temporary);
  EXPECT_EQ(temporary_backup_path(document), temporary_backup);
  testing::write_file(temporary, "left by a crash");
  testing::write_file(temporary_backup, "left by a crash");
  EXPECT_EQ(run().tally, 1u);
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));

#ifndef _WIN32  // links need rights there that a test does not have
  // Links at those names are removed, never written through.
  testing::write_file(dir / "victim.txt", "keep me");
  fs::create_symlink(dir / "victim.txt", temporary);
  fs::create_symlink(dir / "victim.txt", temporary_backup);
  // Writing through the links would change victim.txt, and renaming a link into place would make
  // the document or the backup a link; the checks below look for both.
  run();
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(document));
  EXPECT_FALSE(fs::is_symlink(backup));
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak", "a.docx.orig.bak", "victim.txt"}));
#endif
}

TEST_F(PackageRewrite, ADocumentAnotherRunHoldsIsLeftToIt) {
  const std::string before = testing::read_file(document);
  const Folder folder(dir.path());
  // Holds its claim on the document until the end of the test, so run() meets it as it would
  // another program's run.
  const DocumentFile other_run(folder, "a.docx");
  // The other run's temporary package is its own.
  testing::write_file(dir / "a.docx.temp", "being written by the other run");
  const auto error = testing::error_of([&] { run(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (Error{.kind = ErrorKind::document_busy, .path = document}));
  EXPECT_EQ(testing::read_file(document), before);
  // The same name is cleared away when a crash left it. Here it must survive, so the claim has to
  // be checked before any leftovers are removed.
  EXPECT_EQ(testing::read_file(dir / "a.docx.temp"), "being written by the other run");
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.temp"}));
}

#ifdef _WIN32
// Word keeps an open document from being deleted or renamed over: the
// failure says so, the document stays as it was and nothing temporary is
// left.
TEST_F(PackageRewrite, ADocumentAnotherProgramHoldsOpenIsNotReplaced) {
  const std::string before = testing::read_file(document);
  // The share mode leaves out FILE_SHARE_DELETE. Others may read and write the file, so the
  // rewrite gets as far as the replacement, which Windows then refuses.
  const HANDLE word = CreateFileW(document.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(word, INVALID_HANDLE_VALUE);
  const auto error = testing::error_of([&] { run(); });
  // Closed before the first assertion, which could leave the test early with the file still held
  // open.
  CloseHandle(word);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::document_in_use);
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_FALSE(fs::exists(dir / "a.docx.temp"));
  EXPECT_FALSE(fs::exists(dir / "a.docx.bak.temp"));
}
#endif

// Word's owner file and LibreOffice's lock file beside a document say that
// it is open there: it is left as it is, on every platform.
TEST_F(PackageRewrite, ADocumentOpenInAnOfficeProgramIsNotReplaced) {
  struct Name {
    const char* document;
    const char* owner_file;
  };
  // The owner file's name is "~$" and the document's name, which loses its first characters when
  // it is long. Without the extension, 6 characters lose none, 7 lose one and 8 or more lose two:
  // "abcdefg" gives "~$bcdefg", "OfficeReport" gives "~$ficeReport". The last case has 8
  // characters in 24 bytes and loses two characters, so the length is not counted in bytes.
  for (const Name& n :
       {Name{"a.docx", "~$a.docx"}, Name{"abcdef.docx", "~$abcdef.docx"}, Name{"abcdefg.docx", "~$bcdefg.docx"},
        Name{"OfficeReport.docx", "~$ficeReport.docx"}, Name{"年度报告第一季度.docx", "~$报告第一季度.docx"}}) {
    EXPECT_EQ(word_owner_file(utf8_to_path(n.document)), utf8_to_path(n.owner_file)) << n.document;
  }
  EXPECT_EQ(office_lock_file(dir / "a.docx"), dir / ".~lock.a.docx#");

  const std::string before = testing::read_file(document);
  for (const char* lock : {"~$a.docx", ".~lock.a.docx#"}) {
    SCOPED_TRACE(lock);
    testing::write_file(dir / lock, "owner");
    const auto error = testing::error_of([&] { run(); });
    // Removed before the assertions so that the list of files below holds the document alone and
    // the next lock is tried by itself.
    fs::remove(dir / lock);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (Error{.kind = ErrorKind::document_in_use, .path = document}));
    EXPECT_EQ(testing::read_file(document), before);
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
  }
}

TEST_F(PackageRewrite, ADocumentSavedDuringTheRewriteIsNotReplaced) {
  const std::string saved_meanwhile = testing::read_file(document) + "saved by Word";
  // The save falls between the backup and the replacement, the last moment at which the run can
  // still notice it. The appended text also changes the file's size.
  on_step = [&](const RewriteStep& step) {
    if (std::holds_alternative<BackupMade>(step)) testing::write_file(document, saved_meanwhile);
  };
  const auto error = testing::error_of([&] { run(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::document_changed);
  EXPECT_EQ(testing::read_file(document), saved_meanwhile);
  // The backup made before the save stays, but the temporary package is gone.
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));
}

TEST_F(PackageRewrite, AnAbandonedRewriteLeavesTheDocumentAsItWasAndNothingTemporary) {
  const std::string before = testing::read_file(document);
  // Abandoned before it starts, once the new text is known, and once the
  // backup is made.
  for (std::size_t after_steps : {0, 1, 2}) {
    SCOPED_TRACE(after_steps);
    std::stop_source abandon;
    // run() appends to steps, so the record of the pass before must go or the hook would count
    // wrongly.
    steps.clear();
    if (after_steps == 0) abandon.request_stop();
    // Set anew in each pass, as the stop_source it refers to lives for one pass. With 0 the hook
    // is never reached, because the stop was requested before the run.
    on_step = [&](const RewriteStep&) {
      if (steps.size() == after_steps) abandon.request_stop();
    };
    EXPECT_THROW(run(abandon.get_token()), Cancelled);
    EXPECT_EQ(testing::read_file(document), before);
    // No step may follow the one during which the stop was requested, so DocumentReplaced in
    // particular never comes.
    EXPECT_EQ(steps.size(), after_steps);
    for (const auto& name : files_in_folder()) EXPECT_TRUE(name == "a.docx" || name == "a.docx.bak") << name;
  }
}

// The package is written while the backup is made: when the package
// cannot be written, the failure still comes after the backup, as every
// step reported before it, and the document stays as it was.
TEST_F(PackageRewrite, APackageThatCannotBeWrittenFailsAfterTheBackup) {
  const std::string before = testing::read_file(document);
  // A directory at the temporary package's path cannot be opened for writing as a file, and the
  // clean-up must leave it where it is.
  fs::create_directory(dir / "a.docx.temp");  // not a file this run may remove
  const auto error = testing::error_of([&] { run(); });
  ASSERT_TRUE(error);
  // StylesRewritten and BackupMade, in that order; the failed writing shows only after them.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BackupMade>(steps[1]));
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_EQ(testing::read_file(backup), before);
  EXPECT_TRUE(fs::is_directory(dir / "a.docx.temp"));
}

// The package can be written ahead, while another document is finished:
// put in place it is the package a rewrite in one go writes, with the
// document's permissions; dropped, it leaves nothing behind; refused, it is
// left to the rewrite, which fails at its turn after the same steps.
TEST_F(PackageRewrite, APackageWrittenAheadIsTheSameAndNeverLeftBehind) {
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(document, mode);
  const std::string before = testing::read_file(document);
  const ResizeTarget target{72, std::nullopt, Unit::point};
  const Folder folder(dir.path());
  // Opens the package through the DocumentFile that already holds the document, and hands the
  // reader back through source, because writing the package later reads the unchanged entries from
  // it.
  const auto prepared = [&](const DocumentFile& file, std::unique_ptr<ZipReader>& source) {
    source = std::make_unique<ZipReader>(file.reopen_for_reading(), document);
    return prepare_rewrite(*source, document, {}, target, options);
  };
  {
    // First case: written and then dropped. The block's end destroys written, declared last,
    // before the reader and the DocumentFile, and that alone must remove the temporary package.
    const DocumentFile file(folder, "a.docx");
    std::unique_ptr<ZipReader> source;
    PreparedRewrite rewrite = prepared(file, source);
    // The prepared rewrite is moved in and comes back in one of two forms: WrittenRewrite when the
    // package is on disk, or PreparedRewrite, still usable, when it could not be written ahead.
    auto written = write_package_ahead(file, *source, std::move(rewrite), options);
    ASSERT_TRUE(std::holds_alternative<WrittenRewrite>(written));
    EXPECT_TRUE(fs::exists(dir / "a.docx.temp"));
#ifndef _WIN32  // no permission bits there
    // The permissions are already right on the temporary file, before it becomes the document.
    EXPECT_EQ(fs::status(dir / "a.docx.temp").permissions(), mode);
#endif
  }
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"a.docx"});
  EXPECT_EQ(testing::read_file(document), before);

  {
    const DocumentFile file(folder, "a.docx");
    std::unique_ptr<ZipReader> source;
    PreparedRewrite rewrite = prepared(file, source);
    auto written = write_package_ahead(file, *source, std::move(rewrite), options);
    ASSERT_TRUE(std::holds_alternative<WrittenRewrite>(written));
    // The reader is closed before the document is replaced, as an open handle can keep Windows
    // from replacing a file.
    source.reset();
    // The result is the one run() gives for the same document in the first test: one picture,
    // replaced.
    EXPECT_EQ(replace_with_written(file, std::move(std::get<WrittenRewrite>(written))), (RewriteResult{1, true}));
  }
  EXPECT_EQ(testing::entry_content(document, "word/document.xml"), testing::document_xml(kResized));
  EXPECT_EQ(testing::read_file(backup), before);
#ifndef _WIN32
  EXPECT_EQ(fs::status(document).permissions(), mode);
#endif
  EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"a.docx", "a.docx.bak"}));

  // A read-only document: nothing written ahead, refused at its turn.
  testing::write_file(document, before);
  fs::permissions(document, fs::perms::owner_read);
  const DocumentFile file(folder, "a.docx");
  std::unique_ptr<ZipReader> source;
  PreparedRewrite rewrite = prepared(file, source);
  auto refused = write_package_ahead(file, *source, std::move(rewrite), options);
  // The refusal is no error at this point. The rewrite comes back whole, and the error is left to
  // write_rewrite below.
  ASSERT_TRUE(std::holds_alternative<PreparedRewrite>(refused));
  EXPECT_FALSE(fs::exists(dir / "a.docx.temp"));
  // write_rewrite takes over the reader along with the rewrite, so neither can be used here
  // afterwards.
  const auto error = testing::error_of(
      [&] { write_rewrite(file, std::move(source), std::move(std::get<PreparedRewrite>(refused)), options); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::replace_file);
}

}  // namespace
}  // namespace dorvanel

namespace dorvanel {
namespace {

// Every picture, whatever its size and wherever it stands.
ResizeTarget every_picture(double width_cm) {
  ResizeTarget target{width_cm, std::nullopt, Unit::centimetre};
  // Without a lower limit even the drawings of a few hundred EMU used below are resized.
  target.rules.min_size_emu = 0;
  target.rules.headers_footers = true;
  return target;
}

// Every picture a reader sees: the parts the relationships name, each
// changed part in its entry's place with its method, everything else raw.
TEST(EveryPictureRewrite, ResizesThePicturesOfEveryPartTheRelationshipsName) {
  TempDir dir;
  const fs::path document = dir / "a.docx";
  // At 10 cm the drawing becomes 3600000 EMU wide (360000 to the centimetre) and, at half that,
  // 1800000 high. The VML picture has the same 2 to 1 shape: 10 / 2.54 * 72 is 283.46, written as
  // 283.5pt, and half of the unrounded width is 141.73, written as 141.7pt.
  const std::string main_part = testing::document_xml(testing::drawing_picture(1000000, 500000) + kPicture);
  const std::string header = testing::header_xml(testing::vml_picture("width:100pt;height:50pt"));
  const std::string footnotes = testing::header_xml(testing::drawing_picture(200, 100, true));
  const std::string footer = testing::header_xml("<w:t>page</w:t>");
  // The main part is called "word/main.xml" here, so it can be found only through the package's
  // relationships. The header that is named but missing is passed over and does not fail the run.
  testing::write_docx_with_parts(document, main_part,
                                 {{"header1.xml", "header", header},
                                  {"notes/footnotes.xml", "footnotes", footnotes},
                                  {"footer1.xml", "footer", footer},
                                  {"header9.xml", "header", "", false}},  // named but missing
                                 "word/main.xml");
  const std::vector<StoredEntry> before = testing::read_stored_entries(document);

  const ResizeOptions options{false, true, true};
  std::vector<RewriteStep> steps;
  const RewriteResult result = adjust_vshape_images(document, every_picture(10), options,
                                                    [&](const RewriteStep& step) { steps.push_back(step); });
  // Two VML pictures (main part and header), a replaced document, and two drawings (main part and
  // footnotes).
  EXPECT_EQ(result, (RewriteResult{2, true, 2}));
  ASSERT_FALSE(steps.empty());
  // One step reports for all parts together; its last value is the number of drawings left alone,
  // here none.
  EXPECT_EQ(steps.front(), RewriteStep{(StylesRewritten{2, 2, 0})});

  EXPECT_EQ(testing::entry_content(document, "word/main.xml"),
            testing::document_xml(testing::drawing_picture(3600000, 1800000) +
                                  testing::vml_picture("width:283.5pt;height:141.7pt")));
  EXPECT_EQ(testing::entry_content(document, "word/header1.xml"),
            testing::header_xml(testing::vml_picture("width:283.5pt;height:141.7pt")));
  EXPECT_EQ(testing::entry_content(document, "word/notes/footnotes.xml"),
            testing::header_xml(testing::drawing_picture(3600000, 1800000, true)));

  const std::vector<StoredEntry> after = testing::read_stored_entries(document);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].name);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].method, before[i].method);
    const bool changed = after[i].name == "word/main.xml" || after[i].name == "word/header1.xml" ||
                         after[i].name == "word/notes/footnotes.xml";
    // The footer is named by a relationship and is examined, but it holds no picture, so it must
    // be copied raw like any unrelated entry.
    if (!changed) {
      EXPECT_EQ(after[i].compressed, before[i].compressed);
      EXPECT_EQ(after[i].dos_time, before[i].dos_time);
    }
  }
}

TEST(EveryPictureRewrite, AStoredPartStaysStored) {
  TempDir dir;
  const fs::path document = dir / "a.docx";
  // The package has no relationships at all, and the main part is still found under its usual
  // name.
  testing::write_zip(document,
                     {{"word/document.xml", testing::document_xml(testing::drawing_picture(100, 50)), false}});
  const ResizeOptions options{false, true, true};
  adjust_vshape_images(document, every_picture(10), options);
  const std::vector<StoredEntry> after = testing::read_stored_entries(document);
  ASSERT_EQ(after.size(), 1u);
  // Method 0 is stored: the changed part is not deflated just because it was written anew.
  EXPECT_EQ(after[0].method, 0);
  EXPECT_EQ(after[0].content, testing::document_xml(testing::drawing_picture(3600000, 1800000)));
}

// The same run twice: the second changes no byte of the package, even as it
// rebuilds it, and adjusts nothing.
TEST(EveryPictureRewrite, ASecondRunChangesNoByte) {
  TempDir dir;
  const fs::path document = dir / "a.docx";
  const std::string shape =
      "<w:pict><v:shape style=\"width:100pt;height:49pt\"><v:imagedata r:id=\"rId4\"/></v:shape></w:pict>";
  // The sizes are uneven on purpose. A picture of 136 by 62 points comes to about 283.5 by 129.2
  // after rounding, a slightly different ratio; the second run must still find that size right and
  // not move it by another tenth. The alternates, the embedded object and the text box add places
  // where a picture could be taken in one run and not in the next.
  const std::string main_part = testing::with_strict_names(testing::declared_document_xml(
      testing::renamed_prefix(testing::drawing_picture(1234567, 654321), "a", "") +
      testing::vml_image("width:136pt;height:62pt") + testing::ole_in_pict("width:1in;height:1in") +
      testing::alternate_content("cx1", testing::chart_drawing(100, 50), testing::drawing_picture(100, 50)) +
      testing::alternate_content("wp14", testing::drawing_picture(1270000, 635000), shape) +
      testing::vml_text_box_with_image("width:2in;height:1in", false)));
  const std::string header = testing::header_xml(testing::watermark());
  testing::write_docx_with_parts(document, main_part, {{"header1.xml", "header", header}});

  const ResizeOptions options{false, true, true};
  const ResizeTarget target = every_picture(10);
  EXPECT_EQ(adjust_vshape_images(document, target, options), (RewriteResult{3, true, 2}));
  const std::string once = testing::read_file(document);
  // Both counts are 0, yet the document is still rebuilt, so the next comparison tests the writing
  // of the package and not a run that was skipped.
  EXPECT_EQ(adjust_vshape_images(document, target, options), (RewriteResult{0, true, 0}));
  // Comparing whole files covers the zip headers and entry times as well as the text of the parts.
  EXPECT_EQ(testing::read_file(document), once);
}

// Without the option the VML rewrite runs as it always has, and says how
// many DrawingML pictures it left as they were.
TEST(EveryPictureRewrite, TheDefaultRunTellsOfTheDrawingPicturesItLeaves) {
  TempDir dir;
  const fs::path document = dir / "a.docx";
  // The drawing of 1 by 1 EMU is there to be counted: those left alone are tallied whatever their
  // size.
  const std::string main_part =
      testing::document_xml(testing::drawing_picture(1000000, 500000) + testing::drawing_picture(1, 1) + kPicture);
  const std::string header = testing::header_xml(testing::vml_picture("width:100pt;height:50pt"));
  testing::write_docx_with_parts(document, main_part, {{"header1.xml", "header", header}});
  ResizeOptions options;
  std::vector<RewriteStep> steps;
  const RewriteResult result = adjust_vshape_images(document, ResizeTarget{72, std::nullopt, Unit::point}, options,
                                                    [&](const RewriteStep& step) { steps.push_back(step); });
  // One VML picture changed, no drawing changed, two drawings left. The step below gives the same
  // three numbers without the flag for the replacement.
  EXPECT_EQ(result, (RewriteResult{1, true, 0, 2}));
  EXPECT_EQ(steps.front(), RewriteStep{(StylesRewritten{1, 0, 2})});
  EXPECT_EQ(
      testing::entry_content(document, "word/document.xml"),
      testing::document_xml(testing::drawing_picture(1000000, 500000) + testing::drawing_picture(1, 1) + kResized));
  // The header has a VML picture of another width and still keeps every byte: by default only the
  // main part is rewritten.
  EXPECT_EQ(testing::entry_content(document, "word/header1.xml"), header);
}

}  // namespace
}  // namespace dorvanel
