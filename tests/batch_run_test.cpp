#include "resize/batch_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "inspect/file_search.hpp"
#include "support/fixtures.hpp"
#include "support/recording_events.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::RecordingEvents;
using testing::TempDir;

// Watches what a batch has ahead through its schedule: the most it ever
// had, and whether its helper has settled (waits for room, or has gone
// through the list), which a test waits for on the thread that reports
// events.
class AheadWatch {
 public:
  BatchSchedule schedule(const AheadLimits& limits = {}) {
    return {limits, [this](const AheadState& state) { seen(state); }};
  }

  // Blocks until the helper can go no further before the next document is
  // taken; what it has ahead then.
  AheadState settled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return last_.waiting_for_room || last_.done; });
    return last_;
  }

  AheadState most() {
    const std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  void seen(const AheadState& state) {
    {
      const std::lock_guard lock(mutex_);
      last_ = state;
      most_.documents = std::max(most_.documents, state.documents);
      most_.bytes = std::max(most_.bytes, state.bytes);
      most_.contents = std::max(most_.contents, state.contents);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  AheadState last_;
  AheadState most_;
};

class BatchRun : public ::testing::Test {
 protected:
  fs::path picture_document(const std::string& name) {
    const fs::path path = dir / name;
    testing::write_docx(path, testing::document_xml(testing::vml_picture("width:144pt;height:72pt")),
                        {"word/media/image1.png"});
    documents.push_back(path);
    return path;
  }

  fs::path text_document(const std::string& name) {
    const fs::path path = dir / name;
    testing::write_docx(path, testing::document_xml("<w:t>no pictures</w:t>"));
    documents.push_back(path);
    return path;
  }

  std::optional<BatchTotals> run() {
    return process_files(dir.path(), documents, ResizeTarget{72, std::nullopt, Unit::point}, ResizeOptions{}, events,
                         RunStops{user_stop.get_token(), abandon.get_token()},
                         ResizeExtras{.live = &live, .schedule = ahead.schedule(limits)});
  }

  std::vector<DocumentOutcome> outcomes() const {
    std::vector<DocumentOutcome> found;
    for (const auto& finished : events.all<DocumentFinished>()) found.push_back(finished.outcome);
    return found;
  }

  TempDir dir;
  std::vector<fs::path> documents;
  LiveOptions live;
  AheadWatch ahead;
  AheadLimits limits;
  RecordingEvents events;
  std::stop_source user_stop;
  std::stop_source abandon;
};

TEST_F(BatchRun, SkipsDocumentsWithoutPicturesAndReportsEachOutcome) {
  const fs::path a = picture_document("a.docx");
  const fs::path b = text_document("b.docx");
  const fs::path c = picture_document("c.docx");
  const BatchTotals expected{.handled = 3, .rewritten = 2, .adjusted = 2, .documents = 3, .skipped = 1};
  EXPECT_EQ(run(), expected);
  const PictureDetection vml{{}, 1, {}, 4, 1, {}};
  const PictureDetection none{};
  const RewriteResult rewritten{1, true};
  EXPECT_EQ(
      events.events,
      (std::vector<BatchEvent>{
          RunStarted{3}, DocumentStarted{0, 3, a}, PicturesDetected{a, vml}, StylesRewritten{1},
          BackupMade{dir / "a.docx.bak"}, DocumentReplaced{}, DocumentFinished{a, Rewritten{rewritten}},
          DocumentStarted{1, 3, b}, PicturesDetected{b, none}, DocumentFinished{b, Skipped{SkipReason::no_pictures}},
          DocumentStarted{2, 3, c}, PicturesDetected{c, vml}, StylesRewritten{1}, BackupMade{dir / "c.docx.bak"},
          DocumentReplaced{}, DocumentFinished{c, Rewritten{rewritten}}, RunFinished{expected, false}}));
  EXPECT_FALSE(fs::exists(dir / "b.docx.bak"));
}

TEST_F(BatchRun, StopFinishesTheDocumentInProgress) {
  const std::vector<std::string> later{"3.docx", "4.docx", "5.docx"};
  for (const char* name : {"1.docx", "2.docx", "3.docx", "4.docx", "5.docx"}) picture_document(name);
  std::vector<std::string> before;
  for (const std::string& name : later) before.push_back(testing::read_file(dir / name));
  bool all_written_ahead = false;
  bool backups_linked_ahead = false;
  events.on_event = [&](const BatchEvent& event) {
    if (!testing::detected(event, "2.docx")) return;
    // Every document after this one is prepared and written ahead by now,
    // with its backup linked where the platform lets it be.
    const AheadState settled = ahead.settled();
    all_written_ahead =
        settled.done && settled.documents == 3 && settled.contents == 0 && fs::exists(dir / "5.docx.temp");
    backups_linked_ahead = fs::exists(dir / "5.docx.bak");
    user_stop.request_stop();
  };
  const auto totals = run();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->handled, 2u);
  EXPECT_EQ(outcomes().size(), 2u);
  EXPECT_EQ(outcomes().back(), (DocumentOutcome{Rewritten{{1, true}}}));
  ASSERT_GE(events.events.size(), 2u);
  EXPECT_EQ(events.events[events.events.size() - 2], BatchEvent{RunStopped{}});
  const BatchTotals stopped{.handled = 2, .rewritten = 2, .adjusted = 2, .documents = 5};
  EXPECT_TRUE(stopped.stopped());
  EXPECT_EQ(events.events.back(), (BatchEvent{RunFinished{stopped, true}}));
  // The documents after it, read ahead meanwhile, are left as they were,
  // and unlocked.
  EXPECT_TRUE(all_written_ahead);
#ifndef _WIN32
  EXPECT_TRUE(backups_linked_ahead);
#endif
  const Folder folder(dir.path());
  for (std::size_t i = 0; i < later.size(); ++i) {
    const std::string& name = later[i];
    EXPECT_EQ(testing::read_file(dir / name), before[i]) << name;
    for (const char* left : {".bak", ".temp", ".bak.temp"}) EXPECT_FALSE(fs::exists(dir / (name + left))) << name;
    EXPECT_NO_THROW(DocumentFile(folder, name)) << name;
  }
}

// A part with bytes that are not UTF-8 fails its document, whichever part
// it is and however far the document was prepared ahead: the detection
// reads such a main part leniently, but never passes it on as checked.
TEST_F(BatchRun, APartThatIsNotUtf8FailsItsDocument) {
  const std::string invalid = "<w:t>\xE6\xAE</w:t>";
  struct Case {
    const char* name;
    bool all_pictures;
    bool in_header;
  };
  for (const Case& c : {Case{"main part", false, false}, Case{"main part, every picture", true, false},
                        Case{"header, every picture", true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const fs::path document = here / "a.docx";
    const std::string picture = testing::vml_picture("width:144pt;height:72pt");
    testing::write_docx_with_parts(
        document, testing::document_xml(picture + (c.in_header ? "" : invalid)),
        {{"header1.xml", "header", testing::header_xml(picture + (c.in_header ? invalid : "")), true}});
    const std::string before = testing::read_file(document);
    events.events.clear();
    ResizeOptions options;
    options.all_pictures = c.all_pictures;
    process_files(here.path(), {document}, ResizeTarget{72, std::nullopt, Unit::point}, options, events, {}, {});
    const auto finished = events.all<DocumentFinished>();
    ASSERT_EQ(finished.size(), 1u);
    const auto* failed = std::get_if<Failed>(&finished[0].outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error.kind, ErrorKind::entry_not_utf8);
    EXPECT_EQ(testing::read_file(document), before);
  }
}

// The next document is read while the current one is written. One changed
// after that, up to the moment its turn is announced, is read again: the run
// rewrites what the document holds then, as a run that reads one document
// at a time would.
TEST_F(BatchRun, ADocumentChangedAfterItWasReadAheadIsReadAgain) {
  picture_document("1.docx");
  const fs::path second = picture_document("2.docx");
  const fs::path changed = dir / "changed.docx";
  testing::write_docx(changed,
                      testing::document_xml(testing::vml_picture("width:100pt;height:100pt") +
                                            testing::vml_picture("width:10pt;height:20pt")),
                      {"word/media/image1.png"});
  events.on_event = [&](const BatchEvent& event) {
    const auto* started = std::get_if<DocumentStarted>(&event);
    if (started != nullptr && started->index == 1) testing::write_file(second, testing::read_file(changed));
  };
  run();
  EXPECT_EQ(outcomes(), (std::vector<DocumentOutcome>{Rewritten{{1, true}}, Rewritten{{2, true}}}));
  EXPECT_EQ(testing::read_file(dir / "2.docx.bak"), testing::read_file(changed));
  EXPECT_NE(testing::entry_content(second, "word/document.xml").find("width:72.0pt;height:144.0pt"), std::string::npos);
}

// What happens to the next document before its turn, while it is read
// ahead, is what a run that reads one document at a time would see at its
// turn: options changed, permissions changed, another name of the same
// file locked by the document before it.
TEST_F(BatchRun, WhatChangesBeforeADocumentsTurnAppliesToIt) {
  picture_document("1.docx");
  fs::create_hard_link(dir / "1.docx", dir / "2.docx");  // locked with 1.docx while it is read ahead
  documents.push_back(dir / "2.docx");
  const fs::path third = picture_document("3.docx");
  const fs::path fourth = dir / "4.docx";
  testing::write_docx(fourth, testing::document_xml(testing::vml_picture("width:72.0pt;height:36.0pt")),
                      {"word/media/image1.png"});
  documents.push_back(fourth);
  const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
  events.on_event = [&](const BatchEvent& event) {
    const auto* started = std::get_if<DocumentStarted>(&event);
    if (started == nullptr) return;
    if (started->index == 2) fs::permissions(third, private_mode);
    if (started->index == 3) live.force = false;  // 4.docx needs no change: left alone now
  };
  run();
  EXPECT_EQ(outcomes(), (std::vector<DocumentOutcome>{Rewritten{{1, true}}, Rewritten{{1, true}}, Rewritten{{1, true}},
                                                      Rewritten{{0, false}}}));
#ifndef _WIN32  // no permission bits there
  EXPECT_EQ(fs::status(third).permissions(), private_mode);
#endif
  EXPECT_FALSE(fs::exists(dir / "4.docx.bak"));
  EXPECT_FALSE(fs::exists(dir / "4.docx.temp"));
}

// A file left under the next document's temporary name is that document's
// turn to remove: a run stopped before it leaves it.
TEST_F(BatchRun, AStopLeavesWhatIsUnderTheNextDocumentsTemporaryName) {
  picture_document("1.docx");
  picture_document("2.docx");
  testing::write_file(dir / "2.docx.temp", "not ours");
  events.on_event = [&](const BatchEvent& event) {
    if (testing::detected(event, "1.docx")) user_stop.request_stop();
  };
  run();
  EXPECT_EQ(outcomes().size(), 1u);
  EXPECT_EQ(testing::read_file(dir / "2.docx.temp"), "not ours");
}

TEST_F(BatchRun, StopDuringTheLastDocumentEndsNormallyButSaysItWasRequested) {
  picture_document("1.docx");
  picture_document("2.docx");
  events.on_event = [&](const BatchEvent& event) {
    if (testing::detected(event, "2.docx")) user_stop.request_stop();
  };
  EXPECT_EQ(run()->handled, 2u);
  EXPECT_TRUE(events.all<RunStopped>().empty());
  // Every document was handled: the run went through, and is not reported
  // as stopped.
  const BatchTotals whole{.handled = 2, .rewritten = 2, .adjusted = 2, .documents = 2};
  EXPECT_FALSE(whole.stopped());
  EXPECT_EQ(events.events.back(), (BatchEvent{RunFinished{whole, true}}));
}

TEST_F(BatchRun, ModernPicturesAreRebuiltWithoutAdjustment) {
  const fs::path path = dir / "modern.docx";
  testing::write_docx(path, testing::document_xml("<w:drawing/>"), {"word/media/image1.png", "word/media/b.jpg"});
  documents.push_back(path);
  run();
  EXPECT_EQ(outcomes(), (std::vector<DocumentOutcome>{Rewritten{{0, true}}}));
  EXPECT_TRUE(fs::exists(dir / "modern.docx.bak"));
}

TEST_F(BatchRun, FilesThatAreNoPackagesAreSkippedUnreadablePackagesFail) {
  testing::write_file(dir / "~$a.docx", "lock file");
  testing::write_docx(dir / "whole.docx", testing::document_xml(""));
  testing::write_file(dir / "truncated.docx", testing::read_file(dir / "whole.docx").substr(0, 100));
  testing::write_damaged_docx(dir / "damaged.docx");
  documents = {dir / "~$a.docx", dir / "truncated.docx", dir / "damaged.docx"};
  const auto totals = run();
  const auto results = outcomes();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], DocumentOutcome{Skipped{SkipReason::not_a_package}});
  ASSERT_TRUE(std::holds_alternative<Failed>(results[1]));
  EXPECT_EQ(std::get<Failed>(results[1]).error.kind, ErrorKind::package_damaged);
  ASSERT_TRUE(std::holds_alternative<Failed>(results[2]));
  EXPECT_EQ(std::get<Failed>(results[2]).error.kind, ErrorKind::read_entry);
  EXPECT_EQ(totals->skipped, 1u);
  EXPECT_EQ(totals->failed, 2u);
  ASSERT_EQ(totals->failures.size(), 2u);
  EXPECT_EQ(totals->failures[0].document, dir / "truncated.docx");
  EXPECT_EQ(totals->failures[1].error.kind, ErrorKind::read_entry);
  EXPECT_FALSE(fs::exists(dir / "damaged.docx.bak"));
}

// Deep folders: a path longer than 260 characters, where Windows' plain
// paths stop, is found, read, backed up and replaced like any other.
TEST_F(BatchRun, ADocumentDeepInFoldersIsFoundAndRewritten) {
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= utf8_to_path("一个很长的文件夹名称 with a long name");
  fs::create_directories(system_path(deep));
  const fs::path document = deep / "a.docx";
  testing::write_docx(system_path(document), testing::document_xml(testing::vml_picture("width:144pt;height:72pt")),
                      {"word/media/image1.png"});
  documents = find_files(SearchSettings{path_to_utf8(dir.path()), "*.docx", true});
  ASSERT_EQ(documents, std::vector<fs::path>{document});
  run();
  EXPECT_EQ(outcomes(), (std::vector<DocumentOutcome>{Rewritten{{1, true}}}));
  EXPECT_TRUE(fs::exists(system_path(deep / "a.docx.bak")));
  EXPECT_NE(testing::entry_content(system_path(document), "word/document.xml").find("width:72.0pt;height:36.0pt"),
            std::string::npos);
}

TEST_F(BatchRun, AFailureIsReportedAndTheRunGoesOn) {
  testing::write_zip(dir / "broken.docx", {{"word/media/image1.png", "png"}});
  documents.push_back(dir / "broken.docx");
  picture_document("good.docx");
  const auto totals = run();
  EXPECT_EQ(
      outcomes(),
      (std::vector<DocumentOutcome>{
          Failed{Error{.kind = ErrorKind::entry_missing, .path = dir / "broken.docx", .entry = "word/document.xml"}},
          Rewritten{{1, true}}}));
  const Error missing{.kind = ErrorKind::entry_missing, .path = dir / "broken.docx", .entry = "word/document.xml"};
  EXPECT_EQ(totals, (BatchTotals{.handled = 2,
                                 .rewritten = 1,
                                 .adjusted = 1,
                                 .failed = 1,
                                 .documents = 2,
                                 .failures = {{dir / "broken.docx", missing}}}));
}

// A backup linked ahead is the document's until its turn: a document
// refused at its turn (opened elsewhere meanwhile) is left without one, as
// it had none.
TEST_F(BatchRun, ADocumentRefusedAtItsTurnKeepsNoBackupLinkedAhead) {
  picture_document("1.docx");
  const fs::path second = picture_document("2.docx");
  const std::string before = testing::read_file(second);
  events.on_event = [&](const BatchEvent& event) {
    if (!testing::detected(event, "1.docx")) return;
    ahead.settled();
    testing::write_file(dir / ".~lock.2.docx#", "opened elsewhere");
  };
  const auto totals = run();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->rewritten, 1u);
  EXPECT_EQ(totals->failed, 1u);
  EXPECT_EQ(testing::read_file(second), before);
  for (const char* left : {"2.docx.bak", "2.docx.temp", "2.docx.bak.temp"})
    EXPECT_FALSE(fs::exists(dir / left)) << left;
}

// A crash between a backup's link and its rename leaves the document's file
// under the temporary name too, and one during a copy leaves part of a
// copy. The next run's backup, linked ahead or not, is the document's file
// alone once it is replaced: no third name of it is left, which would make
// it a backup no later run trusts, and no stray copy.
TEST_F(BatchRun, ABackupLinkACrashLeftIsClearedWhateverTheBackupsPath) {
  for (const char* name : {"1.docx", "2.docx", "3.docx"}) picture_document(name);
  std::vector<std::string> before;
  for (const fs::path& document : documents) {
    before.push_back(testing::read_file(document));
    if (document.filename() == "3.docx") {
      testing::write_file(document.string() + ".bak.temp", before.back().substr(0, 10));
    } else {
      fs::create_hard_link(document, document.string() + ".bak.temp");
    }
  }
  const auto totals = run();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->rewritten, 3u);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const fs::path backup = documents[i].string() + ".bak";
    EXPECT_FALSE(fs::exists(documents[i].string() + ".bak.temp")) << documents[i];
    EXPECT_EQ(testing::read_file(backup), before[i]) << documents[i];
    EXPECT_EQ(fs::hard_link_count(backup), 1u) << documents[i];
  }
  const auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->failed, 0u);
}

TEST_F(BatchRun, AbandonEndsAtOnceWithoutClosingSteps) {
  for (const char* name : {"1.docx", "2.docx", "3.docx"}) picture_document(name);
  const std::string second_before = testing::read_file(dir / "2.docx");
  const std::string third_before = testing::read_file(dir / "3.docx");
  bool written = false;
  events.on_event = [&](const BatchEvent& event) {
    if (!testing::detected(event, "2.docx")) return;
    written = ahead.settled().done && fs::exists(dir / "3.docx.temp");
    abandon.request_stop();
  };
  EXPECT_FALSE(run());
  EXPECT_TRUE(written);
  EXPECT_TRUE(testing::detected(events.events.back(), "2.docx"));
  EXPECT_TRUE(events.all<RunFinished>().empty());
  EXPECT_EQ(testing::read_file(dir / "2.docx"), second_before);
  EXPECT_EQ(testing::read_file(dir / "3.docx"), third_before);
  for (const char* left : {"2.docx.temp", "2.docx.bak", "3.docx.temp", "3.docx.bak"}) {
    EXPECT_FALSE(fs::exists(dir / left)) << left;
  }
}

}  // namespace
}  // namespace dorvanel

namespace dorvanel {
namespace {

// How far the helper may run ahead of the document being finished: no more
// documents, no more bytes of packages written ahead, and no more documents
// whose content is in memory (one it could not write ahead stops it) than
// the limits allow. The first document's turn waits until the helper can go
// no further; the most it ever had ahead is then what the limits let it
// have, and the run writes every document as a run without them would.
TEST_F(BatchRun, TheHelperStaysWithinItsLimits) {
  struct LimitCase {
    const char* name;
    AheadLimits limits;
    std::vector<std::string> leftovers;  // under a document's temporary name: not written ahead
    std::size_t documents;               // ahead once the helper settled during the first document
    std::size_t contents;                // the same
    std::size_t most_documents;          // ever: 7 is every document after the first
  };
  const LimitCase cases[] = {
      {"three documents", {.documents = 3}, {}, 3, 0, 3},
      // Beside the one package, the first document may be ahead for a moment,
      // handed over unread before it is taken. One helper: two would each
      // start a document before the other's package counts.
      {"the first package's bytes", {.bytes = 1, .contents = 1}, {}, 1, 0, 2},
      // 3.docx is planned and cannot be written ahead: the helper stops there.
      {"one content in memory", {.contents = 1}, {"3.docx.temp", "4.docx.temp"}, 2, 1, 7},
      {"two contents in memory", {.contents = 2}, {"3.docx.temp", "4.docx.temp", "6.docx.temp"}, 3, 2, 7},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    documents.clear();
    events.events.clear();
    for (int i = 1; i <= 8; ++i) {
      const fs::path path = here / (std::to_string(i) + ".docx");
      testing::write_docx(path, testing::document_xml(testing::vml_picture("width:144pt;height:72pt")),
                          {"word/media/image1.png"});
      documents.push_back(path);
    }
    for (const std::string& name : c.leftovers) testing::write_file(here / name, "left by a crash");
    AheadWatch watch;
    AheadState settled;
    events.on_event = [&](const BatchEvent& event) {
      const auto* started = std::get_if<DocumentStarted>(&event);
      if (started != nullptr && started->index == 0) settled = watch.settled();
    };
    const auto totals = process_files(here.path(), documents, ResizeTarget{72, std::nullopt, Unit::point},
                                      ResizeOptions{}, events, {}, ResizeExtras{.schedule = watch.schedule(c.limits)});
    EXPECT_FALSE(settled.done);
    EXPECT_EQ(settled.documents, c.documents);
    EXPECT_EQ(settled.contents, c.contents);
    const AheadState most = watch.most();
    EXPECT_LE(most.documents, c.most_documents);
    EXPECT_GE(most.documents, c.documents);
    // A document handed over to the waiting thread is ahead for a moment
    // with its content, before it is taken.
    EXPECT_GE(most.contents, c.contents);
    EXPECT_LE(most.contents, std::max<std::size_t>(c.contents, 1));
    if (c.limits.bytes == 1) {
      EXPECT_GT(most.bytes, 0u);
    }
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->rewritten, 8u);
    for (int i = 1; i <= 8; ++i) {
      const std::string name = std::to_string(i) + ".docx";
      EXPECT_TRUE(fs::exists(here / (name + ".bak"))) << name;
      EXPECT_FALSE(fs::exists(here / (name + ".temp"))) << name;
    }
  }
}

}  // namespace
}  // namespace dorvanel
