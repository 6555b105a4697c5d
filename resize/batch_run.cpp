#include "resize/batch_run.hpp"

#include <exception>

#include "base/utf8.hpp"
#include "inspect/image_detection.hpp"
#include "resize/package_rewrite.hpp"

namespace dorvanel {

BatchTotals process_files(const std::vector<std::filesystem::path>& documents, const ResizeTarget& target,
                          RunFlags& flags, const LiveOptions& options, BatchEvents& events) {
  const Log log = [&events](const std::string& message) { events.log(message); };
  const std::size_t n = documents.size();
  const std::string count = std::to_string(n);
  BatchTotals totals;

  log("开始处理 " + count + " 个文件...");
  for (std::size_t i = 0; i < n; ++i) {
    if (flags.abandon) {
      flags.processing = false;
      return totals;
    }
    if (flags.stop_requested) {
      log("处理已停止");
      break;
    }
    const std::string name = base_name(documents[i]);
    events.progress(static_cast<double>(i) / static_cast<double>(n) * 100.0);
    events.status("正在处理: " + name + " (" + std::to_string(i + 1) + "/" + count + ")");
    try {
      const std::size_t pictures = simple_image_detection(documents[i], options, log);
      if (pictures == 0) {
        log("⚠ " + name + ": 没有检测到图片，跳过");
        ++totals.handled;
        continue;
      }
      log("文件 " + name + " 中检测到 " + std::to_string(pictures) + " 张图片");
      const std::size_t tally = adjust_vshape_images(documents[i], target, options, log, &flags.abandon);
      ++totals.rewritten;
      totals.adjusted += tally;
      log(tally > 0 ? "✓ " + name + ": 调整了 " + std::to_string(tally) + " 张v:shape图片"
                    : "✓ " + name + ": 没有调整图片");
    } catch (const RewriteAbandoned&) {
      flags.processing = false;
      return totals;
    } catch (const std::exception& error) {
      log("✗ " + name + ": 处理错误 - " + error.what());
      ++totals.failed;
    }
    ++totals.handled;
  }

  const std::string summary = "处理完成: 成功 " + std::to_string(totals.rewritten) + " 个文件, 调整 " +
                              std::to_string(totals.adjusted) + " 张v:shape图片";
  events.progress(100.0);
  events.status(summary);
  events.running(false);
  flags.processing = false;
  log("处理完成: 共 " + std::to_string(totals.handled) + " 个文件, 成功 " + std::to_string(totals.rewritten) +
      " 个, 调整图片 " + std::to_string(totals.adjusted) + " 张");
  if (!flags.stop_requested) events.completed(summary);
  return totals;
}

}  // namespace dorvanel
