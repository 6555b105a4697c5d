// A folder whose owner works against a run that has more rights than they
// have: names swapped at the worst moment (through the test seams, not
// timing), links, FIFOs, hostile packages, repeated and interrupted runs.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// How many names a file has (std::filesystem answers 1 on Windows, always).
std::uintmax_t names_of(const fs::path& path) {
#ifdef _WIN32
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return known ? info.nNumberOfLinks : 0;
#else
  return fs::hard_link_count(path);
#endif
}

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(chosen);
    fs::create_directories(outside);
  }
  void TearDown() override {
    set_before_rename_hook({});
    set_backups_by_copy(false);
  }

  fs::path picture_document(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing::write_docx(path, testing::document_xml(kPicture), {"word/media/image1.png"});
    return path;
  }

  std::vector<DocumentOutcome> run(const std::vector<fs::path>& documents) {
    ResizeOptions options;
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
// file there is theirs: the failed run removes only its own file, be it the
// new package, the backup's copy or a restore's copy.
TEST_F(HostileFolder, AFileSwappedInAtATemporaryNameIsNotRemoved) {
  struct Case {
    const char* temporary;
    bool restore;
    bool backup_by_copy;
  };
  for (const Case& c : {Case{"a.docx.temp", false, false}, Case{"a.docx.bak.temp", false, false},
                        Case{"a.docx.bak.temp", false, true}, Case{"a.docx.temp", true, false}}) {
    SCOPED_TRACE(std::string(c.temporary) + (c.restore ? " (restore)" : "") + (c.backup_by_copy ? " (copy)" : ""));
    set_backups_by_copy(c.backup_by_copy);
    fs::remove_all(chosen);
    const fs::path document = picture_document(chosen / "a.docx");
    if (c.restore) run({document});
    // A backup linked ahead of the document's turn takes no temporary
    // name; one left by a crash under the package's keeps the package from
    // being written ahead, and so the backup waits for the turn.
    if (!c.restore && !c.backup_by_copy && std::string_view(c.temporary) == "a.docx.bak.temp")
      testing::write_file(chosen / "a.docx.temp", "left by a crash");
    const std::string before = testing::read_file(document);
    set_before_rename_hook([&](const fs::path& temporary) {
      if (temporary.filename() != c.temporary) return;
      fs::rename(temporary, chosen / "moved-away");
      testing::write_file(temporary, "the owner's notes");
    });
    events = testing::RecordingEvents();
    if (c.restore) {
      restore_files(chosen, {document}, false, events);
    } else {
      run({document});
    }
    set_before_rename_hook({});
    const auto finished = events.all<DocumentFinished>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(failure(finished[0].outcome), ErrorKind::temporary_replaced);
    EXPECT_EQ(testing::read_file(chosen / c.temporary), "the owner's notes");
    EXPECT_EQ(testing::read_file(document), before);
  }
}

// A backup made as a link is a second name of the document's own file
// until the document is replaced. One that a crash left so is this
// program's: the next run backs up and replaces as usual, and so does the
// run after it. A file with any other second name is still refused.
TEST_F(HostileFolder, OnlyTheDocumentItselfMayBeABackupsOtherName) {
  struct Case {
    const char* name;
    std::vector<const char*> other_names;  // beside the document, or outside
    std::optional<ErrorKind> refused;
  };
  const Case cases[] = {
      {"killed between the link and its rename", {"a.docx.bak.temp"}, std::nullopt},
      {"killed between the rename and the replacement", {"a.docx.bak"}, std::nullopt},
      {"a first original that is the document", {"a.docx.orig.bak"}, std::nullopt},
      {"the document's other name and a third one",
       {"a.docx.bak", "../outside/third"},
       ErrorKind::backup_several_names},
  };
  // ASSERT returns from here: the next case still runs.
  const auto check = [&](const Case& c) {
    fs::remove_all(chosen);
    fs::remove_all(outside);
    fs::create_directories(outside);
    const fs::path document = picture_document(chosen / "a.docx");
    const std::string before = testing::read_file(document);
    for (const char* name : c.other_names) fs::create_hard_link(document, chosen / name);
    events = testing::RecordingEvents();
    if (c.refused) {
      EXPECT_EQ(failure(run({document}).at(0)), *c.refused);
      EXPECT_EQ(testing::read_file(document), before);
      EXPECT_EQ(names_of(document), c.other_names.size() + 1);
      return;
    }
    for (const char* round : {"the run after the crash", "the run after that"}) {
      events = testing::RecordingEvents();
      ASSERT_TRUE(std::holds_alternative<Rewritten>(run({document}).at(0))) << round;
    }
    EXPECT_NE(testing::read_file(document), before);
    // The second run kept what the first backed up as the first original.
    for (const char* name : {"a.docx", "a.docx.bak", "a.docx.orig.bak"}) {
      ASSERT_TRUE(fs::exists(chosen / name)) << name;
      EXPECT_EQ(names_of(chosen / name), 1u) << name;
    }
    EXPECT_EQ(testing::read_file(chosen / "a.docx.orig.bak"), before);
    for (const char* left : {"a.docx.temp", "a.docx.bak.temp"}) EXPECT_FALSE(fs::exists(chosen / left)) << left;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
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
// 5. Folders, FIFOs and sockets named like documents are listed, never
// opened, never waited on, and skipped: no pictures in a resize, nothing to
// put back in a restore.
TEST_F(HostileFolder, FoldersAndFifosNamedLikeDocumentsAreSkipped) {
  ASSERT_EQ(::mkfifo((chosen / "fifo.docx").c_str(), 0600), 0);
  fs::create_directory(chosen / "folder.docx");
  testing::write_file(chosen / "fifo.docx.bak", "a backup of nothing");
  auto found = find_files(SearchSettings{chosen.string(), "*.docx", false});
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found, (std::vector<fs::path>{chosen / "fifo.docx", chosen / "folder.docx"}));
  for (const DocumentOutcome& outcome : run(found)) {
    EXPECT_EQ(outcome, DocumentOutcome{Skipped{SkipReason::not_a_package}});
  }
  const auto detected = events.all<PicturesDetected>();
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[0].detection.open_error->kind, ErrorKind::not_a_regular_file);
  EXPECT_EQ(detected[0].detection.count(), 0u);
  testing::RecordingEvents restoring;
  restore_files(chosen, found, false, restoring);
  for (const auto& finished : restoring.all<DocumentFinished>()) {
    EXPECT_EQ(finished.outcome, DocumentOutcome{Skipped{SkipReason::not_a_file}});
  }
  EXPECT_EQ(testing::read_file(chosen / "fifo.docx.bak"), "a backup of nothing");
  EXPECT_EQ(detect_images_in(found, {}, false, chosen).total, 0u);
}
#endif

// 6. Central-directory records that share a place: many pointing at one
// entry's data (the package would become hundreds of times its size), a
// second one on the same local record, or one pointing into another
// entry's data.
TEST_F(HostileFolder, APackageWhoseRecordsOverlapIsRefused) {
  struct Case {
    const char* name;
    int copies;
    std::uint32_t shift;
  };
  for (const Case& c : {Case{"many", 300, 0}, Case{"one more", 1, 0}, Case{"into the data", 1, 40}}) {
    SCOPED_TRACE(c.name);
    // The shared entry is small beside the rest: the records do not claim
    // more data than the file holds.
    std::vector<testing::ZipEntrySpec> entries = {
        {"word/document.xml", testing::document_xml(kPicture)},
        {"word/media/image0.png", std::string(1000, 'p'), false},
        {"word/media/large.png", std::string(100000, 'q'), false},
    };
    for (int i = 1; i <= c.copies; ++i) {
      testing::ZipEntrySpec copy{"word/media/image" + std::to_string(i) + ".png", ""};
      copy.same_data_as = 1;
      copy.shift = c.shift;
      entries.push_back(copy);
    }
    const fs::path document = chosen / "a.docx";
    testing::write_zip(document, entries);
    const std::string before = testing::read_file(document);
    events = testing::RecordingEvents();
    const auto outcomes = run({document});
    EXPECT_EQ(failure(outcomes.at(0)), ErrorKind::package_inconsistent);
    EXPECT_EQ(testing::read_file(document), before);
    EXPECT_FALSE(fs::exists(chosen / "a.docx.bak"));
    EXPECT_FALSE(fs::exists(chosen / "a.docx.temp"));
  }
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

  ResizeOptions options;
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
  EXPECT_EQ(count_backups(chosen, {twice, interrupted}), (BackupCounts{2, 1, 2}));

  // Without --original, the state before the last run.
  const std::string last_backup = testing::read_file(chosen / "twice.docx.bak");
  restore_files(chosen, {twice}, false, restoring);
  EXPECT_EQ(testing::read_file(twice), last_backup);
}

#ifndef _WIN32  // owners, modes, links
// A backup that this program cannot have made is someone else's file:
// neither put back (it could be a private file the folder's owner renamed
// there), nor kept as the first original, nor replaced; the document stays
// as it is, and the run says why.
TEST_F(HostileFolder, BackupsThisProgramCannotHaveMadeAreRefused) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    const char* planted;  // ".bak" or ".orig.bak"
    ErrorKind kind;
    bool needs_root;
    std::function<void(const fs::path& planted, const fs::path& secret)> plant;
  };
  const auto owned_by = [](uid_t user) {
    return [user](const fs::path& planted, const fs::path& secret) {
      fs::rename(secret, planted);
      ASSERT_EQ(::chown(planted.c_str(), user, user), 0);
    };
  };
  const Case cases[] = {
      {"a third user's private file", ".bak", ErrorKind::backup_foreign_owner, true, owned_by(4343)},
      {"a planted first original", ".orig.bak", ErrorKind::backup_foreign_owner, true, owned_by(4343)},
      {"a second name of a private file", ".bak", ErrorKind::backup_several_names, false,
       [](const fs::path& planted, const fs::path& secret) { fs::create_hard_link(secret, planted); }},
      {"a link to a private file", ".bak", ErrorKind::backup_not_regular, false,
       [](const fs::path& planted, const fs::path& secret) { fs::create_symlink(secret, planted); }},
      {"a folder", ".orig.bak", ErrorKind::backup_not_regular, false,
       [](const fs::path& planted, const fs::path&) { fs::create_directory(planted); }},
      {"writable by everyone", ".bak", ErrorKind::backup_open_to_others, false,
       [root](const fs::path& planted, const fs::path& secret) {
         fs::rename(secret, planted);
         if (root) {
           ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
         }
         fs::permissions(planted, fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    for (const char* action : {"resize", "restore", "restore --original"}) {
      SCOPED_TRACE(action);
      fs::remove_all(chosen);
      fs::remove_all(outside);
      fs::create_directories(outside);
      // The folder's owner's own document; the secret is a third user's.
      const fs::path document = picture_document(chosen / "m.docx");
      if (root) {
        ASSERT_EQ(::chown(document.c_str(), 4242, 4242), 0);
      }
      testing::write_file(outside / "secret", "the third user's secret");
      fs::permissions(outside / "secret", fs::perms::owner_read | fs::perms::owner_write);
      const fs::path planted = chosen / (std::string("m.docx") + c.planted);
      c.plant(planted, outside / "secret");
      const std::string before = testing::read_file(document);

      events = testing::RecordingEvents();
      if (std::string(action) == "resize") {
        run({document});
      } else {
        restore_files(chosen, {document}, std::string(action) == "restore --original", events);
      }
      const auto finished = events.all<DocumentFinished>();
      ASSERT_EQ(finished.size(), 1u);
      // A restore without --original takes the latest backup only.
      if (std::string(action) == "restore" && std::string(c.planted) == ".orig.bak") {
        EXPECT_EQ(finished[0].outcome, DocumentOutcome{Skipped{SkipReason::no_backup}});
      } else {
        EXPECT_EQ(failure(finished[0].outcome), c.kind);
        const Error& error = std::get<Failed>(finished[0].outcome).error;
        EXPECT_EQ(error.path, planted);
      }
      EXPECT_EQ(testing::read_file(document), before);
      EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
      for (const char* left : {".temp", ".bak.temp"}) EXPECT_FALSE(fs::exists(chosen / (std::string("m.docx") + left)));
      if (std::string(c.planted) == ".bak") {
        EXPECT_FALSE(fs::exists(chosen / "m.docx.orig.bak"));
      }
      if (!fs::is_directory(planted) && !fs::is_symlink(planted)) {
        EXPECT_EQ(testing::read_file(planted), "the third user's secret");
      }
    }
  }
}

// Rewritten and restored documents, and backups, get the document's
// permission bits and no set-id or sticky bit: those would now apply to
// other content.
TEST_F(HostileFolder, SetIdBitsAreNotCarriedOver) {
  const fs::path document = picture_document(chosen / "a.docx");
  ASSERT_EQ(::chmod(document.c_str(), 06755), 0);
  ASSERT_TRUE(std::holds_alternative<Rewritten>(run({document}).at(0)));
  EXPECT_EQ(mode(document), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode(chosen / "a.docx.bak"), static_cast<fs::perms>(0755));
  ASSERT_EQ(::chmod(document.c_str(), 04755), 0);
  testing::RecordingEvents restoring;
  restore_files(chosen, {document}, false, restoring);
  ASSERT_TRUE(std::holds_alternative<Restored>(restoring.all<DocumentFinished>().at(0).outcome));
  EXPECT_EQ(mode(document), static_cast<fs::perms>(0755));
}

// The chosen folder is opened once: a document read again at its turn
// (here: it could not be opened ahead, another held it) is reached from
// that open folder, not from its path, which now leads elsewhere.
TEST_F(HostileFolder, TheChosenFolderIsOpenedOnceForTheWholeRun) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "resize");
    fs::remove_all(dir / "chosen-old");
    fs::remove_all(chosen);
    fs::remove_all(outside);
    const fs::path a = picture_document(chosen / "a.docx");
    const fs::path b = picture_document(chosen / "b.docx");
    const fs::path theirs = picture_document(outside / "b.docx");
    events = testing::RecordingEvents();
    if (restore) {
      run({a, b});
      testing::write_file(outside / "b.docx.bak", "not for the run");
    }
    const std::string theirs_before = testing::read_file(theirs);
    fs::permissions(outside, fs::perms::owner_all);
    std::optional<Folder> folder(std::in_place, chosen);
    std::optional<DocumentFile> held(std::in_place, *folder, "b.docx");
    events = testing::RecordingEvents();
    events.on_event = [&](const BatchEvent& event) {
      const auto* started = std::get_if<DocumentStarted>(&event);
      if (started == nullptr || started->index != 1) return;
      held.reset();
      folder.reset();
      fs::rename(chosen, dir / "chosen-old");
      fs::create_directory_symlink(outside, chosen);
    };
    if (restore) {
      restore_files(chosen, {a, b}, false, events);
    } else {
      run({a, b});
    }
    const auto finished = events.all<DocumentFinished>();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Rewritten>(finished[1].outcome) ||
                std::holds_alternative<Restored>(finished[1].outcome));
    EXPECT_EQ(testing::read_file(theirs), theirs_before);
    if (!restore) {
      EXPECT_FALSE(fs::exists(outside / "b.docx.bak"));
    }
    fs::remove(chosen);
  }
}

#ifdef __linux__
// A package written ahead stays open until it takes the document's place:
// its number cannot be freed and given to a file the folder's owner puts
// at its name. That file is left as it is, and the document too.
TEST_F(HostileFolder, APackageWrittenAheadStaysOpenUntilItsTurn) {
  const fs::path x = picture_document(chosen / "x.docx");
  const fs::path y = picture_document(chosen / "y.docx");
  const std::string y_before = testing::read_file(y);
  bool open_meanwhile = false;
  events.on_event = [&](const BatchEvent& event) {
    const auto* started = std::get_if<DocumentStarted>(&event);
    if (started == nullptr || started->index != 0) return;
    // Reporting x's turn holds this thread; the helper writes y ahead.
    const fs::path temporary = chosen / "y.docx.temp";
    for (int i = 0; i < 1000 && !fs::exists(temporary); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    struct stat named {};
    ASSERT_EQ(::lstat(temporary.c_str(), &named), 0);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      struct stat open {};
      if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
        open_meanwhile = true;
      }
    }
    fs::remove(temporary);
    testing::write_file(temporary, "hers");
    fs::permissions(temporary, static_cast<fs::perms>(0644));
  };
  const auto outcomes = run({x, y});
  EXPECT_TRUE(open_meanwhile);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Rewritten>(outcomes[0]));
  EXPECT_EQ(failure(outcomes[1]), ErrorKind::temporary_replaced);
  EXPECT_EQ(testing::read_file(y), y_before);
  EXPECT_EQ(testing::read_file(chosen / "y.docx.temp"), "hers");
  EXPECT_EQ(mode(chosen / "y.docx.temp"), static_cast<fs::perms>(0644));
}
#endif

// New files take exactly the document's access ACL: one they would
// inherit from the folder's default ACL goes when the document has none.
TEST_F(HostileFolder, AFoldersDefaultAclDoesNotReachNewFiles) {
  // user::rwx user:4242:rw- group::r-x mask::rwx other::---
  const std::uint32_t default_acl[] = {2,           1 | 7 << 16,    0xFFFFFFFFu, 2 | 6 << 16,
                                       4242,        4 | 5 << 16,    0xFFFFFFFFu, 0x10 | 7 << 16,
                                       0xFFFFFFFFu, 0x20 | 0 << 16, 0xFFFFFFFFu};
  if (::setxattr(chosen.c_str(), "system.posix_acl_default", default_acl, sizeof default_acl, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  const fs::path document = picture_document(chosen / "a.docx");
  ::removexattr(document.c_str(), "system.posix_acl_access");
  ASSERT_EQ(::chmod(document.c_str(), 0640), 0);
  const auto has_acl = [](const fs::path& path) {
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
  };
  ASSERT_FALSE(has_acl(document));
  ASSERT_TRUE(std::holds_alternative<Rewritten>(run({document}).at(0)));
  testing::RecordingEvents restoring;
  restore_files(chosen, {document}, false, restoring);
  ASSERT_TRUE(std::holds_alternative<Restored>(restoring.all<DocumentFinished>().at(0).outcome));
  for (const fs::path& file : {document, fs::path(chosen / "a.docx.bak")}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(has_acl(file));
    EXPECT_EQ(mode(file), static_cast<fs::perms>(0640));
  }
}

// Folders are walked through their open parents: a document deeper than
// the longest path the system takes is found, counted, rewritten and
// backed up.
TEST_F(HostileFolder, DocumentsBeyondThePathLengthLimitAreFound) {
  const std::string level(60, 'd');
  constexpr int kLevels = 80;  // about 4,900 characters below the chosen folder
  int current = ::open(chosen.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(current, 0);
  fs::path relative;
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(current, level.c_str(), 0755), 0);
    const int next = ::openat(current, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(current);
    current = next;
    ASSERT_GE(current, 0);
    relative /= level;
  }
  picture_document(chosen / "deep.docx");
  const int top = ::open(chosen.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::renameat(top, "deep.docx", current, "deep.docx"), 0);
  const fs::path document = chosen / relative / "deep.docx";
  ASSERT_GT(document.native().size(), std::size_t{PATH_MAX});

  const auto found = find_files(SearchSettings{chosen.string(), "*.docx", true});
  EXPECT_EQ(found, std::vector<fs::path>{document});
  EXPECT_GT(detect_images_in(found, {}, false, chosen).total, 0u);
  const auto outcomes = run(found);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Rewritten>(outcomes[0]));
  struct stat backup {};
  EXPECT_EQ(::fstatat(current, "deep.docx.bak", &backup, AT_SYMLINK_NOFOLLOW), 0);
  ::close(current);

  // Flattened, so that the test's folder can be removed by path.
  int parent = ::openat(top, level.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 1; i < kLevels; ++i) {
    const std::string flat = "flat" + std::to_string(i);
    ASSERT_EQ(::renameat(parent, level.c_str(), top, flat.c_str()), 0);
    ::close(parent);
    parent = ::openat(top, flat.c_str(), O_RDONLY | O_DIRECTORY);
  }
  ::close(parent);
  ::close(top);
}

#ifdef __linux__
// Where the system's own limits keep the search out of a folder anyway (no
// descriptor left for one more level), the search says so.
TEST_F(HostileFolder, AFolderTheSystemsLimitsKeepOutIsTold) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime opens descriptors of its own while it checks a
  // caught exception; with none left it reports a fault that is not there.
  GTEST_SKIP() << "runs out of descriptors on purpose";
#endif
  fs::path deep = chosen;
  for (int i = 0; i < 12; ++i) deep /= "level";
  picture_document(deep / "a.docx");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const auto open_now = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  struct rlimit lowered = before;
  lowered.rlim_cur = open_now + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<Error> unreachable;
  const auto found = find_files(SearchSettings{chosen.string(), "*.docx", true}, &unreachable);
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(unreachable[0].kind, ErrorKind::open_directory);
  EXPECT_EQ(unreachable[0].code, std::errc::too_many_files_open);
}
#endif
#endif

}  // namespace
}  // namespace dorvanel
