#include "resize/package_rewrite.hpp"

#include <optional>
#include <string>

#include "base/error.hpp"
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
                   std::stop_token stop) {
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
  writer.close(stop);
}

}  // namespace

fs::path backup_path(const fs::path& document) { return with_suffix(document, ".bak"); }
fs::path temporary_package_path(const fs::path& document) { return with_suffix(document, ".temp"); }
fs::path temporary_backup_path(const fs::path& document) { return with_suffix(document, ".bak.temp"); }

RewriteResult adjust_vshape_images(const fs::path& document, const ResizeTarget& target, const LiveOptions& options,
                                   const RewriteSteps& steps, std::stop_token abandon) {
  const fs::path backup = backup_path(document);
  const fs::path temporary = temporary_package_path(document);
  const fs::path temporary_backup = temporary_backup_path(document);
  const auto report = [&](const RewriteStep& step) {
    if (steps) steps(step);
  };
  const auto stop_if_abandoned = [&] {
    if (abandon.stop_requested()) throw Cancelled();
  };

  // Held until the cleanup below is done: the temporary files belong to the
  // run that holds the lock, and what a crashed run left under their names
  // is cleared just before each is made.
  const DocumentLock lock(document);
  bool package_written = false;
  try {
    std::optional<ZipReader> source;
    source.emplace(document);
    const std::uint64_t main_index = source->require(kMainPartName);
    const std::string text = source->read(main_index);
    stop_if_abandoned();
    // Rewriting text with invalid sequences would silently drop their bytes.
    if (!is_valid_utf8(text)) fail_entry(ErrorKind::entry_not_utf8, document, std::string(kMainPartName));

    StyleRewrite rewrite = rewrite_vshape_styles(text, target, options);
    stop_if_abandoned();
    if (rewrite.text == text && !options.force()) return {rewrite.tally, false};

    report(StylesRewritten{rewrite.tally});
    stop_if_abandoned();
    // A document that may not be replaced is refused before its backup is
    // touched: the backup of an earlier run stays as it was.
    ensure_replaceable(document);
    remove_quietly(temporary_backup);
    copy_file_durably(document, backup, temporary_backup, abandon);
    report(BackupMade{backup});

    stop_if_abandoned();
    remove_quietly(temporary);
    write_package(*source, main_index, std::move(rewrite.text), temporary, abandon);
    package_written = true;
    source.reset();  // closed before the document is replaced

    stop_if_abandoned();
    ensure_replaceable(document);
    ensure_unchanged(document, lock.identity());
    copy_permissions(document, temporary);
    replace_file(temporary, document);
    package_written = false;
    report(DocumentReplaced{});
    return {rewrite.tally, true};
  } catch (...) {
    // The copy and the package writer remove what they made when they
    // fail; a package written but not put in place is removed here.
    if (package_written) remove_quietly(temporary);
    if (abandon.stop_requested()) throw Cancelled();
    throw;
  }
}

}  // namespace dorvanel
