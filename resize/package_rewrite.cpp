#include "resize/package_rewrite.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"
#include "inspect/package_parts.hpp"
#include "resize/picture_rewrite.hpp"
#include "resize/style_rewrite.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

// Writes the new package of a document under `temporary`: every entry in
// the source's order as stored, the new parts (compressed) in their
// entries' places. A name stored twice is written once, with the later
// entry's content at the later place. Then gives it the document's owner,
// permissions and attributes and flushes it: ready to take the document's
// place. On failure nothing is left.
std::pair<WrittenFile, ReadyStamp> write_ready_package(const DocumentFile& document, const ZipReader& source,
                                                       const std::vector<NewPart>& parts, const fs::path& temporary,
                                                       std::stop_token stop) {
  ZipWriter writer(document.folder(), temporary, false);
  std::unordered_map<std::uint64_t, const NewPart*> by_index;
  for (const NewPart& part : parts) by_index.emplace(part.index, &part);
  for (std::uint64_t i = 0; i < source.entry_count(); ++i) {
    if (source.is_shadowed(i)) continue;
    const auto found = by_index.find(i);
    if (found != by_index.end()) {
      const std::uint64_t added = writer.add(source.entry_name(i), *found->second->content);
      writer.copy_attributes(added, source, i);
    } else {
      writer.copy_raw(source, i);
    }
  }
  writer.close(stop);
  WrittenFile written = writer.take_written();
  try {
    const ReadyStamp ready = make_ready(document, temporary, written);
    return {std::move(written), ready};
  } catch (...) {
    remove_if_written(document.folder(), temporary, written.identity);
    throw;
  }
}

// A part's text, from those read already or from the package; refused
// unless it is valid UTF-8: rewriting text with invalid sequences would
// silently drop their bytes.
std::string read_part(const ZipReader& source, std::uint64_t index, const fs::path& document, PartTexts& texts) {
  std::string text;
  if (const auto found = texts.find(index); found != texts.end()) {
    text = std::move(found->second);
    texts.erase(found);
  } else {
    text = source.read(index);
  }
  if (!is_valid_utf8(text)) fail_entry(ErrorKind::entry_not_utf8, document, std::string(source.entry_name(index)));
  return text;
}

// Every style of the main part, through the VML rewrite.
PreparedRewrite rewrite_main_part(const ZipReader& source, const fs::path& document, PartTexts& texts,
                                  const ResizeTarget& target, const LiveOptions& options,
                                  const std::function<void()>& stop_if_abandoned) {
  const std::uint64_t main_index = source.require(kMainPartName);
  const std::string text = read_part(source, main_index, document, texts);
  stop_if_abandoned();
  StyleRewrite rewrite = rewrite_vshape_styles(text, target, options);
  PreparedRewrite result;
  result.changed = rewrite.text != text;
  result.summary.tally = rewrite.tally;
  // Its DrawingML pictures keep their size, rewritten or not: the run tells.
  result.summary.drawingml_left = count_drawing_pictures(text);
  if (!result.changed && !options.force()) return result;
  stop_if_abandoned();
  result.parts.push_back(NewPart{main_index, std::move(rewrite.text), false, std::nullopt});
  return result;
}

// The pictures of every part a reader sees.
PreparedRewrite rewrite_every_picture(const ZipReader& source, const fs::path& document, PartTexts& texts,
                                      const ResizeTarget& target, const LiveOptions& options,
                                      const std::function<void()>& stop_if_abandoned) {
  const DocumentParts names = document_parts(source);
  std::vector<std::uint64_t> indexes = {source.require(names.main)};
  for (const RelatedPart& other : names.others) {
    if (other.role == PartRole::comments) continue;  // comments keep their pictures' sizes
    if (const auto index = source.find_last(other.name)) indexes.push_back(*index);  // named but missing: no part
  }
  PreparedRewrite result;
  for (const std::uint64_t index : indexes) {
    const std::string text = read_part(source, index, document, texts);
    stop_if_abandoned();
    PictureRewrite rewrite = rewrite_pictures(text, target, options);
    result.summary.tally += rewrite.vml;
    result.summary.drawingml += rewrite.drawingml;
    if (rewrite.text != text) {
      result.changed = true;
      result.parts.push_back(NewPart{index, std::move(rewrite.text), true, std::nullopt});
    }
    stop_if_abandoned();
  }
  return result;
}

}  // namespace

fs::path backup_path(const fs::path& document) { return with_suffix(document, ".bak"); }
fs::path temporary_package_path(const fs::path& document) { return with_suffix(document, ".temp"); }
fs::path temporary_backup_path(const fs::path& document) { return with_suffix(document, ".bak.temp"); }
fs::path original_backup_path(const fs::path& document) { return with_suffix(document, ".orig.bak"); }

// While it is still open: its number cannot belong to another file yet.
void PendingPackage::remove() noexcept {
  if (folder_ != nullptr) remove_if_written(*folder_, name_, written_.identity);
  folder_ = nullptr;
  written_.file.reset();
}

PendingPackage::~PendingPackage() { remove(); }

fs::path word_owner_file(const fs::path& document) {
  const std::string name = path_to_utf8(document.filename());
  const std::size_t stem = code_point_count(path_to_utf8(document.filename().stem()));
  std::size_t dropped = stem >= 8 ? 2 : stem == 7 ? 1 : 0;
  std::size_t cut = 0;
  for (; dropped > 0; --dropped) next_code_point(name, cut);
  return document.parent_path() / utf8_to_path("~$" + name.substr(cut));
}

fs::path office_lock_file(const fs::path& document) {
  return document.parent_path() / utf8_to_path(".~lock." + path_to_utf8(document.filename()) + "#");
}

void ensure_not_open_elsewhere(const DocumentFile& document) {
  const Folder& folder = document.folder();
  if (exists_in(folder, word_owner_file(document.name())) || exists_in(folder, office_lock_file(document.name()))) {
    fail(ErrorKind::document_in_use, document.path());
  }
}

PendingPackage::PendingPackage(PendingPackage&& other) noexcept
    : folder_(std::exchange(other.folder_, nullptr)),
      name_(std::move(other.name_)),
      written_(std::move(other.written_)),
      ready_(other.ready_) {}

PendingPackage& PendingPackage::operator=(PendingPackage&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, nullptr);
    name_ = std::move(other.name_);
    written_ = std::move(other.written_);
    ready_ = other.ready_;
  }
  return *this;
}

PreparedRewrite prepare_rewrite(const ZipReader& source, const fs::path& document, PartTexts texts,
                                const ResizeTarget& target, const LiveOptions& options, bool all_pictures,
                                std::stop_token abandon) {
  const auto stop_if_abandoned = [&] {
    if (abandon.stop_requested()) throw Cancelled();
  };
  PreparedRewrite rewrite = all_pictures
                                ? rewrite_every_picture(source, document, texts, target, options, stop_if_abandoned)
                                : rewrite_main_part(source, document, texts, target, options, stop_if_abandoned);
  stop_if_abandoned();
  return rewrite;
}

void compress_parts(const ZipReader& source, PreparedRewrite& rewrite) {
  for (NewPart& part : rewrite.parts) {
    if (part.content) continue;
    if (part.keep_method && source.is_stored(part.index)) {
      part.content = stored_content(std::move(part.text));
    } else {
      part.content = deflate_content(part.text);
    }
    part.text = std::string();
  }
}

bool write_package_ahead(const DocumentFile& document, const ZipReader& source, PreparedRewrite& rewrite,
                         const LiveOptions& options, std::stop_token abandon) {
  if (!rewrite.changed && !options.force()) return false;
  const Folder& folder = document.folder();
  const fs::path temporary = temporary_package_path(document.name());
  std::pair<WrittenFile, ReadyStamp> written;
  try {
    // Never a package for a document that is going to be refused, and
    // never a leftover removed before the document's turn.
    ensure_replaceable(document);
    ensure_not_open_elsewhere(document);
    if (exists_in(folder, temporary)) return false;
    compress_parts(source, rewrite);
    written = write_ready_package(document, source, rewrite.parts, temporary, abandon);
  } catch (...) {
    if (abandon.stop_requested()) throw Cancelled();
    return false;
  }
  rewrite.package.emplace(folder, temporary, std::move(written.first), written.second);
  rewrite.parts.clear();
  return true;
}

RewriteResult write_rewrite(const DocumentFile& document, std::unique_ptr<ZipReader> source, PreparedRewrite rewrite,
                            const LiveOptions& options, const RewriteSteps& steps, std::stop_token abandon) {
  const Folder& folder = document.folder();
  const fs::path& name = document.name();
  const fs::path backup = backup_path(name);
  const fs::path original = original_backup_path(name);
  const fs::path temporary = temporary_package_path(name);
  const fs::path temporary_backup = temporary_backup_path(name);
  const auto report = [&](const RewriteStep& step) {
    if (steps) steps(step);
  };
  const auto stop_if_abandoned = [&] {
    if (abandon.stop_requested()) throw Cancelled();
  };

  // The document stays locked until the cleanup below is done: the
  // temporary files belong to the run that holds the lock, and what a
  // crashed run left under their names is cleared just before each is made.
  std::optional<PendingPackage> written_now;
  std::future<std::pair<WrittenFile, ReadyStamp>> writing;
  try {
    stop_if_abandoned();
    const StylesRewritten summary = rewrite.summary;
    if (!rewrite.changed && !options.force()) return {summary.tally, false, summary.drawingml, summary.drawingml_left};

    report(summary);
    stop_if_abandoned();
    // A document that may not be replaced, or whose backups are not this
    // program's, is refused before its backup is touched: the backup of an
    // earlier run stays as it was.
    ensure_replaceable(document);
    ensure_not_open_elsewhere(document);
    ensure_backups_trusted(document, backup, original);
    if (!rewrite.package) {
      // Written on another thread while the backup is made, so that the two
      // wait on the disk together; ready to take the document's place.
      writing = std::async(std::launch::async, [&] {
        compress_parts(*source, rewrite);
        remove_quietly(folder, temporary);
        return write_ready_package(document, *source, rewrite.parts, temporary, abandon);
      });
    }
    remove_quietly(folder, temporary_backup);
    back_up(document, backup, original, temporary_backup, abandon);
    report(BackupMade{folder.path() / backup});

    stop_if_abandoned();
    if (writing.valid()) {
      auto [file, ready] = writing.get();
      written_now.emplace(folder, temporary, std::move(file), ready);
    }
    PendingPackage& package = written_now ? *written_now : *rewrite.package;
    source.reset();  // closed before the document is replaced
    stop_if_abandoned();
    ensure_replaceable(document);
    ensure_unchanged(document);
    move_into_place(document, temporary, package.written(), package.ready());
    package.placed();
    report(DocumentReplaced{});
    return {summary.tally, true, summary.drawingml, summary.drawingml_left};
  } catch (...) {
    // The copy and the package writer remove what they made when they
    // fail; a package written but not put in place is removed (as it
    // goes), once its writing is over.
    if (writing.valid()) {
      try {
        auto [file, ready] = writing.get();
        written_now.emplace(folder, temporary, std::move(file), ready);
      } catch (...) {
      }
    }
    written_now.reset();
    if (abandon.stop_requested()) throw Cancelled();
    throw;
  }
}

RewriteResult adjust_vshape_images(const DocumentFile& document, const ResizeTarget& target, const LiveOptions& options,
                                   const RewriteSteps& steps, std::stop_token abandon, bool all_pictures) {
  auto source = std::make_unique<ZipReader>(document.reopen_for_reading(), document.path());
  PreparedRewrite rewrite;
  try {
    rewrite = prepare_rewrite(*source, document.path(), {}, target, options, all_pictures, abandon);
  } catch (...) {
    if (abandon.stop_requested()) throw Cancelled();
    throw;
  }
  return write_rewrite(document, std::move(source), std::move(rewrite), options, steps, abandon);
}

RewriteResult adjust_vshape_images(const fs::path& document, const ResizeTarget& target, const LiveOptions& options,
                                   const RewriteSteps& steps, std::stop_token abandon, bool all_pictures) {
  const Folder folder(document.parent_path());
  const DocumentFile file(folder, document.filename());
  return adjust_vshape_images(file, target, options, steps, abandon, all_pictures);
}

}  // namespace dorvanel
