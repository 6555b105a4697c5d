// A folder whose owner works against a run that has more rights than they
// have: names swapped at the worst moment (through the test seams, not
// timing), links, FIFOs, hostile packages, repeated and interrupted runs.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "inspect/file_search.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/batch_run.hpp"
#include "support/fixtures.hpp"
#include "support/recording_events.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kPicture = testing::vml_picture("width:144pt;height:72pt");

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(chosen);
    fs::create_directories(outside);
  }
  void TearDown() override { set_before_rename_hook({}); }

  fs::path picture_document(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing::write_docx(path, testing::document_xml(kPicture), {"word/media/image1.png"});
    return path;
  }

  std::vector<DocumentOutcome> run(const std::vector<fs::path>& documents) {
    LiveOptions options;
    process_files(chosen, documents, ResizeTarget{72, std::nullopt, Unit::point}, options, events);
    std::vector<DocumentOutcome> outcomes;
    for (const auto& finished : events.all<DocumentFinished>()) outcomes.push_back(finished.outcome);
    return outcomes;
  }

  static std::optional<ErrorKind> failure(const DocumentOutcome& outcome) {
    if (const auto* failed = std::get_if<Failed>(&outcome)) return failed->error.kind;
    return std::nullopt;
  }

  static fs::perms mode(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

  TempDir dir;
  fs::path chosen = dir / "chosen";
  fs::path outside = dir / "outside";  // where the folder's owner would like the run to go
  testing::RecordingEvents events;
};

#ifndef _WIN32  // links, FIFOs, extended attributes
// 1. The new package swapped for a link to a private file just before its
// owner and mode are set: nothing reaches that file.
TEST_F(HostileFolder, APackageSwappedForALinkBeforeItIsPutInPlace) {
  const fs::path document = picture_document(chosen / "a.docx");
  const std::string before = testing::read_file(document);
  testing::write_file(outside / "secret", "private");
  fs::permissions(outside / "secret", fs::perms::owner_read | fs::perms::owner_write);
  set_before_rename_hook([&](const fs::path& temporary) {
    if (temporary.filename() != "a.docx.temp") return;
    fs::remove(temporary);
    fs::create_symlink(outside / "secret", temporary);
  });
  const auto outcomes = run({document});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(failure(outcomes[0]), ErrorKind::temporary_replaced);
  EXPECT_EQ(testing::read_file(outside / "secret"), "private");
  EXPECT_EQ(mode(outside / "secret"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::is_symlink(document));
  EXPECT_EQ(testing::read_file(document), before);
}
#endif

// What the folder's owner put at a temporary name after the run wrote its
// file there is theirs: the failed run removes only its own file.
TEST_F(HostileFolder, AFileSwappedInAtATemporaryNameIsNotRemoved) {
  const fs::path document = picture_document(chosen / "a.docx");
  set_before_rename_hook([&](const fs::path& temporary) {
    if (temporary.filename() != "a.docx.temp") return;
    fs::rename(temporary, chosen / "moved-away");
    testing::write_file(temporary, "the owner's notes");
  });
  const auto outcomes = run({document});
  EXPECT_EQ(failure(outcomes.at(0)), ErrorKind::temporary_replaced);
  EXPECT_EQ(testing::read_file(chosen / "a.docx.temp"), "the owner's notes");
}

#ifndef _WIN32  // links, FIFOs, extended attributes
// Counting and reporting read through the open folder too: a subfolder
// swapped for a link leads them nowhere else.
TEST_F(HostileFolder, DetectionNeverReadsThroughASwappedFolder) {
  picture_document(outside / "a.docx");
  fs::create_directory_symlink(outside, chosen / "sub");
  const DetectionSummary summary = detect_images_in({chosen / "sub/a.docx"}, {}, true, chosen);
  ASSERT_EQ(summary.documents.size(), 1u);
  ASSERT_TRUE(summary.documents[0].detection.open_error);
  EXPECT_EQ(summary.documents[0].detection.open_error->kind, ErrorKind::folder_is_link);
  EXPECT_EQ(summary.total, 0u);
  EXPECT_TRUE(report_shapes(chosen / "sub/a.docx", true, chosen).failure);
}
#endif

#ifndef _WIN32  // links, FIFOs, extended attributes
// 2. A subfolder swapped for a link to a private folder during the run.
TEST_F(HostileFolder, ASubfolderSwappedForALinkLeadsNowhereElse) {
  // Swapped when the run starts (before any folder is opened), or once the
  // first document is under way.
  for (const bool swap_at_start : {true, false}) {
    SCOPED_TRACE(swap_at_start);
    fs::remove_all(chosen);
    fs::remove_all(outside);
    fs::create_directories(outside);
    const fs::path a = picture_document(chosen / "sub/a.docx");
    const fs::path b = picture_document(chosen / "sub/b.docx");
    const fs::path theirs = picture_document(outside / "b.docx");
    const std::string theirs_before = testing::read_file(theirs);
    fs::permissions(outside, fs::perms::owner_all);
    events = testing::RecordingEvents();
    events.on_event = [&](const BatchEvent& event) {
      const bool now =
          swap_at_start ? std::holds_alternative<RunStarted>(event)
                        : std::holds_alternative<DocumentStarted>(event) && std::get<DocumentStarted>(event).index == 0;
      if (!now) return;
      fs::rename(chosen / "sub", chosen / "sub-old");
      fs::create_directory_symlink(outside, chosen / "sub");
    };
    const auto outcomes = run({a, b});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(testing::read_file(theirs), theirs_before);
    EXPECT_FALSE(fs::exists(outside / "b.docx.bak"));
    EXPECT_FALSE(fs::exists(outside / "a.docx"));
    // Swapped before the folder was opened: refused. Swapped after: the run
    // stays in the folder it opened, which is still inside the chosen one.
    if (swap_at_start) {
      EXPECT_EQ(failure(outcomes[0]), ErrorKind::folder_is_link);
      EXPECT_EQ(failure(outcomes[1]), ErrorKind::folder_is_link);
    }
  }
}
#endif

#ifndef _WIN32  // links, FIFOs, extended attributes
// 3. A document that is a link to a file the folder's owner cannot read.
TEST_F(HostileFolder, ADocumentThatIsALinkIsLeftAlone) {
  const fs::path target = picture_document(outside / "secret.docx");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, chosen / "a.docx");
  const auto found = find_files(SearchSettings{chosen.string(), "*.docx", true});
  ASSERT_EQ(found, std::vector<fs::path>{chosen / "a.docx"});
  const auto outcomes = run(found);
  EXPECT_EQ(failure(outcomes.at(0)), ErrorKind::document_is_link);
  EXPECT_TRUE(fs::is_symlink(chosen / "a.docx"));
  EXPECT_FALSE(fs::exists(chosen / "a.docx.bak"));
  EXPECT_FALSE(fs::exists(outside / "secret.docx.bak"));
}
#endif

#ifndef _WIN32  // links, FIFOs, extended attributes
// 4. Extended attributes and an access ACL stay, and the group bits with
// them (the ACL's mask).
TEST_F(HostileFolder, ExtendedAttributesAndAclsAreKept) {
  const fs::path document = picture_document(chosen / "a.docx");
  fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // user::rw- user:4242:r-- group::--- mask::r-- other::---
  const std::uint32_t acl[] = {2,  // version
                               1 | 6 << 16,
                               0xFFFFFFFFu,  // user_obj rw
                               2 | 4 << 16,
                               4242,  // user 4242 r
                               4 | 0 << 16,
                               0xFFFFFFFFu,  // group_obj none
                               0x10 | 4 << 16,
                               0xFFFFFFFFu,  // mask r
                               0x20 | 0 << 16,
                               0xFFFFFFFFu};  // other none
  if (::setxattr(document.c_str(), "user.dorvanel", "kept", 4, 0) != 0 ||
      ::setxattr(document.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes or ACLs";
  }
  const auto read_attribute = [](const fs::path& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
  };
  const std::string acl_before = read_attribute(document, "system.posix_acl_access");
  const fs::perms mode_before = mode(document);
  const auto outcomes = run({document});
  ASSERT_TRUE(std::holds_alternative<Rewritten>(outcomes.at(0)));
  for (const fs::path& file : {document, fs::path(chosen / "a.docx.bak")}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_attribute(file, "user.dorvanel"), "kept");
    EXPECT_EQ(read_attribute(file, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(mode(file), mode_before);
  }
}
#endif

#ifndef _WIN32  // links, FIFOs, extended attributes
// 5. A FIFO named like a document: never listed, and never waited on when
// it appears after the search.
TEST_F(HostileFolder, AFifoNamedLikeADocumentNeitherBlocksNorCounts) {
  ASSERT_EQ(::mkfifo((chosen / "a.docx").c_str(), 0600), 0);
  EXPECT_TRUE(find_files(SearchSettings{chosen.string(), "*.docx", true}).empty());
  const auto outcomes = run({chosen / "a.docx"});
  EXPECT_EQ(failure(outcomes.at(0)), ErrorKind::not_a_regular_file);
}
#endif

// 6. Many central-directory records pointing at one entry's data: the
// package would become hundreds of times its size.
TEST_F(HostileFolder, APackageWhoseRecordsOverlapIsRefused) {
  std::vector<testing::ZipEntrySpec> entries = {
      {"word/document.xml", testing::document_xml(kPicture)},
      {"word/media/image0.png", std::string(100000, 'p'), false},
  };
  for (int i = 1; i <= 300; ++i) {
    testing::ZipEntrySpec copy{"word/media/image" + std::to_string(i) + ".png", ""};
    copy.same_data_as = 1;
    entries.push_back(copy);
  }
  const fs::path document = chosen / "a.docx";
  testing::write_zip(document, entries);
  const std::string before = testing::read_file(document);
  const auto outcomes = run({document});
  EXPECT_EQ(failure(outcomes.at(0)), ErrorKind::package_inconsistent);
  EXPECT_EQ(testing::read_file(document), before);
  EXPECT_FALSE(fs::exists(chosen / "a.docx.bak"));
  EXPECT_FALSE(fs::exists(chosen / "a.docx.temp"));
}

// 7. Two runs, or an interrupted run and a full one: the original survives,
// and a restore puts it back byte for byte.
TEST_F(HostileFolder, TheOriginalSurvivesRepeatedAndInterruptedRuns) {
  const fs::path twice = picture_document(chosen / "twice.docx");
  const fs::path interrupted = picture_document(chosen / "interrupted.docx");
  testing::write_docx(interrupted, testing::document_xml(testing::vml_picture("width:1pt;height:2pt")),
                      {"word/media/image1.png"});
  const std::string twice_original = testing::read_file(twice);
  const std::string interrupted_original = testing::read_file(interrupted);

  LiveOptions options;
  // First run over both, abandoned at the second document's backup: its
  // document is never replaced.
  std::stop_source abandon;
  events.on_event = [&](const BatchEvent& event) {
    const auto* made = std::get_if<BackupMade>(&event);
    if (made != nullptr && made->backup == chosen / "interrupted.docx.bak") abandon.request_stop();
  };
  process_files(chosen, {twice, interrupted}, ResizeTarget{72, std::nullopt, Unit::point}, options, events,
                RunStops{{}, abandon.get_token()});
  EXPECT_EQ(testing::read_file(interrupted), interrupted_original);
  events.on_event = {};
  // Two full runs at another size.
  for (const double width : {50.0, 30.0}) {
    process_files(chosen, {twice, interrupted}, ResizeTarget{width, std::nullopt, Unit::point}, options, events);
  }
  EXPECT_NE(testing::read_file(twice), twice_original);
  EXPECT_EQ(testing::read_file(chosen / "twice.docx.orig.bak"), twice_original);
  EXPECT_EQ(testing::read_file(chosen / "interrupted.docx.orig.bak"), interrupted_original);

  testing::RecordingEvents restoring;
  const auto totals = restore_files(chosen, {twice, interrupted}, true, restoring);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->rewritten, 2u);
  EXPECT_EQ(testing::read_file(twice), twice_original);
  EXPECT_EQ(testing::read_file(interrupted), interrupted_original);
  EXPECT_FALSE(fs::exists(chosen / "twice.docx.temp"));

  // A document whose only backup is the first original still counts.
  fs::remove(chosen / "interrupted.docx.bak");
  EXPECT_EQ(count_backups({twice, interrupted}), 2u);

  // Without --original, the state before the last run.
  const std::string last_backup = testing::read_file(chosen / "twice.docx.bak");
  restore_files(chosen, {twice}, false, restoring);
  EXPECT_EQ(testing::read_file(twice), last_backup);
}

}  // namespace
}  // namespace dorvanel
