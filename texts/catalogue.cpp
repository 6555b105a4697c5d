/*
 * Turns events, totals, errors and settings into the Chinese text of the log, the status line, the
 * questions and the command-line messages. The functions keep nothing between calls: they return a
 * string, or a list of log lines, for the caller to show. batch_log_lines picks the wording for a
 * batch event and hands finished documents to outcome_line and finished runs to add_closing_lines.
 * Failures of a file or package go through describe, which the log, the reports and the detection
 * lines share, so an error reads the same wherever it appears. File names and paths are escaped
 * before they are joined in, because a line break within one would split a log line.
 */
#include "texts/catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/lengths.hpp"
#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "resize/units.hpp"
#include "texts/unit_names.hpp"

namespace dorvanel::texts {
namespace {

std::string number(std::size_t value) { return std::to_string(value); }

// Paths and names as the log shows them: on one line, as what they are.
std::string shown_path(const std::filesystem::path& path) { return escape_control_characters(path_to_utf8(path)); }
std::string shown_name(const std::filesystem::path& path) { return escape_control_characters(base_name(path)); }

std::string yes_no(bool on) { return on ? "是" : "否"; }

// "{action} {path}: {reason}"
std::string failed_on(std::string_view action, const Error& error) {
  // The reason comes from code_message(), which puts the main code's wording and that of any
  // system cause together, so this suits only the error kinds that carry a code.
  return std::string(action) + " " + shown_path(error.path) + ": " + error.code_message();
}

// A bound of the picture size range to four significant digits, rounded
// inward so that a user who types the number shown has it accepted.
std::string range_bound(double bound, Unit unit, bool smallest) {
  // Decimals that leave four significant digits: 55.877 has floor(log10) = 1 and gets 2, 0.0352
  // has -2 and gets 5. From 1000 upwards the result is 0, so whole digits are never cut. The bound
  // must be above zero for the logarithm to exist.
  const int decimals = std::max(0, 3 - static_cast<int>(std::floor(std::log10(bound))));
  // Exact powers of ten: some C libraries' pow() is a little off, and 22
  // became 21.99.
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Rounding to nearest can land just outside the range, so the loop then moves one last-place
  // step at a time towards the inside until the size check accepts the number. A largest bound of
  // 55.877 gives 5588 steps; if 55.88 is refused, 5587 is tried and 55.87 is shown. The direction
  // depends on smallest: up for the lower bound, down for the upper one.
  double steps = std::round(bound * scale);
  while (!picture_size_fits(steps / scale, unit)) steps += smallest ? 1 : -1;
  std::string text = format_fixed(steps / scale, decimals);
  // Zeros are dropped only after a decimal point, so 1580 keeps its last digit while 22.50 becomes
  // 22.5. When all decimals were zeros, 22.00 is first cut to "22." and then loses the point too.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The detail lines of a picture count, shown only with 显示调试信息.
void add_detection_lines(const PictureDetection& found, std::vector<std::string>& lines) {
  // A document that could not be opened has nothing to count, so the error is the only detail
  // line.
  if (found.open_error) {
    lines.push_back("  打开文件时出错: " + describe(*found.open_error));
    return;
  }
  if (found.picture_entries > 0)
    lines.push_back("  在word/media/中找到 " + number(found.picture_entries) + " 个图片文件");
  // This comes after the count of picture files, which is still reported when the main part cannot
  // be parsed; the element counts below depend on that parse and are left out.
  if (found.main_part_error) {
    lines.push_back("  解析XML时出错: " + describe(*found.main_part_error));
    return;
  }
  if (found.shapes > 0) lines.push_back("  找到 " + number(found.shapes) + " 个v:shape元素");
  if (found.image_data > 0) lines.push_back("  找到 " + number(found.image_data) + " 个v:imagedata元素");
  // Present only when the other parts were searched as well. The line then appears even with both
  // counts at zero, unlike the counts above.
  if (found.every_part)
    lines.push_back("  在正文、页眉页脚和注释中找到 " + number(found.every_part->drawingml) + " 张DrawingML图片和 " +
                    number(found.every_part->vml) + " 张VML图片");
}

// A percentage as typed back: "50", "12.5".
std::string format_shortest_plain(double value) {
  std::string text = format_shortest(value);
  // Only a trailing ".0" goes: "50.0" becomes "50" and "12.5" stays. The length test makes sure
  // that at least one character is left.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// The smallest size resized, in the run's unit.
std::string min_size_text(std::int64_t emu, Unit unit) {
  // EMU become points, and dividing by the points in one unit gives the unit's own value, rounded
  // to three decimals to hide conversion noise. For centimetres, 360000 EMU are about 28.346
  // points, and divided by the same 28.346 they show as "1".
  const double points = static_cast<double>(emu) / kEmuPerPoint;
  return format_shortest_plain(std::round(points / convert_to_pt(1, unit) * 1000) / 1000);
}

// A backup the program will not trust, with the reason.
std::string untrusted_backup(const std::string& path, std::string_view reason) {
  return "备份文件不可信: " + path + "（" + std::string(reason) + "），文档未作修改";
}

// The alternatives are tried one by one and what remains must be Rewritten. A new alternative of
// DocumentOutcome needs its own test before that point, or std::get throws
// std::bad_variant_access.
std::string outcome_line(const std::string& name, const DocumentOutcome& outcome) {
  if (const auto* skipped = std::get_if<Skipped>(&outcome)) {
    if (skipped->reason == SkipReason::no_backup) return "⚠ " + name + ": 没有备份，跳过";
    if (skipped->reason == SkipReason::not_a_file) return "⚠ " + name + ": 不是普通文件，跳过";
    // Any skip reason not tested above is worded as a document without pictures, so a new reason
    // needs its own line before this one.
    return "⚠ " + name + ": 没有检测到图片，跳过";
  }
  if (const auto* removed = std::get_if<BackupsRemoved>(&outcome)) {
    std::string names;
    // The separator goes before a name, and only once something is already in the list, so a
    // single backup has none and two are joined by exactly one.
    for (const auto& backup : removed->removed) names += (names.empty() ? "" : "、") + shown_name(backup);
    return "✓ " + name + ": 已删除 " + names;
  }
  if (const auto* restored = std::get_if<Restored>(&outcome))
    return "✓ " + name + ": 已从 " + shown_name(restored->backup) + " 恢复";
  if (const auto* failed = std::get_if<Failed>(&outcome))
    return "✗ " + name + ": 处理错误 - " + describe(failed->error);
  const RewriteResult& result = std::get<Rewritten>(outcome).result;
  // Here tally counts the v:shape pictures alone and drawingml is counted beside it, so the two
  // are not subtracted from each other. The tests leave out whichever kind is zero, and both kinds
  // are named only when both were changed.
  if (result.tally == 0 && result.drawingml == 0) return "✓ " + name + ": 没有调整图片";
  if (result.drawingml == 0) return "✓ " + name + ": 调整了 " + number(result.tally) + " 张v:shape图片";
  if (result.tally == 0) return "✓ " + name + ": 调整了 " + number(result.drawingml) + " 张DrawingML图片";
  return "✓ " + name + ": 调整了 " + number(result.tally) + " 张v:shape图片和 " + number(result.drawingml) +
         " 张DrawingML图片";
}

// What a run did, said at its end: the summary of a run that went
// through, what was skipped and what failed (each failure again with its
// reason), the pictures the VML rewrite left as they were, and last, for
// a run that was stopped, how far it got.
void add_closing_lines(const RunFinished& finished, std::vector<std::string>& lines) {
  const BatchTotals& totals = finished.totals;
  const bool restore = finished.kind == RunKind::restore;
  const bool removal = finished.kind == RunKind::remove_backups;
  // At most one summary line comes out of this chain. A stopped run gets none, since a line saying
  // that the work is complete would mislead; its progress is added at the very end instead. The
  // last branch takes the kind not named before it, a resize.
  if (!totals.stopped() && restore) {
    lines.push_back("恢复完成: 共 " + number(totals.handled) + " 个文件, 恢复 " + number(totals.rewritten) +
                    " 个, 失败 " + number(totals.failed) + " 个");
  } else if (!totals.stopped() && finished.kind == RunKind::plan) {
    lines.push_back("预览完成: 共 " + number(totals.handled) + " 个文件, 将调整 " + number(totals.rewritten) +
                    " 个文件中的 " + number(totals.adjusted) + " 张图片");
  } else if (!totals.stopped() && removal) {
    lines.push_back("删除完成: 共 " + number(totals.handled) + " 个文件, 删除了 " + number(totals.rewritten) +
                    " 个文件的备份, 失败 " + number(totals.failed) + " 个");
  } else if (!totals.stopped()) {
    lines.push_back("处理完成: 共 " + number(totals.handled) + " 个文件, 成功 " + number(totals.rewritten) +
                    " 个, 调整图片 " + number(totals.adjusted) + " 张");
  }
  // Restore and removal already give their failures in their own summary, so only a resize or a
  // preview adds this line. It does not depend on whether the run was stopped.
  if (!restore && !removal) lines.push_back(skipped_and_failed(totals));
  if (totals.drawingml_left > 0) lines.push_back(drawingml_left(totals));
  if (!totals.failures.empty()) {
    lines.push_back("失败的文件:");
    for (const DocumentFailure& failure : totals.failures) {
      lines.push_back("  " + shown_name(failure.document) + ": " + describe(failure.error));
    }
  }
  if (totals.stopped()) lines.push_back(stopped_status(totals));
}

}  // namespace

std::string skipped_and_failed(const BatchTotals& totals) {
  return "跳过 " + number(totals.skipped) + " 个, 失败 " + number(totals.failed) + " 个";
}

std::string drawingml_left(const BatchTotals& totals) {
  return "另有 " + number(totals.drawingml_left) + " 张DrawingML图片未调整，勾选「所有图片」可调整这些图片";
}

std::string stopped_status(const BatchTotals& totals) {
  return "已停止: 已处理 " + number(totals.handled) + "/" + number(totals.documents) + " 个文件";
}

std::string size_problem(SizeProblem problem, std::string_view unit_name) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new one. out_of_range leaves the switch because its message has to be computed from the
  // unit.
  switch (problem) {
    case SizeProblem::width_missing: return "请输入图片宽度";
    case SizeProblem::not_a_number: return "请输入有效的数字";
    case SizeProblem::width_not_positive: return "宽度必须大于0";
    case SizeProblem::height_not_positive: return "高度必须大于0";
    case SizeProblem::out_of_range: break;
  }
  // A name that parse_unit does not know falls back to centimetres, so there is always a range to
  // quote.
  const Unit unit = parse_unit(unit_name).value_or(Unit::centimetre);
  const SizeRange range = picture_size_range(unit);
  // The flag tells range_bound which way is inward, so the two calls must keep true with the
  // smallest bound and false with the largest.
  return "图片尺寸超出范围，宽度和高度须在 " + range_bound(range.smallest, unit, true) + " 到 " +
         range_bound(range.largest, unit, false) + " " + std::string(unit_name) + " 之间";
}

std::string rule_problem(RuleProblem problem) {
  switch (problem) {
    case RuleProblem::needs_all_pictures:
      return "按比例、适应版心宽度、只缩小、忽略小图片和含页眉页脚只适用于所有图片模式";
    case RuleProblem::size_with_rule: return "按比例或适应版心宽度时不能同时指定宽度和高度";
    case RuleProblem::two_modes: return "按比例和适应版心宽度只能选择一种";
    case RuleProblem::scale_out_of_range: return "比例须为 1 到 1000 之间的百分数";
    // Leaves the switch for the return below it, which also gives the function a result after the
    // last case.
    case RuleProblem::bad_min_size: break;
  }
  return "忽略小图片的尺寸须为 0 或一个图片可以有的尺寸";
}

// The question repeats the settings that will take effect, so settings the chosen mode ignores are
// left out. unit_name must name the same unit as job.target.unit: the smallest size is computed
// from the latter and labelled with the former.
std::string confirmation(std::size_t documents, const ResizeJob& job, std::string_view unit_name,
                         std::string_view folder, const BatchTotals* preview) {
  const std::string unit(unit_name);
  const bool every = job.options.all_pictures;
  const SizingRules& rules = job.target.rules;
  std::string text = every ? "将在 " + number(documents) + " 个文件中调整所有图片的大小。\n"
                           : "将在 " + number(documents) + " 个文件中调整v:shape图片大小。\n";
  text += "文件夹: " + escape_control_characters(folder) + "\n";
  text += "包含子目录: " + yes_no(job.search.include_subdirs) + "\n";
  text += std::string("模式: ") + (every ? std::string(kAllPicturesCheck) : "正文中的 v:shape 样式") + "\n";
  // A null preview means there are no planned totals to quote, and the line is simply left out.
  if (preview != nullptr) {
    text += "预览结果: 将调整 " + number(preview->rewritten) + " 个文件中的 " + number(preview->adjusted) + " 张图片\n";
  }
  // The sizing mode is consulted only when all pictures are adjusted; otherwise the width and
  // height are shown whatever the rules hold. The same holds for scaling and fitting, which
  // replace the width and height lines instead of adding to them.
  if (every && rules.mode == SizeMode::scale) {
    text += "尺寸方式: 按比例 " + format_shortest_plain(rules.scale_percent) + "%\n";
  } else if (every && rules.mode == SizeMode::fit_text_width) {
    text += "尺寸方式: 适应版心宽度\n";
  } else {
    text += "宽度: " + format_shortest(job.target.width) + " " + unit + "\n";
    // Without a height there is no line for it, rather than a zero that could be read as a
    // setting.
    if (job.target.height) text += "高度: " + format_shortest(*job.target.height) + " " + unit + "\n";
  }
  if (every) {
    text += "只缩小: " + yes_no(rules.shrink_only) + "\n";
    // Zero stands for no threshold, so it gets its own wording instead of a size of 0.
    text += rules.min_size_emu > 0
                ? "忽略小于 " + min_size_text(rules.min_size_emu, job.target.unit) + " " + unit + " 的图片\n"
                : std::string("不忽略小图片\n");
    text += "含页眉页脚: " + yes_no(rules.headers_footers) + "\n";
  }
  text += "保持宽高比: " + yes_no(job.options.keep_aspect) + "\n";
  text += "强制调整: " + yes_no(job.options.force) + "\n";
  text += "\n是否继续?";
  return text;
}

std::string choose_file_prompt(const std::vector<std::filesystem::path>& documents) {
  std::string text = "请选择要测试的文件（1-" + number(documents.size()) + "）:\n";
  // Numbers start at 1 for the reader, so the answer k stands for documents[k - 1]; the caller
  // must list and look up the same order. An empty list would give the range 1-0.
  for (std::size_t k = 1; k <= documents.size(); ++k) text += "\n" + number(k) + ". " + shown_name(documents[k - 1]);
  return text;
}

std::string directory_changed(std::string_view directory) {
  return "工作目录已更改为: " + escape_control_characters(directory);
}

std::string unreachable_folder(const Error& error) { return "✗ " + describe(error); }

// Error kinds fall into three groups here: those worded by failed_on with the code's reason, those
// with a fixed sentence about the path or entry, and those that show the detail text. Which fields
// of the error must be filled in follows from its kind.
std::string describe(const Error& error) {
  const std::string path = shown_path(error.path);
  // Entry names are read from the package and can hold any characters, so they are escaped like
  // paths before they reach a log line.
  const std::string entry = escape_control_characters(error.entry);
  switch (error.kind) {
    case ErrorKind::open_file: return failed_on("无法打开", error);
    case ErrorKind::read_file: return failed_on("无法读取", error);
    case ErrorKind::write_file: return failed_on("无法写入", error);
    case ErrorKind::create_file: return failed_on("无法创建", error);
    case ErrorKind::copy_file: return failed_on("无法复制到", error);
    case ErrorKind::set_permissions: return failed_on("无法设置权限", error);
    case ErrorKind::set_times: return failed_on("无法设置时间", error);
    case ErrorKind::rename_file: return failed_on("无法重命名为", error);
    case ErrorKind::remove_file: return failed_on("无法删除", error);
    case ErrorKind::replace_file: return failed_on("无法替换", error);
    case ErrorKind::lock_file: return failed_on("无法锁定", error);
    case ErrorKind::open_directory: return failed_on("无法打开目录", error);
    case ErrorKind::flush_directory: return failed_on("无法写入目录", error);
    case ErrorKind::set_attributes: return failed_on("无法保留扩展属性（ACL）", error) + "，文档未作修改";
    case ErrorKind::document_is_link: return path + " 是符号链接，未作处理";
    case ErrorKind::folder_is_link: return path + " 不是目录或已被替换为链接，未作处理";
    case ErrorKind::not_a_regular_file: return path + " 不是普通文件，未作处理";
    case ErrorKind::temporary_replaced: return path + " 在写入后被替换，文档未作修改";
    case ErrorKind::backup_not_regular: return untrusted_backup(path, "是链接或特殊文件");
    case ErrorKind::backup_several_names: return untrusted_backup(path, "还有其他文件名（硬链接）");
    case ErrorKind::backup_foreign_owner: return untrusted_backup(path, "属于其他用户");
    case ErrorKind::backup_open_to_others: return untrusted_backup(path, "可被文档不允许的用户修改");
    case ErrorKind::file_size_changed: return "复制 " + path + " 时文件大小发生了变化";
    case ErrorKind::document_busy: return path + " 正在被另一个调整进程处理";
    case ErrorKind::document_in_use:
      return path + " 正在被其他程序使用（例如已在 Word 中打开），请关闭后重试；文档未作修改";
    case ErrorKind::document_changed: return path + " 在处理期间被其他程序修改，未替换；修改后的内容保持不变";
    case ErrorKind::not_a_package: return failed_on("无法打开", error);
    case ErrorKind::package_damaged: return path + " 已损坏，无法读取: " + error.code_message();
    case ErrorKind::package_inconsistent: return path + " 的目录记录与文件大小矛盾（条目重叠），不予处理";
    case ErrorKind::read_entry: return "无法读取 " + path + " 中的 " + entry + ": " + error.code_message();
    case ErrorKind::entry_too_large:
      // The shift turns bytes into whole MiB and rounds down: 67108864 is shown as 64, and
      // 1572864, one and a half MiB, as 1.
      return path + " 中的 " + entry + " 超过 " + std::to_string(error.limit >> 20) + " MiB，不予处理";
    case ErrorKind::entry_missing: return path + " 中没有 " + entry;
    case ErrorKind::copy_entry: return "无法复制 " + entry + " 到 " + path + ": " + error.code_message();
    case ErrorKind::add_entry: return "无法写入 " + entry + " 到 " + path + ": " + error.code_message();
    case ErrorKind::entry_not_utf8: return path + " 中的 " + entry + " 不是有效的 UTF-8 文本，文档未作修改";
    case ErrorKind::length_out_of_range:
      return "样式中的长度超出可处理的范围: " + escape_control_characters(error.detail);
    // An unexpected error has no wording of its own, so its detail text is shown alone, escaped,
    // without path or code.
    case ErrorKind::unexpected: break;
  }
  return escape_control_characters(error.detail);
}

std::vector<std::string> batch_log_lines(const BatchEvent& event, bool debug) {
  std::vector<std::string> lines;
  // The event's type picks the branch at compile time. if constexpr is needed because the event
  // types have different members, and an ordinary if would have to compile each branch for each
  // type. A type without a branch adds no lines, so the result can be empty.
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RunStarted>) {
          const char* what = e.kind == RunKind::restore          ? "开始恢复 "
                             : e.kind == RunKind::remove_backups ? "开始删除备份: "
                             : e.kind == RunKind::plan           ? "开始预览 "
                                                                 : "开始处理 ";
          lines.push_back(what + number(e.documents) + " 个文件...");
        } else if constexpr (std::is_same_v<E, PicturesDetected>) {
          // Debug details go in before the total they explain. A count of zero adds no total line.
          if (debug) add_detection_lines(e.detection, lines);
          const std::size_t count = e.detection.count();
          if (count > 0) lines.push_back("文件 " + shown_name(e.document) + " 中检测到 " + number(count) + " 张图片");
        } else if constexpr (std::is_same_v<E, StylesRewritten>) {
          if (debug) {
            lines.push_back("  修改了 " + number(e.tally) + " 个v:shape元素的尺寸");
            if (e.drawingml > 0) lines.push_back("  修改了 " + number(e.drawingml) + " 张DrawingML图片的尺寸");
            if (e.drawingml_left > 0)
              lines.push_back("  注意: 另有 " + number(e.drawingml_left) + " 张DrawingML图片未调整");
          }
        } else if constexpr (std::is_same_v<E, BackupMade>) {
          lines.push_back("  已创建备份: " + shown_path(e.backup));
        } else if constexpr (std::is_same_v<E, DocumentReplaced>) {
          lines.push_back("  文件已更新");
        } else if constexpr (std::is_same_v<E, DocumentFinished>) {
          lines.push_back(outcome_line(shown_name(e.document), e.outcome));
        } else if constexpr (std::is_same_v<E, DocumentReplanned>) {
          lines.push_back("  " + shown_name(e.document) + " 在预览后已被修改，已重新规划");
        } else if constexpr (std::is_same_v<E, RunStopped>) {
          lines.push_back("处理已停止");
        } else if constexpr (std::is_same_v<E, RunFinished>) {
          add_closing_lines(e, lines);
        }
      },
      event);
  return lines;
}

std::string processing_status(const DocumentStarted& started) {
  // The index counts from 0 and the display from 1: the first of five documents shows as (1/5).
  return "正在处理: " + shown_name(started.document) + " (" + number(started.index + 1) + "/" + number(started.count) +
         ")";
}

std::string planning_status(const DocumentPlanned& planned) {
  return "正在预览: " + shown_name(planned.plan.document) + " (" + number(planned.index + 1) + "/" +
         number(planned.count) + ")";
}

std::string finished_status(const RunFinished& finished) {
  const BatchTotals& totals = finished.totals;
  // Tested before the run's kind, so a stopped run of any kind reports how far it got and not that
  // it was completed.
  if (totals.stopped()) return stopped_status(totals);
  if (finished.kind == RunKind::plan) {
    return "预览完成: 将调整 " + number(totals.rewritten) + " 个文件中的 " + number(totals.adjusted) + " 张图片";
  }
  if (finished.kind == RunKind::remove_backups) {
    std::string text = "删除完成: 删除了 " + number(totals.rewritten) + " 个文件的备份";
    // Failures are mentioned only when there are some, which keeps the usual status line short.
    if (totals.failed > 0) text += ", 失败 " + number(totals.failed) + " 个";
    return text;
  }
  if (finished.kind == RunKind::restore) {
    std::string text = "恢复完成: 恢复 " + number(totals.rewritten) + " 个文件";
    if (totals.failed > 0) text += ", 失败 " + number(totals.failed) + " 个";
    return text;
  }
  const std::string done = "处理完成: 成功 " + number(totals.rewritten) + " 个文件, 调整 ";
  if (totals.drawingml == 0) return done + number(totals.adjusted) + " 张v:shape图片";
  // In the totals adjusted covers both kinds of picture, so the v:shape share is what remains
  // after the DrawingML ones: 12 adjusted with 5 DrawingML gives 7 and 5. The counts are unsigned,
  // so drawingml must not exceed adjusted.
  return done + number(totals.adjusted - totals.drawingml) + " 张v:shape图片和 " + number(totals.drawingml) +
         " 张DrawingML图片";
}

std::string closing_notice(const RunFinished& finished) {
  std::string text = finished_status(finished);
  // Restore and removal name their failures in the status text itself, so only a resize gets the
  // extra line, also when it was stopped.
  if (finished.kind == RunKind::resize) text += "\n" + skipped_and_failed(finished.totals);
  if (finished.totals.drawingml_left > 0) text += "\n" + drawingml_left(finished.totals);
  return text;
}

std::string remove_backups_question(std::string_view folder, const BackupCounts& counts, bool originals) {
  std::string text = "将删除文件夹 " + escape_control_characters(folder) + " 中 " + number(counts.documents) +
                     " 个文档的备份:\n  " + number(counts.latest) + " 个上次调整前的版本 (.bak)";
  // The originals are listed only when they are to be deleted too, so the question names just what
  // the answer will remove.
  if (originals) text += "\n  " + number(counts.originals) + " 个最初的原件 (.orig.bak)";
  return text + "\n只删除本程序创建的备份。删除后无法恢复。\n\n是否继续?";
}

std::string remove_backups_choice(const BackupCounts& counts) {
  return "找到 " + number(counts.documents) + " 个文档的备份: " + number(counts.latest) +
         " 个上次调整前的版本 (.bak)，" + number(counts.originals) +
         " 个最初的原件 (.orig.bak)。\n只会删除本程序创建的备份。\n\n请选择要删除的备份:";
}

std::string about_text() {
  return "Dorvanel " + std::string(kVersion) +
         "\n\n批量调整文件夹中 Word 文档（.docx）的图片尺寸，并在每个文档旁保留备份。\n命令行: dorvanel-cli --help";
}

std::string log_saved(std::string_view path) { return "日志已保存到 " + escape_control_characters(path); }

std::string log_not_saved(std::string_view path, std::string_view reason) {
  return "无法保存日志到 " + escape_control_characters(path) + ": " + std::string(reason);
}

std::string window_usage(std::string_view program) {
  return "用法: " + std::string(program) +
         " [文件夹]\n\n打开 Dorvanel 窗口，批量调整文件夹中 Word 文档的图片尺寸。\n给出文件夹时从该文件夹开始。\n\n"
         "选项:\n  -h, --help     显示帮助并退出\n  --version      显示版本并退出\n\n命令行版本: dorvanel-cli --help\n";
}

std::string unknown_window_option(std::string_view option) {
  return "无法识别的选项: " + escape_control_characters(option) + "\n运行时加上 --help 可查看用法";
}

// Both counts have the same type and the sentence names them in the opposite order to the
// parameters, so swapped arguments would compile and give a wrong question.
std::string restore_question(std::size_t with_backup, std::size_t documents) {
  return "在 " + number(documents) + " 个文件中，有 " + number(with_backup) +
         " 个文件有备份。\n恢复会用备份替换这些文件的当前内容（备份本身保留）。\n\n请选择要恢复的版本:";
}

std::vector<std::string> detection_lines(const DocumentDetection& document, bool debug) {
  std::vector<std::string> lines;
  // The details come before the verdict, so a failure met while counting can appear twice in debug
  // mode: once as a detail and once in the line for the document.
  if (debug) add_detection_lines(document.detection, lines);
  const std::string name = shown_name(document.document);
  const std::size_t count = document.detection.count();
  // A failure takes the place of the count, because a number found before the error could pass for
  // the full result.
  if (const auto failure = document.detection.failure()) {
    lines.push_back("✗ " + name + ": 处理错误 - " + describe(*failure));
  } else {
    lines.push_back(count > 0 ? "✓ " + name + ": 找到 " + number(count) + " 张图片" : "✗ " + name + ": 未检测到图片");
  }
  return lines;
}

std::string detection_summary(const DetectionSummary& summary) {
  return "检测完成，共在 " + number(summary.documents.size()) + " 个文件中找到 " + number(summary.total) + " 张图片";
}

std::string shape_report_header(const std::filesystem::path& document) {
  // The leading line break leaves a blank line before the report, so one returned string covers
  // two lines of output.
  return "\n=== 详细分析文件（v:shape格式）: " + shown_name(document) + " ===";
}

// Some entries start with a line break to set off a section, so the number of strings is not the
// number of lines shown. A failed analysis returns its reason alone.
std::vector<std::string> shape_report_lines(const ShapeReport& report) {
  std::vector<std::string> lines;
  if (report.failure) {
    lines.push_back("分析失败: " + describe(*report.failure));
    return lines;
  }
  // This total is shape_count, while the loop below numbers only the shapes that have details; the
  // two need not be equal.
  lines.push_back("找到 " + number(report.shape_count) + " 个v:shape元素");
  for (std::size_t k = 1; k <= report.details.size(); ++k) {
    const ShapeDetail& shape = report.details[k - 1];
    lines.push_back("\n  v:shape元素 " + number(k) + ":");
    // Attributes the shape does not have are left out rather than shown as empty, so a missing
    // style can be told from an empty one.
    if (shape.style) lines.push_back("    样式: " + *shape.style);
    if (shape.width) lines.push_back("    宽度: " + *shape.width);
    if (shape.height) lines.push_back("    高度: " + *shape.height);
    if (shape.has_image_data) lines.push_back("    包含图片数据");
    if (shape.source) lines.push_back("    图片源: " + *shape.source);
    lines.push_back("    内容预览: " + shape.preview + (shape.preview_cut ? "..." : ""));
  }
  lines.push_back("\n  XML片段示例（包含v:shape）:");
  for (const FragmentLine& line : report.fragments) lines.push_back("    行 " + number(line.number) + ": " + line.text);
  if (report.pictures) {
    const auto of_kind = [&](PictureKind kind) {
      // count_if returns a signed type, so the cast is needed to match what number takes; a count
      // is never negative.
      return static_cast<std::size_t>(std::count_if(report.pictures->begin(), report.pictures->end(),
                                                    [&](const PictureDetail& p) { return p.kind == kind; }));
    };
    lines.push_back("\n在正文、页眉页脚和注释中找到 " + number(of_kind(PictureKind::drawingml)) +
                    " 张DrawingML图片和 " + number(of_kind(PictureKind::vml)) + " 张VML图片");
    // Each kind has its own running number. For a DrawingML picture, a VML picture and another
    // DrawingML picture the labels are 1, 1 and 2.
    std::size_t drawings = 0;
    std::size_t vml = 0;
    for (const PictureDetail& picture : *report.pictures) {
      const bool drawing = picture.kind == PictureKind::drawingml;
      // Only the chosen side of the conditional is evaluated, so one counter moves for each
      // picture. The sizes are EMU turned into centimetres with two decimals: 1800000 EMU, at
      // 360000 to the centimetre, are shown as 5.00.
      lines.push_back(std::string(drawing ? "  DrawingML图片 " : "  VML图片 ") + number(drawing ? ++drawings : ++vml) +
                      ": " + picture.part + ", " +
                      format_fixed(static_cast<double>(picture.cx) / kEmuPerCentimetre, 2) + " × " +
                      format_fixed(static_cast<double>(picture.cy) / kEmuPerCentimetre, 2) + " 厘米" +
                      (picture.quarter_turned ? "，旋转90°或270°" : ""));
    }
  }
  return lines;
}

// The cases set only the first line, and the pointer to --help is added once at the end so that
// all argument errors close the same way.
std::string argument_problem(ArgumentProblem problem, std::string_view detail) {
  const std::string what(detail);
  std::string text;
  switch (problem) {
    case ArgumentProblem::no_command: text = "请指定一个命令: " + what; break;
    case ArgumentProblem::missing_option: text = "缺少必需的选项 " + what; break;
    case ArgumentProblem::missing_value: text = "选项 " + what + " 缺少值"; break;
    case ArgumentProblem::unexpected: text = "无法识别的参数: " + what; break;
    case ArgumentProblem::invalid: text = "参数有误: " + what; break;
  }
  return text + "\n运行时加上 --help 可查看用法";
}

// The accepted names come from unit_name_list() and are not written out here, so the message
// follows that list when it changes.
std::string unknown_unit(std::string_view name) {
  return "未知的单位: " + std::string(name) + "（可用: " + unit_name_list() + "）";
}

}  // namespace dorvanel::texts
