#include "base/file_system.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "support/engine_errors.hpp"
#include "support/fixtures.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class BackUp : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(dir / "a.docx", "the document"); }
  void TearDown() override {
    set_before_rename_hook({});
    set_backups_by_copy(false);
  }

  void back_up_document(std::stop_token stop = {}, bool links_refused = false) {
    const Folder folder(dir.path());
    if (links_refused) folder.refuses_links();
    const DocumentFile document(folder, "a.docx");
    back_up(document, "a.docx.bak", "a.docx.orig.bak", "a.docx.bak.temp", stop);
  }

  TempDir dir;
};

TEST_F(BackUp, RefusesATemporaryNameThatIsTakenAndLeavesItAlone) {
  testing::write_file(dir / "victim", "keep me");
  for (const bool by_copy : {false, true}) {
#ifdef _WIN32
    for (const bool link : {false}) {
#else
    for (const bool link : {false, true}) {
#endif
      SCOPED_TRACE(std::string(by_copy ? "copy" : "link") + (link ? ", a link taken" : ", a file taken"));
      set_backups_by_copy(by_copy);
      fs::remove(dir / "a.docx.bak.temp");
      if (link) {
        fs::create_symlink(dir / "victim", dir / "a.docx.bak.temp");
      } else {
        testing::write_file(dir / "a.docx.bak.temp", "someone else's");
      }
      const auto error = testing::error_of([&] { back_up_document(); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, ErrorKind::create_file);
      EXPECT_EQ(error->path, dir / "a.docx.bak.temp");
      EXPECT_EQ(error->code, std::errc::file_exists);
#ifndef _WIN32
      EXPECT_EQ(fs::is_symlink(dir / "a.docx.bak.temp"), link);
#endif
      EXPECT_EQ(testing::read_file(dir / "victim"), "keep me");
      EXPECT_FALSE(fs::exists(dir / "a.docx.bak"));
    }
  }
}

TEST_F(BackUp, AStopLeavesNothingNewBehind) {
  testing::write_file(dir / "a.docx", std::string(3 << 20, 'd'));
  testing::write_file(dir / "a.docx.bak", std::string(3 << 20, 'd'));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(back_up_document(stop.get_token()), Cancelled);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.docx.bak.temp")));
  EXPECT_TRUE(fs::exists(dir / "a.docx.bak"));
}

// A backup that differs from the document is the state before an earlier
// run: the first one is kept, once, under the name no run replaces.
TEST_F(BackUp, KeepsTheFirstOriginal) {
  testing::write_file(dir / "a.docx.bak", "the original");
  back_up_document();
  EXPECT_EQ(testing::read_file(dir / "a.docx.orig.bak"), "the original");
  EXPECT_EQ(testing::read_file(dir / "a.docx.bak"), "the document");

  testing::write_file(dir / "a.docx", "the document, rewritten");
  back_up_document();
  EXPECT_EQ(testing::read_file(dir / "a.docx.orig.bak"), "the original");
  EXPECT_EQ(testing::read_file(dir / "a.docx.bak"), "the document, rewritten");

  // A backup equal to the document (an interrupted run's) is no original.
  fs::remove(dir / "a.docx.orig.bak");
  back_up_document();
  EXPECT_FALSE(fs::exists(dir / "a.docx.orig.bak"));
}

// A backup is the document's own file under a second name where the file
// system makes links, and a copy where it does not (or when forced): either
// way it holds the document's bytes, times and permission bits, and no
// temporary name is left.
TEST_F(BackUp, IsTheDocumentsOwnFileWhereLinksAreMadeAndACopyElsewhere) {
  struct Case {
    const char* name;
    bool forced_copy;
    bool links_refused;
    bool linked;
  };
  for (const Case& c : {Case{"links", false, false, true}, Case{"copies forced", true, false, false},
                        Case{"a folder that refused a link", false, true, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "a.docx.bak");
    testing::write_file(dir / "a.docx", std::string("the document, ") + c.name);
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(dir / "a.docx", time);
#ifndef _WIN32
    ASSERT_EQ(::chmod((dir / "a.docx").c_str(), 0640), 0);
#endif
    set_backups_by_copy(c.forced_copy);
    back_up_document({}, c.links_refused);
    EXPECT_EQ(fs::equivalent(dir / "a.docx", dir / "a.docx.bak"), c.linked);
    EXPECT_EQ(testing::read_file(dir / "a.docx.bak"), std::string("the document, ") + c.name);
    EXPECT_EQ(fs::last_write_time(dir / "a.docx.bak"), fs::last_write_time(dir / "a.docx"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "a.docx.bak").permissions(), static_cast<fs::perms>(0640));
#endif
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.docx.bak.temp")));
  }
}

#ifndef _WIN32  // links, FIFOs and permission bits
// The temporary name swapped for a link to someone else's file between the
// write and the rename: nothing reaches that file, and nothing is renamed.
TEST_F(BackUp, ATemporaryFileSwappedForALinkIsNotRenamed) {
  testing::write_file(dir / "victim", "private");
  ::chmod((dir / "victim").c_str(), 0600);
  set_before_rename_hook([&](const fs::path& temporary) {
    fs::remove(temporary);
    fs::create_symlink(dir / "victim", temporary);
  });
  for (const bool by_copy : {false, true}) {
    SCOPED_TRACE(by_copy ? "copy" : "link");
    set_backups_by_copy(by_copy);
    fs::remove(dir / "a.docx.bak.temp");
    const auto error = testing::error_of([&] { back_up_document(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::temporary_replaced);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.docx.bak")));
    EXPECT_EQ(testing::read_file(dir / "victim"), "private");
    EXPECT_EQ(fs::status(dir / "victim").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}
#endif

// The flushes made ahead on the writer hold handles of their own: the
// package may be put in place, or dropped, and its descriptor closed and
// reused, before they run, and the document let go of and locked again.
TEST_F(BackUp, FlushesAheadOutliveTheFilesTheyFlush) {
  const Folder folder(dir.path());
  std::optional<DocumentFile> document(std::in_place, folder, "a.docx");
  WrittenFile package;
  package.file = create_exclusively(folder, "a.docx.temp", package.identity);
  ASSERT_GE(std::fputs("the new package", package.file.get()), 0);
  ASSERT_EQ(std::fflush(package.file.get()), 0);
  OpenFile reusing;
  {
    const std::optional<std::uint64_t> ticket = folder.staged_backup();
    const FlushAhead flush(*document, package, ticket);
    package.file.reset();
    fs::remove(dir / "a.docx.temp");
    FileIdentity other;
    reusing = create_exclusively(folder, "other", other);
    document.reset();
    document.emplace(folder, "a.docx");
#ifdef _WIN32
    EXPECT_FALSE(flush());  // the turn flushes there
#else
    EXPECT_TRUE(flush());
#endif
  }
  // Gone, it closed only what was its own.
  EXPECT_GE(std::fputs("someone else's", reusing.get()), 0);
  EXPECT_EQ(std::fflush(reusing.get()), 0);
  EXPECT_FALSE(FlushAhead(*document, WrittenFile{}, std::nullopt)());
}

// A backup linked ahead is on disk once a folder flush that started after
// it is: while the writer's flush is still on its way, the turn that needs
// the backup on disk flushes the folder itself, and once one covered it no
// turn flushes again.
TEST(FolderTest, AFlushOnItsWayCoversNoBackupYet) {
  TempDir dir;
  const Folder folder(dir.path());
  const std::uint64_t ticket = folder.staged_backup();
  std::mutex mutex;
  std::condition_variable changed;
  int flushes = 0;
  bool released = false;
  set_folder_flush_hook([&](const fs::path&) {
    std::unique_lock lock(mutex);
    if (++flushes == 1) {
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
  });
  std::thread writer([&] { folder.flush(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return flushes == 1; });
  }
  folder.flush_staged_backups_through(ticket);
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(flushes, 2);
    released = true;
  }
  changed.notify_all();
  writer.join();
  set_folder_flush_hook({});
  EXPECT_FALSE(folder.has_unflushed());
  const std::uint64_t next = folder.staged_backup();
  EXPECT_TRUE(folder.has_unflushed());
  folder.flush_staged_backups_through(next);
  EXPECT_FALSE(folder.has_unflushed());
}

// A backup linked ahead needs no flush of its own once a flush that started
// after it succeeded (one made for a later backup); one linked after every
// flush so far does.
TEST(FolderTest, AFlushCoversTheBackupsLinkedBeforeItStarted) {
  TempDir dir;
  const Folder folder(dir.path());
  int flushes = 0;
  set_folder_flush_hook([&](const fs::path&) { ++flushes; });
  const std::uint64_t first = folder.staged_backup();
  const std::uint64_t second = folder.staged_backup();
  folder.flush_staged_backups_through(second);
  EXPECT_EQ(flushes, 1);
  folder.flush_staged_backups_through(first);
  EXPECT_EQ(flushes, 1);
  const std::uint64_t third = folder.staged_backup();
  folder.flush_staged_backups_through(second);
  EXPECT_EQ(flushes, 1);
  folder.flush_staged_backups_through(third);
  EXPECT_EQ(flushes, 2);
  // One linked while a flush runs is not covered by it.
  std::uint64_t during = 0;
  set_folder_flush_hook([&](const fs::path&) {
    if (++flushes == 3) during = folder.staged_backup();
  });
  folder.flush_staged_backups_through(folder.staged_backup());
  EXPECT_EQ(flushes, 3);  // not fatal: the hook must be cleared below
  EXPECT_TRUE(folder.has_unflushed());
  folder.flush_staged_backups_through(during);
  EXPECT_EQ(flushes, 4);
  set_folder_flush_hook({});
  EXPECT_FALSE(folder.has_unflushed());
}

#ifndef _WIN32  // links, FIFOs and permission bits
// Only regular files, never through a link, and no open blocks.
TEST(DocumentFileTest, RefusesLinksAndFilesThatAreNotRegular) {
  TempDir dir;
  testing::write_file(dir / "victim", "private");
  fs::create_symlink(dir / "victim", dir / "link.docx");
  ASSERT_EQ(::mkfifo((dir / "fifo.docx").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.docx");
  const Folder folder(dir.path());
  struct Case {
    const char* name;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{"link.docx", ErrorKind::document_is_link}, Case{"fifo.docx", ErrorKind::not_a_regular_file},
        Case{"folder.docx", ErrorKind::not_a_regular_file}}) {
    SCOPED_TRACE(c.name);
    const auto error = testing::error_of([&] { DocumentFile document(folder, c.name); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    const auto read_error = testing::error_of([&] { open_for_reading(dir / c.name); });
    ASSERT_TRUE(read_error);
    EXPECT_EQ(read_error->kind, c.kind);
  }
}
#endif

#ifndef _WIN32  // links, FIFOs and permission bits
TEST(FolderTest, NeverGoesThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "chosen/real");
  fs::create_directory_symlink(dir / "elsewhere", dir / "chosen/linked");
  const Folder root(dir / "chosen");
  EXPECT_NO_THROW(Folder(root, "real"));
  const auto error = testing::error_of([&] { Folder(root, "linked"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::folder_is_link);
  EXPECT_TRUE(testing::error_of([&] { Folder(root, "../elsewhere"); }));
}
#endif

}  // namespace
}  // namespace dorvanel
