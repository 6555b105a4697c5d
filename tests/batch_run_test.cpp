#include "resize/batch_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/recording_events.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::RecordingEvents;
using testing::TempDir;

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

  BatchTotals run() {
    flags.processing = true;
    return process_files(documents, ResizeTarget{72, std::nullopt, "磅"}, flags, options, events);
  }

  bool logged(const std::string& line) const {
    return std::find(events.logs.begin(), events.logs.end(), line) != events.logs.end();
  }

  TempDir dir;
  std::vector<fs::path> documents;
  RunFlags flags;
  LiveOptions options;
  RecordingEvents events;
};

TEST_F(BatchRun, SkipsDocumentsWithoutPicturesAndReportsEachOutcome) {
  picture_document("a.docx");
  text_document("b.docx");
  picture_document("c.docx");
  options.show_debug = false;
  const BatchTotals totals = run();
  EXPECT_EQ(totals.handled, 3u);
  EXPECT_EQ(totals.rewritten, 2u);
  EXPECT_EQ(totals.adjusted, 2u);
  const std::string summary = "处理完成: 成功 2 个文件, 调整 2 张v:shape图片";
  const std::string backup_a = "log:   已创建备份: " + (dir / "a.docx.bak").string();
  const std::string backup_c = "log:   已创建备份: " + (dir / "c.docx.bak").string();
  EXPECT_EQ(events.events, (std::vector<std::string>{"log: 开始处理 3 个文件...",
                                                     "progress: 0.000000",
                                                     "status: 正在处理: a.docx (1/3)",
                                                     "log: 文件 a.docx 中检测到 4 张图片",
                                                     backup_a,
                                                     "log:   文件已更新",
                                                     "log: ✓ a.docx: 调整了 1 张v:shape图片",
                                                     "progress: 33.333333",
                                                     "status: 正在处理: b.docx (2/3)",
                                                     "log: ⚠ b.docx: 没有检测到图片，跳过",
                                                     "progress: 66.666667",
                                                     "status: 正在处理: c.docx (3/3)",
                                                     "log: 文件 c.docx 中检测到 4 张图片",
                                                     backup_c,
                                                     "log:   文件已更新",
                                                     "log: ✓ c.docx: 调整了 1 张v:shape图片",
                                                     "progress: 100.000000",
                                                     "status: " + summary,
                                                     "idle",
                                                     "log: 处理完成: 共 3 个文件, 成功 2 个, 调整图片 2 张",
                                                     "completed: " + summary}));
  EXPECT_FALSE(flags.processing);
  EXPECT_FALSE(fs::exists(dir / "b.docx.bak"));
}

TEST_F(BatchRun, ProgressBeforeDocumentKIsItsShareAndReaches100OnlyAtTheEnd) {
  for (int i = 0; i < 8; ++i) text_document("d" + std::to_string(i) + ".docx");
  run();
  ASSERT_EQ(events.progress_values.size(), 9u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(events.progress_values[k], k / 8.0 * 100.0);
  EXPECT_EQ(events.progress_values.back(), 100.0);
}

TEST_F(BatchRun, StopFinishesTheDocumentInProgress) {
  for (const char* name : {"1.docx", "2.docx", "3.docx", "4.docx", "5.docx"}) picture_document(name);
  events.on_log = [&](const std::string& line) {
    if (line == "文件 2.docx 中检测到 4 张图片") flags.stop_requested = true;
  };
  const BatchTotals totals = run();
  EXPECT_EQ(totals.handled, 2u);
  EXPECT_TRUE(logged("✓ 2.docx: 调整了 1 张v:shape图片"));
  const auto stopped = std::find(events.events.begin(), events.events.end(), "log: 处理已停止");
  ASSERT_NE(stopped, events.events.end());
  EXPECT_EQ(*(stopped + 1), "progress: 100.000000");
  EXPECT_EQ(*(stopped + 2), "status: 处理完成: 成功 2 个文件, 调整 2 张v:shape图片");
  EXPECT_EQ(events.events.back(), "log: 处理完成: 共 2 个文件, 成功 2 个, 调整图片 2 张");
  EXPECT_FALSE(fs::exists(dir / "3.docx.bak"));
  EXPECT_FALSE(flags.processing);
}

TEST_F(BatchRun, StopDuringTheLastDocumentEndsNormallyWithoutNotice) {
  picture_document("1.docx");
  picture_document("2.docx");
  events.on_log = [&](const std::string& line) {
    if (line == "文件 2.docx 中检测到 4 张图片") flags.stop_requested = true;
  };
  EXPECT_EQ(run().handled, 2u);
  EXPECT_FALSE(logged("处理已停止"));
  EXPECT_EQ(events.events.back(), "log: 处理完成: 共 2 个文件, 成功 2 个, 调整图片 2 张");
}

TEST_F(BatchRun, ModernPicturesAreRebuiltWithoutAdjustment) {
  const fs::path path = dir / "modern.docx";
  testing::write_docx(path, testing::document_xml("<w:drawing/>"), {"word/media/image1.png", "word/media/b.jpg"});
  documents.push_back(path);
  run();
  EXPECT_TRUE(logged("✓ modern.docx: 没有调整图片"));
  EXPECT_TRUE(fs::exists(dir / "modern.docx.bak"));
}

TEST_F(BatchRun, FilesThatAreNotPackagesAreSkippedLikeDocumentsWithoutPictures) {
  testing::write_file(dir / "~$a.docx", "lock file");
  documents.push_back(dir / "~$a.docx");
  const BatchTotals totals = run();
  EXPECT_TRUE(logged("⚠ ~$a.docx: 没有检测到图片，跳过"));
  EXPECT_EQ(totals.handled, 1u);
  EXPECT_EQ(totals.failed, 0u);
}

TEST_F(BatchRun, AFailureIsLoggedAndTheRunGoesOn) {
  testing::write_zip(dir / "broken.docx", {{"word/media/image1.png", "png"}});
  documents.push_back(dir / "broken.docx");
  picture_document("good.docx");
  const BatchTotals totals = run();
  EXPECT_TRUE(logged("✗ broken.docx: 处理错误 - " + (dir / "broken.docx").string() + " 中没有 word/document.xml"));
  EXPECT_TRUE(logged("✓ good.docx: 调整了 1 张v:shape图片"));
  EXPECT_EQ(totals.handled, 2u);
  EXPECT_EQ(totals.rewritten, 1u);
  EXPECT_EQ(totals.failed, 1u);
}

TEST_F(BatchRun, AbandonEndsAtOnceWithoutClosingSteps) {
  for (const char* name : {"1.docx", "2.docx", "3.docx"}) picture_document(name);
  const std::string second_before = testing::read_file(dir / "2.docx");
  events.on_log = [&](const std::string& line) {
    if (line == "文件 2.docx 中检测到 4 张图片") flags.abandon = true;
  };
  run();
  EXPECT_EQ(events.logs.back(), "文件 2.docx 中检测到 4 张图片");
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "idle"), 0);
  EXPECT_FALSE(flags.processing);
  EXPECT_EQ(testing::read_file(dir / "2.docx"), second_before);
  EXPECT_FALSE(fs::exists(dir / "2.docx.temp"));
}

}  // namespace
}  // namespace dorvanel
