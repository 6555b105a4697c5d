/*
 * Pins the sentences shown to the user word for word, together with the table of unit names and
 * the stamping and trimming of log entries. The main test builds sample detections, jobs, totals,
 * reports and errors, then a table pairing the result of a text function with the literal
 * expected, and compares the pairs in a loop at the end. Some samples serve several rows, so
 * changing one field can alter more than one expected text. The system's own reasons are asked of
 * the error code at run time, because they differ by platform; libzip's are spelled out.
 */
#include "texts/catalogue.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "texts/log_entry.hpp"
#include "texts/unit_names.hpp"

namespace dorvanel::texts {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The name holds Chinese characters and a space. utf8_to_path decodes it as UTF-8, whereas a path
// made from the plain literal would be read on Windows in the narrow code page. Error sentences
// show the whole path, while a document's result line in the log begins with the file name alone.
const fs::path kDocument = utf8_to_path("/docs/报告 1.docx");
// The system's own "permission denied", and its own words for it.
#ifdef _WIN32
const std::error_code kDenied(5, std::system_category());  // ERROR_ACCESS_DENIED
#else
// std::system_category takes the platform's native numbers: errno values on POSIX, Win32 codes on
// Windows. That is why the two branches give different numbers for the same refusal.
const std::error_code kDenied(EACCES, std::system_category());
#endif
// Must stay below kDenied: namespace-scope objects of one source file are initialised in the order
// of their definitions, and this one calls message() on it.
const std::string kDeniedText = kDenied.message();

// Builds an error about kDocument. The code defaults to kDenied, so a row that passes only a kind
// expects kDeniedText in its sentence, unless that kind's sentence gives no system reason. Rows
// for such kinds mostly pass {} as the code; the entry_missing samples below keep kDenied, and
// their expected texts show that it is left out.
Error error(ErrorKind kind, std::string entry = {}, std::error_code code = kDenied) {
  return Error{.kind = kind, .path = kDocument, .entry = std::move(entry), .code = code};
}

// Puts a bar after every line, the last one included, so that one comparison checks both the texts
// and how the lines are split. No lines at all give "", which stays distinct from a single empty
// line, "|". Line breaks inside a line are kept as they are.
std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "|";
  return text;
}

// Search settings and sizing rules keep their defaults, and the every-picture mode is off until a
// sample turns it on. The target's unit is centimetre whatever the row shows: confirmation() is
// handed the unit's name separately, so the row with 25 and "英寸" reads "25.0 英寸".
ResizeJob job(double width, std::optional<double> height, bool keep_aspect, bool force) {
  return ResizeJob{{}, ResizeTarget{width, height, Unit::centimetre}, ResizeOptions{keep_aspect, force}};
}

// Every sentence the program builds, as the user reads it.
TEST(Catalogue, PinsTheTexts) {
  // The members are filled by position: 1 media file, 4 shapes and 1 imagedata element. The total
  // expected for it is 4, the number of shapes, and not the sum of the three.
  const PictureDetection vml{{}, 1, {}, 4, 1, {}};
  // Two media files, but a main part that could not be read. The detailed log shows the error in
  // place of the element counts, and the total expected is 2, from the media files.
  const PictureDetection no_body{{}, 2, error(ErrorKind::entry_missing, "word/document.xml"), 0, 0, {}};
  // Carries an open error of the kind not_a_package. A batch's detailed log shows its sentence,
  // but detection_lines reports the document merely as one without pictures, unlike the next
  // sample.
  const PictureDetection not_package{Error{.kind = ErrorKind::not_a_package,
                                           .path = "/docs/~$a.docx",
                                           .code = std::error_code(ZIP_ER_NOZIP, libzip_category())},
                                     0,
                                     {},
                                     0,
                                     0,
                                     {}};
  // Also fails on opening, but with open_file: detection_lines must then report a processing error
  // with the reason, not a document without pictures.
  const PictureDetection denied{error(ErrorKind::open_file), 0, {}, 0, 0, {}};
  // Has no height, so the confirmation has no height line, while the modes and rules below it are
  // still listed.
  ResizeJob every_picture_job = job(10, std::nullopt, false, true);
  every_picture_job.options.all_pictures = true;
  // Only these two numbers reach the preview line, "2 个文件中的 5 张图片". The 3 files in the first
  // sentence of that confirmation come from its own argument.
  const BatchTotals previewed{.rewritten = 2, .adjusted = 5};
  // Copied after all_pictures was set, so it is in the every-picture mode too. The changes below
  // do not reach every_picture_job, which has its own row.
  ResizeJob scaled_job = every_picture_job;
  scaled_job.search.include_subdirs = false;
  scaled_job.target.unit = Unit::inch;
  // With SizeMode::scale the text gives "按比例 50%" in place of the width, although the target still
  // holds 10. The 0 is the smallest size to handle: it turns the line about ignored small pictures
  // into "不忽略小图片".
  scaled_job.target.rules = SizingRules{SizeMode::scale, 50, true, 0, true};
  ShapeReport report;
  // Larger than the two details that follow, which shows that the first line takes this number and
  // does not count the details.
  report.shape_count = 7;
  // The first shape has every optional value, the second has none, and a missing value must leave
  // out its line instead of printing an empty one. The last flag decides whether the content
  // preview ends in "...": the first shape's does, the second's does not.
  report.details = {{"width:1pt", "1pt", std::nullopt, true, "media/a.png", "<v:shape/>", true},
                    {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "<v:shape></v:shape>", false}};
  report.fragments = {{1, "<?xml?>"}, {2, "<w:body/>"}};
  // When EveryPart is set, its counts replace the shape counts: 5 DrawingML and 1 VML pictures
  // make the total of 6, and the 3 media files do not enter it.
  const PictureDetection every{{}, 3, {}, 0, 0, PictureDetection::EveryPart{5, 1}};
  ShapeReport pictures_report;
  // Sizes are in EMU, 360000 to the centimetre, and are shown with two decimals: 3600000 gives
  // 10.00, and 1270000 gives 3.5277…, shown as 3.53. Each kind is numbered on its own, so the
  // third picture is DrawingML 2. Its last flag adds the note on rotation, with width and height
  // still printed in the order stored.
  pictures_report.pictures = {{"word/document.xml", PictureKind::drawingml, 3600000, 1800000, false},
                              {"word/header1.xml", PictureKind::vml, 1270000, 635000, false},
                              {"word/header1.xml", PictureKind::drawingml, 360000, 914400, true}};
  ShapeReport failed_report;
  // A failure replaces the whole report: the expected text is its sentence alone, without the
  // count of 0 shapes that pictures_report does print.
  failed_report.failure = error(ErrorKind::entry_missing, "word/document.xml");
  // The limit is in bytes and the sentence in MiB: 512 << 20 is 536870912 bytes, shown as 512 MiB.
  // The braces make the shifted value 64 bits wide.
  const Error too_large{.kind = ErrorKind::entry_too_large,
                        .path = kDocument,
                        .entry = "word/document.xml",
                        .limit = std::uint64_t{512} << 20};
  // Has no path: the sentence is built from the detail alone, which is quoted as it stands, even
  // where the style text breaks off.
  const Error bad_length{.kind = ErrorKind::length_out_of_range, .detail = "style=\"width:1pt;height:9999"};
  // For an unexpected error the detail is the whole sentence, and the path set here does not
  // appear.
  const Error foreign{.kind = ErrorKind::unexpected, .path = kDocument, .detail = "std::bad_alloc"};

  // The counts agree with each other: 2 rewritten, 1 failed and 1 skipped make the 4 handled. The
  // log lists each failure by file name and reason; the closing notice, built from the same
  // totals, gives only the numbers. Both mention the 3 DrawingML pictures left.
  const BatchTotals with_failure{.handled = 4,
                                 .rewritten = 2,
                                 .adjusted = 2,
                                 .failed = 1,
                                 .documents = 4,
                                 .skipped = 1,
                                 .drawingml_left = 3,
                                 .failures = {{kDocument, error(ErrorKind::replace_file)}}};
  // Handled is below documents, which is what makes a run count as stopped. The expected texts say
  // 2/5 and leave out the sentence of a completed run.
  const BatchTotals stopped{.handled = 2, .rewritten = 2, .adjusted = 2, .documents = 5};

  struct Case {
    // Computed while the table is being built, so every text function has run before the first
    // comparison, and an exception from one of them ends the test without comparing a single row.
    std::string shown;
    std::string expected;
  };
  // The range's bounds are rounded inwards. With convert_to_pt's factor 55.88 cm would be 1584.002
  // points, above the 1584 shown for points, so the text says 55.87; at the low end 0.05 / 72 is
  // 0.00069444… and becomes 0.0006945 inches. Totals without member names are filled by position:
  // {3, 2, 7, 0, 4} has 7 pictures adjusted, 4 of them DrawingML, which leaves 3 v:shape pictures.
  // The flag given to batch_log_lines asks for details: without it StylesRewritten yields no line,
  // while a backup or a replaced file is still logged.
  const std::vector<Case> cases = {
      {size_problem(SizeProblem::width_missing, "cm"), "请输入图片宽度"},
      {size_problem(SizeProblem::not_a_number, "cm"), "请输入有效的数字"},
      {size_problem(SizeProblem::width_not_positive, "cm"), "宽度必须大于0"},
      {size_problem(SizeProblem::height_not_positive, "cm"), "高度必须大于0"},
      // The range in the user's unit, every bound shown one that is accepted.
      {size_problem(SizeProblem::out_of_range, "cm"), "图片尺寸超出范围，宽度和高度须在 0.001764 到 55.87 cm 之间"},
      {size_problem(SizeProblem::out_of_range, "厘米"), "图片尺寸超出范围，宽度和高度须在 0.001764 到 55.87 厘米 之间"},
      {size_problem(SizeProblem::out_of_range, "英寸"), "图片尺寸超出范围，宽度和高度须在 0.0006945 到 22 英寸 之间"},
      {size_problem(SizeProblem::out_of_range, "mm"), "图片尺寸超出范围，宽度和高度须在 0.01764 到 558.7 mm 之间"},
      {size_problem(SizeProblem::out_of_range, "磅"), "图片尺寸超出范围，宽度和高度须在 0.05 到 1584 磅 之间"},
      {confirmation(2, job(10, std::nullopt, false, true), "cm", "/docs"),
       "将在 2 个文件中调整v:shape图片大小。\n文件夹: /docs\n包含子目录: 是\n模式: 正文中的 v:shape 样式\n"
       "宽度: 10.0 cm\n保持宽高比: 否\n强制调整: 是\n\n是否继续?"},
      {confirmation(1, job(25, 1e-5, true, false), "英寸", "/docs"),
       "将在 1 个文件中调整v:shape图片大小。\n文件夹: /docs\n包含子目录: 是\n模式: 正文中的 v:shape 样式\n"
       "宽度: 25.0 英寸\n高度: 1e-05 英寸\n保持宽高比: 是\n强制调整: 否\n\n是否继续?"},
      // Every picture, after a preview: the mode, its rules and what the
      // preview found.
      {confirmation(3, every_picture_job, "cm", "/docs", &previewed),
       "将在 3 个文件中调整所有图片的大小。\n文件夹: /docs\n包含子目录: 是\n模式: 所有图片（含DrawingML与页眉页脚）\n"
       "预览结果: 将调整 2 个文件中的 5 张图片\n宽度: 10.0 cm\n只缩小: 否\n忽略小于 1 cm 的图片\n含页眉页脚: 否\n"
       "保持宽高比: 否\n强制调整: 是\n\n是否继续?"},
      {confirmation(3, scaled_job, "英寸", "/docs"),
       "将在 3 个文件中调整所有图片的大小。\n文件夹: /docs\n包含子目录: 否\n模式: 所有图片（含DrawingML与页眉页脚）\n"
       "尺寸方式: 按比例 50%\n只缩小: 是\n不忽略小图片\n含页眉页脚: 是\n保持宽高比: 否\n强制调整: 是\n\n是否继续?"},
      {choose_file_prompt({"/d/a.docx", "/d/sub/b.docx"}), "请选择要测试的文件（1-2）:\n\n1. a.docx\n2. b.docx"},
      {directory_changed("/tmp/其他"), "工作目录已更改为: /tmp/其他"},

      {describe(error(ErrorKind::open_file)), "无法打开 /docs/报告 1.docx: " + kDeniedText},
      {describe(not_package.open_error.value()), "无法打开 /docs/~$a.docx: Not a zip archive"},
      {describe(error(ErrorKind::package_damaged, {}, std::error_code(ZIP_ER_NOZIP, libzip_category()))),
       "/docs/报告 1.docx 已损坏，无法读取: Not a zip archive"},
      {describe(error(ErrorKind::read_file)), "无法读取 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::write_file)), "无法写入 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::create_file)), "无法创建 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::copy_file)), "无法复制到 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::set_permissions)), "无法设置权限 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::set_times)), "无法设置时间 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::rename_file)), "无法重命名为 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::replace_file)), "无法替换 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::lock_file)), "无法锁定 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::open_directory)), "无法打开目录 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::flush_directory)), "无法写入目录 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::file_size_changed, {}, {})), "复制 /docs/报告 1.docx 时文件大小发生了变化"},
      {describe(error(ErrorKind::document_busy, {}, {})), "/docs/报告 1.docx 正在被另一个调整进程处理"},
      {describe(error(ErrorKind::document_in_use, {}, {})),
       "/docs/报告 1.docx 正在被其他程序使用（例如已在 Word 中打开），请关闭后重试；文档未作修改"},
      {describe(error(ErrorKind::document_changed, {}, {})),
       "/docs/报告 1.docx 在处理期间被其他程序修改，未替换；修改后的内容保持不变"},
      {describe(error(ErrorKind::read_entry, "word/document.xml", std::error_code(ZIP_ER_CRC, libzip_category()))),
       "无法读取 /docs/报告 1.docx 中的 word/document.xml: CRC error"},
      {describe(too_large), "/docs/报告 1.docx 中的 word/document.xml 超过 512 MiB，不予处理"},
      {describe(error(ErrorKind::entry_missing, "word/document.xml", {})),
       "/docs/报告 1.docx 中没有 word/document.xml"},
      {describe(error(ErrorKind::copy_entry, "word/media/a.png")),
       "无法复制 word/media/a.png 到 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::add_entry, "word/document.xml")),
       "无法写入 word/document.xml 到 /docs/报告 1.docx: " + kDeniedText},
      {describe(error(ErrorKind::entry_not_utf8, "word/document.xml", {})),
       "/docs/报告 1.docx 中的 word/document.xml 不是有效的 UTF-8 文本，文档未作修改"},
      {describe(bad_length), "样式中的长度超出可处理的范围: style=\"width:1pt;height:9999"},
      {describe(foreign), "std::bad_alloc"},

      {joined(batch_log_lines(RunStarted{3}, true)), "开始处理 3 个文件...|"},
      {joined(batch_log_lines(DocumentStarted{0, 3, kDocument}, true)), ""},
      {joined(batch_log_lines(PicturesDetected{kDocument, vml}, true)),
       "  在word/media/中找到 1 个图片文件|  找到 4 个v:shape元素|  找到 1 个v:imagedata元素|"
       "文件 报告 1.docx 中检测到 4 张图片|"},
      {joined(batch_log_lines(PicturesDetected{kDocument, vml}, false)), "文件 报告 1.docx 中检测到 4 张图片|"},
      {joined(batch_log_lines(PicturesDetected{kDocument, no_body}, true)),
       "  在word/media/中找到 2 个图片文件|  解析XML时出错: /docs/报告 1.docx 中没有 word/document.xml|"
       "文件 报告 1.docx 中检测到 2 张图片|"},
      {joined(batch_log_lines(PicturesDetected{"/docs/~$a.docx", not_package}, true)),
       "  打开文件时出错: 无法打开 /docs/~$a.docx: Not a zip archive|"},
      {joined(batch_log_lines(StylesRewritten{2}, true)), "  修改了 2 个v:shape元素的尺寸|"},
      {joined(batch_log_lines(StylesRewritten{2}, false)), ""},
      {joined(batch_log_lines(StylesRewritten{0, 0, 3}, true)),
       "  修改了 0 个v:shape元素的尺寸|  注意: 另有 3 张DrawingML图片未调整|"},
      {joined(batch_log_lines(StylesRewritten{1, 4, 0}, true)),
       "  修改了 1 个v:shape元素的尺寸|  修改了 4 张DrawingML图片的尺寸|"},
      {joined(batch_log_lines(StylesRewritten{1, 4, 3}, false)), ""},
      {joined(batch_log_lines(BackupMade{utf8_to_path("/docs/报告 1.docx.bak")}, false)),
       "  已创建备份: /docs/报告 1.docx.bak|"},
      {joined(batch_log_lines(DocumentReplaced{}, false)), "  文件已更新|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Skipped{SkipReason::no_pictures}}, true)),
       "⚠ 报告 1.docx: 没有检测到图片，跳过|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Skipped{SkipReason::not_a_package}}, true)),
       "⚠ 报告 1.docx: 没有检测到图片，跳过|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Rewritten{{3, true}}}, true)),
       "✓ 报告 1.docx: 调整了 3 张v:shape图片|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Rewritten{{0, false}}}, true)),
       "✓ 报告 1.docx: 没有调整图片|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Rewritten{{0, true, 2}}}, true)),
       "✓ 报告 1.docx: 调整了 2 张DrawingML图片|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Rewritten{{3, true, 2}}}, true)),
       "✓ 报告 1.docx: 调整了 3 张v:shape图片和 2 张DrawingML图片|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Failed{error(ErrorKind::replace_file)}}, true)),
       "✗ 报告 1.docx: 处理错误 - 无法替换 /docs/报告 1.docx: " + kDeniedText + "|"},
      {joined(batch_log_lines(RunStopped{}, true)), "处理已停止|"},
      {joined(batch_log_lines(RunFinished{{3, 2, 5, 1}, false}, true)),
       "处理完成: 共 3 个文件, 成功 2 个, 调整图片 5 张|跳过 0 个, 失败 1 个|"},
      // The end says what was skipped, what failed and why, what the VML
      // rewrite left, and how far a stopped run got; never that it was done.
      {joined(batch_log_lines(RunFinished{with_failure, false}, true)),
       "处理完成: 共 4 个文件, 成功 2 个, 调整图片 2 张|跳过 1 个, 失败 1 个|"
       "另有 3 张DrawingML图片未调整，勾选「所有图片」可调整这些图片|失败的文件:|"
       "  报告 1.docx: 无法替换 /docs/报告 1.docx: " +
           kDeniedText + "|"},
      {joined(batch_log_lines(RunFinished{stopped, true}, true)), "跳过 0 个, 失败 0 个|已停止: 已处理 2/5 个文件|"},
      {finished_status(RunFinished{stopped, true}), "已停止: 已处理 2/5 个文件"},
      {closing_notice(RunFinished{with_failure, false}),
       "处理完成: 成功 2 个文件, 调整 2 张v:shape图片\n跳过 1 个, 失败 1 个\n"
       "另有 3 张DrawingML图片未调整，勾选「所有图片」可调整这些图片"},
      {joined(batch_log_lines(RunFinished{stopped, true, RunKind::restore}, true)), "已停止: 已处理 2/5 个文件|"},
      {processing_status(DocumentStarted{1, 3, kDocument}), "正在处理: 报告 1.docx (2/3)"},
      {finished_status(RunFinished{BatchTotals{3, 2, 5, 1}}), "处理完成: 成功 2 个文件, 调整 5 张v:shape图片"},
      {finished_status(RunFinished{BatchTotals{3, 2, 0, 0}, false, RunKind::restore}), "恢复完成: 恢复 2 个文件"},
      {finished_status(RunFinished{BatchTotals{3, 2, 0, 1}, false, RunKind::restore}),
       "恢复完成: 恢复 2 个文件, 失败 1 个"},
      {finished_status(RunFinished{BatchTotals{3, 2, 7, 0, 4}}),
       "处理完成: 成功 2 个文件, 调整 3 张v:shape图片和 4 张DrawingML图片"},
      {joined(batch_log_lines(RunStarted{4, RunKind::restore}, true)), "开始恢复 4 个文件...|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Restored{utf8_to_path("/docs/报告 1.docx.orig.bak")}}, true)),
       "✓ 报告 1.docx: 已从 报告 1.docx.orig.bak 恢复|"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Skipped{SkipReason::no_backup}}, true)),
       "⚠ 报告 1.docx: 没有备份，跳过|"},
      {joined(batch_log_lines(RunStarted{4, RunKind::remove_backups}, true)), "开始删除备份: 4 个文件...|"},
      {joined(batch_log_lines(RunStarted{4, RunKind::plan}, true)), "开始预览 4 个文件...|"},
      {joined(batch_log_lines(DocumentReplanned{kDocument}, true)), "  报告 1.docx 在预览后已被修改，已重新规划|"},
      {joined(batch_log_lines(
           RunFinished{
               {.handled = 4, .rewritten = 2, .adjusted = 5, .documents = 4, .skipped = 2}, false, RunKind::plan},
           true)),
       "预览完成: 共 4 个文件, 将调整 2 个文件中的 5 张图片|跳过 2 个, 失败 0 个|"},
      {finished_status(
           RunFinished{{.handled = 4, .rewritten = 2, .adjusted = 5, .documents = 4}, false, RunKind::plan}),
       "预览完成: 将调整 2 个文件中的 5 张图片"},
      {joined(batch_log_lines(
           DocumentFinished{kDocument, BackupsRemoved{{"/docs/a.docx.bak", "/docs/a.docx.orig.bak"}}}, true)),
       "✓ 报告 1.docx: 已删除 a.docx.bak、a.docx.orig.bak|"},
      {joined(batch_log_lines(RunFinished{{3, 2, 0, 1}, false, RunKind::remove_backups}, true)),
       "删除完成: 共 3 个文件, 删除了 2 个文件的备份, 失败 1 个|"},
      {finished_status(RunFinished{{3, 2, 0, 0}, false, RunKind::remove_backups}), "删除完成: 删除了 2 个文件的备份"},
      {remove_backups_question("/docs", BackupCounts{3, 2, 1}, true),
       "将删除文件夹 /docs 中 3 个文档的备份:\n  2 个上次调整前的版本 (.bak)\n  1 个最初的原件 (.orig.bak)\n"
       "只删除本程序创建的备份。删除后无法恢复。\n\n是否继续?"},
      {describe(error(ErrorKind::remove_file)), "无法删除 /docs/报告 1.docx: " + kDeniedText},
      {joined(batch_log_lines(RunFinished{{4, 2, 0, 1}, false, RunKind::restore}, true)),
       "恢复完成: 共 4 个文件, 恢复 2 个, 失败 1 个|"},
      {restore_question(2, 5),
       "在 5 个文件中，有 2 "
       "个文件有备份。\n恢复会用备份替换这些文件的当前内容（备份本身保留）。\n\n请选择要恢复的版本:"},
      {describe(error(ErrorKind::document_is_link, {}, {})), "/docs/报告 1.docx 是符号链接，未作处理"},
      {describe(error(ErrorKind::not_a_regular_file, {}, {})), "/docs/报告 1.docx 不是普通文件，未作处理"},
      {describe(error(ErrorKind::folder_is_link, {}, {})), "/docs/报告 1.docx 不是目录或已被替换为链接，未作处理"},
      {describe(error(ErrorKind::temporary_replaced, {}, {})), "/docs/报告 1.docx 在写入后被替换，文档未作修改"},
      {describe(error(ErrorKind::set_attributes)),
       "无法保留扩展属性（ACL） /docs/报告 1.docx: " + kDeniedText + "，文档未作修改"},
      {describe(error(ErrorKind::package_inconsistent, {}, {})),
       "/docs/报告 1.docx 的目录记录与文件大小矛盾（条目重叠），不予处理"},
      {describe(Error{.kind = ErrorKind::backup_foreign_owner, .path = utf8_to_path("/docs/报告 1.docx.bak")}),
       "备份文件不可信: /docs/报告 1.docx.bak（属于其他用户），文档未作修改"},
      {describe(Error{.kind = ErrorKind::backup_several_names, .path = "/docs/a.docx.orig.bak"}),
       "备份文件不可信: /docs/a.docx.orig.bak（还有其他文件名（硬链接）），文档未作修改"},
      {describe(Error{.kind = ErrorKind::backup_not_regular, .path = "/docs/a.docx.bak"}),
       "备份文件不可信: /docs/a.docx.bak（是链接或特殊文件），文档未作修改"},
      {describe(Error{.kind = ErrorKind::backup_open_to_others, .path = "/docs/a.docx.bak"}),
       "备份文件不可信: /docs/a.docx.bak（可被文档不允许的用户修改），文档未作修改"},
      {joined(batch_log_lines(DocumentFinished{kDocument, Skipped{SkipReason::not_a_file}}, true)),
       "⚠ 报告 1.docx: 不是普通文件，跳过|"},
      {unreachable_folder(error(ErrorKind::open_directory, {}, std::make_error_code(std::errc::too_many_files_open))),
       "✗ 无法打开目录 /docs/报告 1.docx: " + std::make_error_code(std::errc::too_many_files_open).message()},
      // Names shown on one line, as what they are: a line break or a
      // terminal's escape in a name cannot forge a log line.
      {joined(batch_log_lines(
           DocumentFinished{utf8_to_path("/d/a\n[12:00:00] ✓ b\x1b[2K.docx"),
                            Failed{Error{.kind = ErrorKind::document_is_link, .path = utf8_to_path("/d/a\nb")}}},
           true)),
       "✗ a\\n[12:00:00] ✓ b\\x1b[2K.docx: 处理错误 - /d/a\\nb 是符号链接，未作处理|"},
      {processing_status(DocumentStarted{0, 1, utf8_to_path("/d/\u202Excod.exe")}), "正在处理: \\u202excod.exe (1/1)"},

      {std::string(kDetectionStarted), "开始检测文档中的图片..."},
      {joined(detection_lines({"/d/a.docx", vml}, true)),
       "  在word/media/中找到 1 个图片文件|  找到 4 个v:shape元素|  找到 1 个v:imagedata元素|✓ a.docx: 找到 4 张图片|"},
      {joined(detection_lines({"/d/a.docx", vml}, false)), "✓ a.docx: 找到 4 张图片|"},
      {joined(detection_lines({"/d/c.docx", every}, true)),
       "  在word/media/中找到 3 个图片文件|  在正文、页眉页脚和注释中找到 5 张DrawingML图片和 1 张VML图片|"
       "✓ c.docx: 找到 6 张图片|"},
      {joined(detection_lines({"/d/b.docx", {}}, true)), "✗ b.docx: 未检测到图片|"},
      {joined(detection_lines({"/d/~$a.docx", not_package}, false)), "✗ ~$a.docx: 未检测到图片|"},
      {joined(detection_lines({kDocument, denied}, false)),
       "✗ 报告 1.docx: 处理错误 - 无法打开 /docs/报告 1.docx: " + kDeniedText + "|"},
      {detection_summary({{{"/d/a.docx", vml}, {"/d/b.docx", {}}}, 4}), "检测完成，共在 2 个文件中找到 4 张图片"},

      {shape_report_header(kDocument), "\n=== 详细分析文件（v:shape格式）: 报告 1.docx ==="},
      {joined(shape_report_lines(report)),
       "找到 7 个v:shape元素|"
       "\n  v:shape元素 1:|    样式: width:1pt|    宽度: 1pt|    包含图片数据|    图片源: media/a.png|"
       "    内容预览: <v:shape/>...|"
       "\n  v:shape元素 2:|    内容预览: <v:shape></v:shape>|"
       "\n  XML片段示例（包含v:shape）:|    行 1: <?xml?>|    行 2: <w:body/>|"},
      {joined(shape_report_lines(pictures_report)),
       "找到 0 个v:shape元素|\n  XML片段示例（包含v:shape）:|"
       "\n在正文、页眉页脚和注释中找到 2 张DrawingML图片和 1 张VML图片|"
       "  DrawingML图片 1: word/document.xml, 10.00 × 5.00 厘米|"
       "  VML图片 1: word/header1.xml, 3.53 × 1.76 厘米|"
       "  DrawingML图片 2: word/header1.xml, 1.00 × 2.54 厘米，旋转90°或270°|"},
      {joined(shape_report_lines(failed_report)), "分析失败: /docs/报告 1.docx 中没有 word/document.xml|"},

      {unknown_unit("furlong"), "未知的单位: furlong（可用: cm, 厘米, 英寸, 毫米, 磅, in, mm, pt）"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run shows every text that differs. No row number is
  // printed: the two texts in the message identify the row.
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
#ifndef _WIN32
  // A name that is no UTF-8 (POSIX names are bytes) shows its bytes.
  EXPECT_EQ(describe(Error{.kind = ErrorKind::document_is_link, .path = "/d/a\xff"}), "/d/a\\xff 是符号链接，未作处理");
#endif
}

// Names must match exactly. "CM" and the empty string are refused like an unknown word, with no
// value returned instead of a default unit, so a new spelling needs an entry of its own in the
// table.
TEST(UnitNames, OneTableForBothFrontEnds) {
  const std::vector<std::pair<std::string, std::optional<Unit>>> cases = {
      {"cm", Unit::centimetre},   {"厘米", Unit::centimetre}, {"英寸", Unit::inch},     {"in", Unit::inch},
      {"毫米", Unit::millimetre}, {"mm", Unit::millimetre},   {"磅", Unit::point},      {"pt", Unit::point},
      {"CM", std::nullopt},       {"", std::nullopt},         {"furlong", std::nullopt}};
  for (const auto& [name, unit] : cases) EXPECT_EQ(parse_unit(name), unit) << name;
  // Collected in the table's own order, so the comparison below fails when an entry moves as well
  // as when one is added to the list or dropped from it.
  std::vector<std::string_view> drop_down;
  for (const UnitName& known : kUnitNames) {
    // cm, in, mm and pt are accepted by parse_unit but not offered here: the expected list holds
    // only the four Chinese names.
    if (known.in_drop_down) drop_down.push_back(known.name);
  }
  EXPECT_EQ(drop_down, (std::vector<std::string_view>{"厘米", "英寸", "毫米", "磅"}));
}

// The time is built from local fields and formatted as local time again, so the expected stamp is
// the same in every time zone the test runs in.
TEST(LogEntry, StampsTheLocalTimeAndKeepsALeadingLineBreak) {
  std::tm noon{};
  // tm_year counts from 1900 and tm_mon from 0, so 11 is the twelfth month. Neither shows in the
  // stamp, which holds the time only.
  noon.tm_year = 126;
  noon.tm_mon = 11;
  noon.tm_mday = 16;
  // Hour, minute and second each have one digit, so the stamp 09:05:07 also checks that they are
  // padded with a zero.
  noon.tm_hour = 9;
  noon.tm_min = 5;
  noon.tm_sec = 7;
  // Lets mktime find out whether daylight saving applies. The 0 left by the braces would claim
  // that it does not, and could move the hour by one where it does.
  noon.tm_isdst = -1;
  const std::time_t when = std::mktime(&noon);
  // One line break is added at the end. A break at the start of the text stays, but after the
  // stamp: the stamp then stands on a line of its own with the heading below it.
  EXPECT_EQ(format_log_entry("日志已清除", when), "[09:05:07] 日志已清除\n");
  EXPECT_EQ(format_log_entry("\n=== 报告 ===", when), "[09:05:07] \n=== 报告 ===\n");
  // Only the end is trimmed here: the ideographic space U+3000 and the final line break go, while
  // the break after the stamp lies inside the entry and stays.
  EXPECT_EQ(trim_log_entry("[09:05:07] \n=== 报告 ===\u3000\n"), "[09:05:07] \n=== 报告 ===");
}

// No results are spelled out: trim_unicode_space is the measure, and trim_log_entry must agree
// with it on every entry. The test therefore shows that the two are the same on these inputs, not
// which characters count as space; a change to that set has to reach both functions.
TEST(LogEntry, TrimsFromTheBackAsFromTheFront) {
  // Spaces of one and of more bytes at either end, characters of two to four
  // bytes last, and bytes that are no character, alone or after spaces.
  const std::string entries[] = {"[09:05:07] 文件已更新\n",
                                 "[09:05:07] ✓ a.docx: 调整了 1 张v:shape图片 \t\r\n",
                                 "\u3000 [09:05:07] é\u00a0\u2028\n",
                                 "[09:05:07] 😀\u205f\n",
                                 "[09:05:07] \u3000\u3000",
                                 " \u00a0 \n\u3000",
                                 "",
                                 "[09:05:07] \xe5\x9b\n",
                                 "[09:05:07] \x80\u3000\n",
                                 "[09:05:07] a\xa0\n",
                                 "\xe3\x80\x80\xe3\x80\n",
                                 "\xf0\x9f\x98\x80\x80 \n"};
  // The broken entries matter most to a search from the end. In "a\xa0" the last byte is also the
  // second byte of U+00A0, but its lead byte is absent, so it is no space. In
  // "\xe3\x80\x80\xe3\x80" a whole U+3000 is followed by the first two bytes of another. The entry
  // is printed on a mismatch because the loop would not otherwise tell which one failed.
  for (const std::string& entry : entries) EXPECT_EQ(trim_log_entry(entry), trim_unicode_space(entry)) << entry;
}

}  // namespace
}  // namespace dorvanel::texts
