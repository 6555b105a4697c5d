#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/batch_run.hpp"
#include "resize/resize_job.hpp"

// Every text the program shows, in one place: the window's labels, its
// dialogs, the log lines both front ends write and the command line's own
// messages. The engine reports data; this is where it becomes words.
// Documents are named by their base name unless a text shows a whole path.
namespace dorvanel::texts {

// The window.
inline constexpr std::string_view kWindowTitle = "Dorvanel_Quenlor专用";
inline constexpr std::string_view kVersion = DORVANEL_VERSION;
inline constexpr std::string_view kHeading = "Dorvanel";
inline constexpr std::string_view kDirectoryFrame = "工作目录";
inline constexpr std::string_view kDirectoryLabel = "目录:";
inline constexpr std::string_view kBrowseButton = "浏览...";
inline constexpr std::string_view kSizeFrame = "图片尺寸设置";
inline constexpr std::string_view kWidthLabel = "宽度:";
inline constexpr std::string_view kHeightLabel = "高度:";
inline constexpr std::string_view kUnitLabel = "单位:";
inline constexpr std::string_view kKeepAspectCheck = "保持宽高比";
inline constexpr std::string_view kOptionsFrame = "选项";
inline constexpr std::string_view kFileTypesLabel = "文件类型:";
inline constexpr std::string_view kSubdirsCheck = "包含子目录";
inline constexpr std::string_view kForceCheck = "强制调整所有图片";
inline constexpr std::string_view kDebugCheck = "显示调试信息";
inline constexpr std::string_view kAllPicturesCheck = "所有图片（含DrawingML与页眉页脚）";
inline constexpr std::string_view kStartButton = "开始调整";
inline constexpr std::string_view kStopButton = "停止";
inline constexpr std::string_view kDetectButton = "检测图片";
inline constexpr std::string_view kTestButton = "测试单个文件";
inline constexpr std::string_view kClearButton = "清除日志";
inline constexpr std::string_view kLogFrame = "操作日志";
inline constexpr std::string_view kHint = "提示：您的Word文档使用v:shape元素嵌入图片，程序已专门处理这种格式";
inline constexpr std::string_view kPreviewButton = "预览";
// The rules of the all-pictures mode.
inline constexpr std::string_view kRulesFrame = "所有图片的规则";
inline constexpr std::string_view kSizeModeLabel = "尺寸方式:";
inline constexpr std::string_view kFixedSizeMode = "固定尺寸";
inline constexpr std::string_view kScaleMode = "按比例";
inline constexpr std::string_view kFitTextWidthMode = "适应版心宽度";
inline constexpr std::string_view kPercentSign = "%";
inline constexpr std::string_view kShrinkOnlyCheck = "只缩小";
inline constexpr std::string_view kMinSizeCheck = "忽略小于";
inline constexpr std::string_view kMinSizeSuffix = "的图片";
inline constexpr std::string_view kHeadersFootersCheck = "含页眉页脚";
// What each option does, as its tooltip says.
inline constexpr std::string_view kDirectoryTip = "要处理的文件夹；也可以把文件夹或其中的文档拖到窗口上";
inline constexpr std::string_view kWidthTip = "每张图片的目标宽度";
inline constexpr std::string_view kHeightTip = "目标高度；留空时每张图片保持自己的宽高比";
inline constexpr std::string_view kUnitTip = "宽度、高度和最小尺寸的单位";
inline constexpr std::string_view kKeepAspectTip = "勾选后忽略高度，所有图片按比例缩放";
inline constexpr std::string_view kTypesTip = "要处理的文件，如 *.docx，多个用逗号分隔";
inline constexpr std::string_view kSubdirsTip = "同时处理子文件夹中的文档";
inline constexpr std::string_view kForceTip = "即使没有尺寸需要改变，也重建文档并保留备份";
inline constexpr std::string_view kDebugTip = "在日志中显示每个文档的检测细节";
inline constexpr std::string_view kAllPicturesTip =
    "调整读者实际看到的所有图片（新版 Word 的 DrawingML 图片，以及页眉、页脚、脚注、尾注中的图片）；"
    "文本框、图表、公式等对象保持原尺寸。不勾选时只按旧式 VML 样式调整正文";
inline constexpr std::string_view kSizeModeTip =
    "固定尺寸：每张图片调整为上面的宽度和高度；按比例：调整为自身尺寸的百分之几；"
    "适应版心宽度：比所在处版心（或单元格、文本框）宽的图片缩小到该宽度，较窄的保持不变";
inline constexpr std::string_view kScaleTip = "按比例时的百分比（1 到 1000）";
inline constexpr std::string_view kShrinkOnlyTip = "只缩小图片，已经不大于目标的图片保持原尺寸";
inline constexpr std::string_view kMinSizeTip = "较长边小于此尺寸的图片（图标、项目符号、占位图）保持原尺寸";
inline constexpr std::string_view kHeadersFootersTip = "同时调整页眉和页脚中的图片；不勾选时徽标、水印等保持原尺寸";
inline constexpr std::string_view kPreviewTip = "在修改任何文件之前，列出每张图片将被如何调整";
inline constexpr std::string_view kRemoveBackupsButton = "删除备份";
// The menus.
inline constexpr std::string_view kFileMenu = "文件(&F)";
inline constexpr std::string_view kSaveLogAction = "保存日志(&S)...";
inline constexpr std::string_view kCopyLogAction = "复制日志(&C)";
inline constexpr std::string_view kQuitAction = "退出(&Q)";
inline constexpr std::string_view kToolsMenu = "工具(&T)";
inline constexpr std::string_view kRemoveBackupsAction = "删除备份(&D)...";
inline constexpr std::string_view kHelpMenu = "帮助(&H)";
inline constexpr std::string_view kAboutAction = "关于(&A)";
inline constexpr std::string_view kAboutTitle = "关于 Dorvanel";
std::string about_text();
inline constexpr std::string_view kSaveLogTitle = "保存日志";
inline constexpr std::string_view kLogFileFilter = "文本文件 (*.txt);;所有文件 (*)";
inline constexpr std::string_view kLogFileName = "dorvanel-日志.txt";
std::string log_saved(std::string_view path);
std::string log_not_saved(std::string_view path, std::string_view reason);
// Names for what a screen reader cannot take from a label.
inline constexpr std::string_view kScaleName = "比例（%）";
inline constexpr std::string_view kMinSizeName = "最小尺寸";
inline constexpr std::string_view kProgressName = "进度";
inline constexpr std::string_view kStatusName = "状态";
inline constexpr std::string_view kReadyStatus = "就绪";
inline constexpr std::string_view kStoppingStatus = "正在停止...";

// Dialogs.
inline constexpr std::string_view kInputErrorTitle = "输入错误";
inline constexpr std::string_view kNoFilesTitle = "无文件";
inline constexpr std::string_view kNoFiles = "在指定目录下未找到匹配的文件";
inline constexpr std::string_view kConfirmTitle = "确认";
inline constexpr std::string_view kDoneTitle = "完成";
inline constexpr std::string_view kStoppedTitle = "已停止";
// The preview.
inline constexpr std::string_view kPreviewTitle = "预览";
inline constexpr std::string_view kOnlyResized = "只显示将调整的图片";
inline constexpr std::string_view kCloseButton = "关闭";
inline constexpr std::string_view kThumbnailColumn = "缩略图";
inline constexpr std::string_view kDocumentColumn = "文档";
inline constexpr std::string_view kWhereColumn = "位置";
inline constexpr std::string_view kBeforeColumn = "原尺寸";
inline constexpr std::string_view kAfterColumn = "新尺寸";
inline constexpr std::string_view kDecisionColumn = "决定";
inline constexpr std::string_view kNoThumbnail = "无预览";
inline constexpr std::string_view kPlanning = "正在预览...";
inline constexpr std::string_view kConfirmQuitTitle = "确认退出";
inline constexpr std::string_view kConfirmQuit = "处理正在进行中，确定要退出吗？";
inline constexpr std::string_view kChooseFileTitle = "选择文件";

// The warning for a refused size; the command line prints it too. A size
// out of range is told the range in the unit the user named.
std::string size_problem(SizeProblem problem, std::string_view unit_name);
// The warning for refused sizing rules.
std::string rule_problem(RuleProblem problem);
// The question asked before a run: the folder, whether its subfolders
// are included, the mode and its rules, and after a preview what it found.
// `unit_name` is the unit as the user picked it ("cm", "厘米", ...).
std::string confirmation(std::size_t documents, const ResizeJob& job, std::string_view unit_name,
                         std::string_view folder, const BatchTotals* preview = nullptr);
// The prompt that lists the documents to choose from, numbered from 1.
std::string choose_file_prompt(const std::vector<std::filesystem::path>& documents);

// Log lines of the window's own commands.
inline constexpr std::string_view kLogCleared = "日志已清除";
inline constexpr std::string_view kStopRequested = "正在停止处理...";
std::string directory_changed(std::string_view directory);

// An error in words: what failed, on which file, and the system's or
// libzip's own description. Paths and names are shown on one line, their
// control characters escaped ("\n").
std::string describe(const Error& error);
// A folder the search could not enter for the system's own limits.
std::string unreachable_folder(const Error& error);

// The log lines of a batch event. `debug` adds the indented detail lines.
std::vector<std::string> batch_log_lines(const BatchEvent& event, bool debug);
// The status line while a document is in progress, and after the run: its
// summary, or how far a stopped run got.
std::string processing_status(const DocumentStarted& started);
std::string planning_status(const DocumentPlanned& planned);
std::string finished_status(const RunFinished& finished);
// The notice at the end of a run: the status line, then what was skipped
// and what failed, and the pictures the VML rewrite left as they were.
std::string closing_notice(const RunFinished& finished);
// The parts of both.
std::string stopped_status(const BatchTotals& totals);
std::string skipped_and_failed(const BatchTotals& totals);
std::string drawingml_left(const BatchTotals& totals);
// The question before a restore, and its answers.
std::string restore_question(std::size_t with_backup, std::size_t documents);
inline constexpr std::string_view kRestoreButton = "恢复备份";
inline constexpr std::string_view kRestoreTitle = "恢复备份";
inline constexpr std::string_view kRestoreLatest = "上次调整前的版本 (.bak)";
inline constexpr std::string_view kRestoreOriginal = "最初的原件 (.orig.bak)";
inline constexpr std::string_view kCancel = "取消";
inline constexpr std::string_view kNoBackups = "没有找到可恢复的备份";
// The question before backups are removed, naming the folder and the
// counts (the first originals only when they go too).
std::string remove_backups_question(std::string_view folder, const BackupCounts& counts, bool originals);
inline constexpr std::string_view kNoBackupsToRemove = "没有找到可删除的备份";
inline constexpr std::string_view kRemoveBackupsTitle = "删除备份";
inline constexpr std::string_view kRemoveLatestOnly = "只删除上次调整前的版本 (.bak)";
inline constexpr std::string_view kRemoveBoth = "同时删除最初的原件 (.orig.bak)";
std::string remove_backups_choice(const BackupCounts& counts);
inline constexpr std::string_view kRemovalCancelled = "已取消，未删除任何文件";

// The log of 检测图片: the first line, the lines of each document as it is
// counted, the summary.
inline constexpr std::string_view kDetectionStarted = "开始检测文档中的图片...";
std::vector<std::string> detection_lines(const DocumentDetection& document, bool debug);
std::string detection_summary(const DetectionSummary& summary);

// The log of 测试单个文件: the heading, written before the document is read,
// then the report.
std::string shape_report_header(const std::filesystem::path& document);
std::vector<std::string> shape_report_lines(const ShapeReport& report);

// The window program's own command line.
std::string window_usage(std::string_view program);
std::string unknown_window_option(std::string_view option);

// The command line's own messages.
inline constexpr std::string_view kInputNotUtf8 = "标准输入不是有效的 UTF-8 文本";
inline constexpr std::string_view kInterrupted = "已中断";
std::string unknown_unit(std::string_view name);

// The command line's help: the program, its commands, their options and
// what stands for a value.
namespace help {
inline constexpr std::string_view kProgram = "Dorvanel：批量调整文件夹中 Word 文档（.docx）的图片尺寸，并保留备份";
inline constexpr std::string_view kHelp = "显示帮助并退出";
inline constexpr std::string_view kVersion = "显示版本并退出";
inline constexpr std::string_view kRewriteXml = "改写一个正文部件：从标准输入读取，结果写到标准输出";
inline constexpr std::string_view kFind = "列出运行将处理的文档，每行一个路径";
inline constexpr std::string_view kDetect = "统计前三个文档中的图片";
inline constexpr std::string_view kReport = "分析一个文档中的形状";
inline constexpr std::string_view kResize = "调整每个匹配文档中图片的尺寸";
inline constexpr std::string_view kRestore = "用备份恢复每个文档";
inline constexpr std::string_view kRemoveBackups = "删除本程序在每个文档旁创建的备份（先确认）";
inline constexpr std::string_view kRemoveOriginals = "同时删除最初的原件（{文档}.orig.bak）";
inline constexpr std::string_view kYes = "不询问，直接删除";
inline constexpr std::string_view kAnswer = "[y/N] ";
inline constexpr std::string_view kWidth = "目标宽度";
inline constexpr std::string_view kHeight = "目标高度（默认：每张图片保持自己的宽高比）";
inline constexpr std::string_view kUnit = "单位：cm、厘米、英寸 (in)、毫米 (mm) 或 磅 (pt)；默认 cm";
inline constexpr std::string_view kKeepAspect = "忽略高度，每张图片保持自己的宽高比";
inline constexpr std::string_view kDir = "要搜索的文件夹（默认：当前目录）";
inline constexpr std::string_view kTypes = "逗号分隔的文件类型（默认：*.docx）";
inline constexpr std::string_view kNoSubdirs = "只搜索该文件夹，不含子文件夹";
inline constexpr std::string_view kNoDebug = "不显示调试信息";
inline constexpr std::string_view kAllPictures =
    "读者看到的所有图片：包括 DrawingML 图片，以及页眉、页脚、脚注和尾注中的图片；只调整图片";
inline constexpr std::string_view kNoForce = "尺寸无需改变的文档保持不动";
inline constexpr std::string_view kOriginal = "恢复最初的原件（{文档}.orig.bak），如有";
inline constexpr std::string_view kNull = "每个路径以 NUL 结尾而不是换行，名称保持原样";
inline constexpr std::string_view kFile = "要分析的文档";
inline constexpr std::string_view kPlan = "列出调整将对每张图片做什么，不写入任何文件";
inline constexpr std::string_view kFormat = "输出格式：table（表格，默认）、csv 或 json";
inline constexpr std::string_view kScale = "按比例：每张图片调整为自身尺寸的百分之几（1 到 1000）";
inline constexpr std::string_view kFitTextWidth =
    "适应版心宽度：比所在处的版心（或单元格、文本框）宽的图片缩小到该宽度";
inline constexpr std::string_view kShrinkOnly = "只缩小：不放大任何图片";
inline constexpr std::string_view kMinSize = "忽略较长边小于此尺寸的图片（单位同 --unit；默认 1 厘米；0 表示不忽略）";
inline constexpr std::string_view kHeadersFooters = "同时调整页眉和页脚中的图片（默认保持原尺寸）";
inline constexpr std::string_view kPercent = "百分比";
inline constexpr std::string_view kSize = "尺寸";
inline constexpr std::string_view kFormatName = "格式";
// A fixed size needs a width; the rules that need none name themselves.
inline constexpr std::string_view kWidthOrRule = "缺少必需的选项 --width（或使用 --scale、--fit-text-width）";
// Stand-ins for values, and the help's headings.
inline constexpr std::string_view kNumber = "数值";
inline constexpr std::string_view kUnitValue = "单位";
inline constexpr std::string_view kFolder = "文件夹";
inline constexpr std::string_view kPatterns = "类型";
inline constexpr std::string_view kDocument = "文档";
inline constexpr std::string_view kUsage = "用法";
inline constexpr std::string_view kOptions = "选项";
inline constexpr std::string_view kCommand = "命令";
inline constexpr std::string_view kArguments = "参数";
inline constexpr std::string_view kRequired = "（必需）";
}  // namespace help

// What is wrong with the command line's arguments.
enum class ArgumentProblem {
  no_command,      // no command was named; `detail`: the commands
  missing_option,  // `detail`: the option that must be given
  missing_value,   // `detail`: the option whose value is missing
  unexpected,      // `detail`: what was not understood
  invalid,         // `detail`: the parser's own words
};
std::string argument_problem(ArgumentProblem problem, std::string_view detail);

}  // namespace dorvanel::texts
