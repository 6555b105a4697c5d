/*
 * Runs resize, restore and clean-backups on documents in a temporary folder, then checks the exit
 * status, the log, the error text and the files left behind. State passes between runs through the
 * folder: after two resizes a.docx.bak holds the version before the last run and a.docx.orig.bak
 * the first one, which restore and clean-backups then act on. Status 1 stands for a failed
 * document or a declined question, 2 for bad input and 130 for an interrupted run. One more test
 * sends the process a real signal to check how it becomes a stop request.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iterator>
#include <regex>
#include <stop_token>
#include <string>

#include "cli/interrupts.hpp"
#include "support/fixtures.hpp"

namespace dorvanel::testing {
namespace {

TEST(CliResize, ResizesEveryDocumentAndPrintsTheLog) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:10cm;height:5cm")), {"word/media/image1.png"});
  const CommandResult result = run_cli({"resize", "--dir", dir.path().string(), "--width", "4", "--no-debug"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The two counts measure different things: detection reports 4 for this document, while a single
  // v:shape is resized.
  EXPECT_EQ(without_stamps(result.out),
            "开始处理 1 个文件...\n文件 a.docx 中检测到 4 张图片\n  已创建备份: " + (dir / "a.docx.bak").string() +
                "\n  文件已更新\n✓ a.docx: 调整了 1 张v:shape图片\n"
                "处理完成: 共 1 个文件, 成功 1 个, 调整图片 1 张\n跳过 0 个, 失败 0 个\n");
  EXPECT_EQ(result.err, "");  // no progress line in a pipe
  // With only a width given, the height keeps the ratio: 10 to 4 cm is a factor of 0.4, so 5 cm
  // becomes 2.0 cm. Comparing the whole part also shows that nothing else in it changed.
  EXPECT_EQ(entry_content(dir / "a.docx", "word/document.xml"), document_xml(vml_picture("width:4.0cm;height:2.0cm")));
}

TEST(CliResize, NoForceLeavesUnchangedDocumentsAlone) {
  TempDir dir;
  // Already at the size that --width 4 leads to, so there is nothing to change. The absence of a
  // backup is the sign that the file was not rewritten.
  write_docx(dir / "a.docx", document_xml(vml_picture("width:4.0cm;height:2.0cm")), {"word/media/image1.png"});
  const CommandResult result = run_cli({"resize", "--dir", dir.path().string(), "--width", "4", "--no-force"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.docx.bak"));
}

TEST(CliResize, AFailedDocumentGivesStatusOne) {
  TempDir dir;
  // A valid zip with an image but no word/document.xml. It must count as a failure, not as a
  // document without pictures.
  write_zip(dir / "a.docx", {{"word/media/image1.png", "png"}});
  const CommandResult result = run_cli({"resize", "--dir", dir.path().string(), "--width", "4"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("✗ a.docx: 处理错误 - "), std::string::npos);
}

// A lock file is no document and is skipped; a package that cannot be read
// is a failure, in the log and in the exit status.
TEST(CliResize, UnreadablePackagesFailLockFilesAreSkipped) {
  TempDir dir;
  write_file(dir / "~$a.docx", "lock file");
  const CommandResult skipped = run_cli({"resize", "--dir", dir.path().string(), "--width", "4"});
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_NE(skipped.out.find("]   打开文件时出错: 无法打开 " + (dir / "~$a.docx").string() + ": Not a zip archive\n"),
            std::string::npos);
  EXPECT_NE(skipped.out.find("] ⚠ ~$a.docx: 没有检测到图片，跳过\n"), std::string::npos);

  write_damaged_docx(dir / "b.docx");
  // The lock file is still in the folder and is processed again. It gave status 0 on its own
  // above, so the 1 comes from b.docx.
  const CommandResult failed = run_cli({"resize", "--dir", dir.path().string(), "--width", "4", "--no-debug"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(
      failed.out.find("] ✗ b.docx: 处理错误 - 无法读取 " + (dir / "b.docx").string() + " 中的 word/document.xml: "),
      std::string::npos)
      << failed.out;
  // The type filter leaves the lock file out, so detect's status depends on the damaged package
  // alone.
  const CommandResult detected = run_cli({"detect", "--dir", dir.path().string(), "--no-debug", "--types", "b.docx"});
  EXPECT_EQ(detected.exit_code, 1);
  EXPECT_NE(detected.out.find("] ✗ b.docx: 处理错误 - 无法读取 "), std::string::npos);
}

TEST(CliResize, ValidatesLikeTheWindow) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:1pt;height:1pt")));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The limits in the messages are rounded inwards, so a value typed from them is still in range:
  // 0.05 pt is 0.00069444 in and shows as 0.0006945, and 22 in is 55.88 cm and shows as 55.87. In
  // the furlong case both the width and the unit are wrong, and the unit is reported, since a
  // range cannot be told in an unknown unit.
  for (const Case& c :
       {Case{{"--width", "abc"}, "请输入有效的数字\n"}, Case{{"--width", "-5"}, "宽度必须大于0\n"},
        Case{{"--width", "1", "--height", "0"}, "高度必须大于0\n"}, Case{{"--width", " "}, "请输入图片宽度\n"},
        Case{{"--width", "1", "--types", "*.none"}, "在指定目录下未找到匹配的文件\n"},
        // An empty value after "=" is empty, not the next argument.
        Case{{"--width=", "--height", "2"}, "请输入图片宽度\n"},
        // Sizes no picture can have, told in the unit asked for.
        Case{{"--width", "1e300"}, "图片尺寸超出范围，宽度和高度须在 0.001764 到 55.87 cm 之间\n"},
        Case{{"--width", "0.0000001", "--unit", "pt"}, "图片尺寸超出范围，宽度和高度须在 0.05 到 1584 pt 之间\n"},
        Case{{"--width", "1", "--height", "23", "--unit", "in"},
             "图片尺寸超出范围，宽度和高度须在 0.0006945 到 22 in 之间\n"},
        Case{{"--width", "1e300", "--unit", "furlong"},
             "未知的单位: furlong（可用: cm, 厘米, 英寸, 毫米, 磅, in, mm, pt）\n"}}) {
    std::vector<std::string> args = {"resize", "--dir", dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult result = run_cli(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  // Checked once after the loop: a backup left by any of the rejected runs would still be here.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.docx.bak"));
}

TEST(CliResize, AnInterruptedRunEndsWith130AndLeavesTheDocumentsAsTheyWere) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:10cm;height:5cm")), {"word/media/image1.png"});
  const std::string before = read_file(dir / "a.docx");
  std::stop_source interrupt;
  // Stopping before the run starts makes the outcome independent of timing: the opening line is
  // logged, but no document is touched.
  interrupt.request_stop();
  const CommandResult result =
      run_cli({"resize", "--dir", dir.path().string(), "--width", "4"}, "", {}, interrupt.get_token());
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.err, "已中断\n");
  EXPECT_EQ(without_stamps(result.out), "开始处理 1 个文件...\n");
  EXPECT_EQ(read_file(dir / "a.docx"), before);
  // The document is the sole entry, so neither a backup nor a temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

#ifndef _WIN32
TEST(InterruptAsStop, TurnsASignalIntoAStopRequestWhileItLasts) {
  sigset_t before;
  // With a null set the call changes nothing and just reads the current mask, whatever the first
  // argument says.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  {
    const cli::InterruptAsStop interrupt;
    std::promise<void> stopped;
    // Declared after the promise it uses, so it is destroyed first. Its destructor waits for a
    // callback still running on another thread, which keeps the promise alive until set_value has
    // returned.
    const std::stop_callback announce(interrupt.token(), [&] { stopped.set_value(); });
    // Sent to the whole process, as a terminal or service manager would do. If the signal were not
    // intercepted, its default action would end the test program here.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // The stop may arrive from another thread, so the test waits for it; the time limit turns a
    // lost signal into a failure instead of a hang.
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  // Afterwards the signals act as they did before.
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (const int signal : {SIGINT, SIGTERM}) EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal));
}
#endif

}  // namespace
}  // namespace dorvanel::testing

namespace dorvanel::testing {
namespace {

TEST(CliResize, AllPicturesResizesDrawingPicturesAndHeaders) {
  TempDir dir;
  const std::string main_part = document_xml(drawing_picture(1000000, 500000));
  const std::string header = header_xml(vml_picture("width:100pt;height:50pt"));
  write_docx_with_parts(dir / "a.docx", main_part, {{"header1.xml", "header", header}});

  // Without the option only the main part's styles are looked at; the run
  // says which pictures it left.
  const CommandResult plain = run_cli({"resize", "--dir", dir.path().string(), "--width", "10"});
  EXPECT_EQ(plain.exit_code, 0);
  // The note names the DrawingML picture but not the one in the header. A run that adjusts nothing
  // still succeeds and leaves the main part identical.
  EXPECT_NE(plain.out.find("]   注意: 另有 1 张DrawingML图片未调整\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("] ✓ a.docx: 没有调整图片\n"), std::string::npos);
  EXPECT_EQ(entry_content(dir / "a.docx", "word/document.xml"), main_part);

  const CommandResult detected = run_cli({"detect", "--dir", dir.path().string(), "--all-pictures"});
  EXPECT_NE(detected.out.find("]   在正文、页眉页脚和注释中找到 1 张DrawingML图片和 1 张VML图片\n"), std::string::npos)
      << detected.out;
  const CommandResult reported = run_cli({"report", (dir / "a.docx").string(), "--all-pictures"});
  EXPECT_NE(reported.out.find("]   DrawingML图片 1: word/document.xml, 2.78 × 1.39 厘米\n"), std::string::npos)
      << reported.out;

  // By default a header keeps its pictures' sizes; asked for, they change too.
  const CommandResult every =
      run_cli({"resize", "--dir", dir.path().string(), "--width", "10", "--all-pictures", "--headers-footers"});
  EXPECT_EQ(every.exit_code, 0);
  EXPECT_NE(every.out.find("]   修改了 1 张DrawingML图片的尺寸\n"), std::string::npos) << every.out;
  EXPECT_NE(every.out.find("] ✓ a.docx: 调整了 1 张v:shape图片和 1 张DrawingML图片\n"), std::string::npos);
  EXPECT_NE(every.out.find("] 处理完成: 共 1 个文件, 成功 1 个, 调整图片 2 张\n"), std::string::npos);
  // 10 cm is 3600000 EMU, and half of that keeps the 2:1 ratio.
  EXPECT_EQ(entry_content(dir / "a.docx", "word/document.xml"), document_xml(drawing_picture(3600000, 1800000)));
  // The style stays in its own unit: 10 cm is 283.46pt, written as 283.5pt, and the height of
  // 141.73pt becomes 141.7pt.
  EXPECT_EQ(entry_content(dir / "a.docx", "word/header1.xml"), header_xml(vml_picture("width:283.5pt;height:141.7pt")));
}

}  // namespace
}  // namespace dorvanel::testing

namespace dorvanel::testing {
namespace {

TEST(CliRestore, PutsBackTheBackupOrTheFirstOriginal) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:10cm;height:5cm")), {"word/media/image1.png"});
  // Without a picture this document is never resized and so gets no backup; restore must report it
  // as skipped, not failed.
  write_docx(dir / "b.docx", document_xml("<w:t/>"));
  const std::string original = read_file(dir / "a.docx");
  ASSERT_EQ(run_cli({"resize", "--dir", dir.path().string(), "--width", "4"}).exit_code, 0);
  const std::string after_first = read_file(dir / "a.docx");
  // The second run moves the backup on: a.docx.bak now holds the 4 cm version, while the original
  // remains in a.docx.orig.bak. The two restores below tell them apart.
  ASSERT_EQ(run_cli({"resize", "--dir", dir.path().string(), "--width", "3"}).exit_code, 0);

  const CommandResult latest = run_cli({"restore", "--dir", dir.path().string()});
  EXPECT_EQ(latest.exit_code, 0);
  // In the order the folder lists them.
  for (const char* line : {"开始恢复 2 个文件...\n", "✓ a.docx: 已从 a.docx.bak 恢复\n", "⚠ b.docx: 没有备份，跳过\n",
                           "恢复完成: 共 2 个文件, 恢复 1 个, 失败 0 个\n"}) {
    EXPECT_NE(without_stamps(latest.out).find(line), std::string::npos) << line;
  }
  EXPECT_EQ(read_file(dir / "a.docx"), after_first);

  // This works after the plain restore as well, because that one leaves the first original in
  // place.
  const CommandResult first = run_cli({"restore", "--dir", dir.path().string(), "--original"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_NE(first.out.find("] ✓ a.docx: 已从 a.docx.orig.bak 恢复\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "a.docx"), original);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.docx.temp"));

  EXPECT_EQ(run_cli({"restore", "--dir", ""}).exit_code, 2);
}

// Backups go only after a yes to a question naming the folder and the
// counts; the first originals only when asked for; a file the program
// cannot have made stays, and says why.
TEST(CliResize, CleanBackupsRemovesTheProgramsBackupsAfterAYes) {
  TempDir dir;
  write_docx(dir / "a.docx", document_xml(vml_picture("width:10cm;height:5cm")), {"word/media/image1.png"});
  write_docx(dir / "b.docx", document_xml(vml_picture("width:10cm;height:5cm")), {"word/media/image1.png"});
  // Two runs are needed to have both kinds of backup with different content: the previous version
  // and the first original.
  for (const char* width : {"4", "3"}) {
    ASSERT_EQ(run_cli({"resize", "--dir", dir.path().string(), "--width", width}).exit_code, 0);
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "a.docx.orig.bak"));
  write_file(dir / "lonely.docx.bak", "no document beside it");

  const CommandResult declined = run_cli({"clean-backups", "--dir", dir.path().string()}, "n\n");
  EXPECT_EQ(declined.exit_code, 1);
  // The question goes to standard error. It counts 2 documents, so the lonely backup is not
  // included, and it lists just the .bak files because --original was not given.
  EXPECT_NE(
      declined.err.find("将删除文件夹 " + dir.path().string() + " 中 2 个文档的备份:\n  2 个上次调整前的版本 (.bak)\n"),
      std::string::npos)
      << declined.err;
  EXPECT_NE(declined.err.find("已取消，未删除任何文件"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "a.docx.bak"));

  const CommandResult latest = run_cli({"clean-backups", "--dir", dir.path().string()}, "y\n");
  EXPECT_EQ(latest.exit_code, 0) << latest.err;
  EXPECT_NE(without_stamps(latest.out).find("✓ a.docx: 已删除 a.docx.bak\n"), std::string::npos) << latest.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.docx.bak"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.docx.orig.bak"));
  EXPECT_TRUE(std::filesystem::exists(dir / "lonely.docx.bak"));

#ifndef _WIN32
  std::filesystem::permissions(dir / "b.docx.orig.bak", std::filesystem::perms::all);  // writable by anyone now
#endif
  // No answer is supplied, since --yes takes the place of the question. The .bak files went in the
  // previous run, so the first originals are what is left to delete.
  const CommandResult all = run_cli({"clean-backups", "--dir", dir.path().string(), "--original", "--yes"});
  EXPECT_FALSE(std::filesystem::exists(dir / "a.docx.orig.bak"));
#ifndef _WIN32
  // One refused file makes the status 1 but does not stop the rest: a.docx.orig.bak is gone all
  // the same.
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_NE(all.out.find("备份文件不可信: " + (dir / "b.docx.orig.bak").string()), std::string::npos) << all.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "b.docx.orig.bak"));
#endif
  // No document named lonely.docx exists, so even --original with --yes leaves this file and its
  // content alone.
  EXPECT_EQ(read_file(dir / "lonely.docx.bak"), "no document beside it");
}

}  // namespace
}  // namespace dorvanel::testing
