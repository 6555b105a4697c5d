#include "resize/package_rewrite.hpp"

#include <optional>
#include <string>

#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"
#include "resize/style_rewrite.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

// Writes the new package: every entry in the source's order as stored, the
// main part replaced. A name stored twice is written once, with the later
// entry's content at the later place.
void write_package(const ZipReader& source, std::uint64_t main_index, std::string main_part, const fs::path& target,
                   const CancelCheck& cancelled) {
  ZipWriter writer(target);
  for (std::uint64_t i = 0; i < source.entry_count(); ++i) {
    if (source.is_shadowed(i)) continue;
    if (i == main_index) {
      const std::uint64_t added = writer.add(kMainPartName, std::move(main_part));
      writer.copy_attributes(added, source, i);
    } else {
      writer.copy_raw(source, i);
    }
  }
  writer.close(cancelled);
}

}  // namespace

std::size_t adjust_vshape_images(const fs::path& document, const ResizeTarget& target, const LiveOptions& options,
                                 const Log& log, const std::atomic<bool>* abandon) {
  const fs::path backup = with_suffix(document, ".bak");
  const fs::path temporary = with_suffix(document, ".temp");
  const CancelCheck cancelled = [abandon] { return abandon != nullptr && abandon->load(); };
  const auto stop_if_abandoned = [&] {
    if (cancelled()) throw RewriteAbandoned();
  };

  // Held until the cleanup below is done: the ".temp" is this run's alone.
  const DocumentLock lock(document);
  try {
    std::optional<ZipReader> source;
    source.emplace(document);
    const std::uint64_t main_index = source->require(kMainPartName);
    const std::string text = source->read(main_index);
    stop_if_abandoned();
    // Rewriting text with invalid sequences would silently drop their bytes.
    if (!is_valid_utf8(text)) {
      throw ZipError(path_to_utf8(document) + " 中的 " + std::string(kMainPartName) +
                     " 不是有效的 UTF-8 文本，文档未作修改");
    }

    StyleRewrite rewrite = rewrite_vshape_styles(text, target, options);
    stop_if_abandoned();
    if (rewrite.text == text && !options.force()) return rewrite.tally;

    if (options.debug()) log("  修改了 " + std::to_string(rewrite.tally) + " 个v:shape元素的尺寸");
    stop_if_abandoned();
    // A document that may not be replaced is refused before its backup is
    // touched: the backup of an earlier run stays as it was.
    ensure_replaceable(document);
    copy_file_durably(document, backup, cancelled);
    log("  已创建备份: " + path_to_utf8(backup));

    stop_if_abandoned();
    write_package(*source, main_index, std::move(rewrite.text), temporary, cancelled);
    source.reset();  // closed before the document is replaced

    stop_if_abandoned();
    ensure_replaceable(document);
    ensure_unchanged(document, lock.identity());
    copy_permissions(document, temporary);
    replace_file(temporary, document);
    log("  文件已更新");
    return rewrite.tally;
  } catch (...) {
    remove_quietly(temporary);
    // A cancelled copy or package write surfaces as its own error.
    if (cancelled()) throw RewriteAbandoned();
    throw;
  }
}

}  // namespace dorvanel
