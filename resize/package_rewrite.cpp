#include "resize/package_rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_system.hpp"
#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"
#include "inspect/markup.hpp"
#include "inspect/package_parts.hpp"
#include "inspect/pictures.hpp"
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
      const std::uint64_t added = writer.add_kept(source.entry_name(i), *found->second->content);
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
  bool valid = false;
  if (const auto found = texts.by_index.find(index); found != texts.by_index.end()) {
    text = std::move(found->second);
    texts.by_index.erase(found);
    valid = texts.valid_utf8.erase(index) > 0;
  } else {
    text = source.read(index);
  }
  if (!valid && !is_valid_utf8(text))
    fail_entry(ErrorKind::entry_not_utf8, document, std::string(source.entry_name(index)));
  return text;
}

// Keeps a part's text, read and checked by read_part, for the next step.
void keep_checked(PartTexts& texts, std::uint64_t index, std::string text) {
  texts.by_index.insert_or_assign(index, std::move(text));
  texts.valid_utf8.insert(index);
}

// The style attribute's value in a tag, when it has one.
std::optional<std::string> style_of(std::string_view tag) {
  const auto style = find_attribute(tag, "style");
  if (!style) return std::nullopt;
  return std::string(style->value);
}

// A VML style's width and height in EMU, as far as it states them in a
// known unit.
Extent extent_of_style(std::string_view style) {
  Extent extent;
  std::size_t begin = 0;
  while (begin < style.size()) {
    std::size_t stop = style.find(';', begin);
    if (stop == std::string_view::npos) stop = style.size();
    const std::string_view declaration = style.substr(begin, stop - begin);
    begin = stop + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_unicode_space(declaration.substr(0, colon));
    const bool is_width = same_ascii_letters(name, "width");
    if (!is_width && !same_ascii_letters(name, "height")) continue;
    const std::string_view value = trim_unicode_space(declaration.substr(colon + 1));
    std::size_t digits = 0;
    while (digits < value.size() && ((value[digits] >= '0' && value[digits] <= '9') || value[digits] == '.')) ++digits;
    const auto number = parse_decimal_real(value.substr(0, digits));
    const std::string_view unit = trim_unicode_space(value.substr(digits));
    static constexpr std::pair<std::string_view, double> kUnits[] = {{"pt", 12700},  {"px", 9525},  {"in", 914400},
                                                                     {"cm", 360000}, {"mm", 36000}, {"pc", 152400}};
    for (const auto& [known, per] : kUnits) {
      if (!number || !same_ascii_letters(unit, known) || !std::isfinite(*number * per) || *number * per > 9.2e18)
        continue;
      (is_width ? extent.cx : extent.cy) = std::llround(*number * per);
    }
  }
  return extent;
}

Where where_of(PartRole role) {
  switch (role) {
    case PartRole::header: return Where::header;
    case PartRole::footer: return Where::footer;
    case PartRole::footnotes: return Where::footnote;
    case PartRole::endnotes: return Where::endnote;
    case PartRole::comments: return Where::comment;
    case PartRole::main: break;
  }
  return Where::body;
}

// The VML rewrite of the main part: every tag whose styles change, listed
// with the picture it is where it is one.
void plan_styles(const ZipReader& source, const fs::path& document, PartTexts& texts, const ResizeTarget& target,
                 const ResizeOptions& options, PlanDetail detail, PlannedPackage& planned) {
  const std::uint64_t main_index = source.require(kMainPartName);
  std::string text = read_part(source, main_index, document, texts);
  // The picture model reads the tags as the rewrite goes through them.
  std::optional<PictureSearch> search;
  if (detail != PlanDetail::counts || may_hold_drawingml_pictures(text)) search.emplace(text);
  const auto also_search = [&](const Tag& tag) { search->on_tag(tag); };
  StyleRewrite rewrite = in_context(document, kMainPartName, [&] {
    return vshape_style_edits(text, target, options, search ? std::function<void(const Tag&)>(also_search) : nullptr);
  });
  const PartPictures pictures = search ? std::move(*search).finish() : PartPictures{};
  DocumentPlan& plan = planned.plan;
  plan.vml_changed = rewrite.tally;
  // Its DrawingML pictures keep their size, rewritten or not: the run tells.
  plan.drawingml_left = pictures.count(PictureKind::drawingml);
  const auto done = [&] {
    if (!rewrite.edits.empty()) plan.parts.push_back(PartPlan{main_index, std::move(rewrite.edits), false});
    keep_checked(planned.texts, main_index, std::move(text));
  };
  if (detail == PlanDetail::counts) {
    done();
    return;
  }
  auto next_picture = pictures.pictures.begin();
  for (const TextEdit& edit : rewrite.edits) {
    PlannedPicture entry;
    entry.part = std::string(kMainPartName);
    entry.kind = PictureKind::vml;
    entry.resize = true;
    const std::string_view tag = std::string_view(text).substr(edit.span.begin, edit.span.size);
    entry.style_before = style_of(tag);
    entry.style_after = style_of(edit.text);
    if (entry.style_before) entry.before = extent_of_style(*entry.style_before);
    if (entry.style_after) entry.after = extent_of_style(*entry.style_after);
    // Edits and pictures both come in the text's order: one walk pairs them.
    const auto before_edit = [&](const Picture& p) {
      return p.element.begin < edit.span.begin || (p.element.begin == edit.span.begin && p.kind != PictureKind::vml);
    };
    while (next_picture != pictures.pictures.end() && before_edit(*next_picture)) ++next_picture;
    const auto picture = next_picture != pictures.pictures.end() && next_picture->element.begin == edit.span.begin
                             ? next_picture
                             : pictures.pictures.end();
    entry.picture = picture != pictures.pictures.end();
    if (entry.picture) {
      entry.where = picture->placement == Placement::table      ? Where::table
                    : picture->placement == Placement::text_box ? Where::text_box
                                                                : Where::body;
      if (picture->names.name)
        entry.name = std::string(std::string_view(text).substr(picture->names.name->begin, picture->names.name->size));
    }
    plan.pictures.push_back(std::move(entry));
  }
  done();
}

// Every picture a reader sees, part by part: the main part first, whose
// sections the others take their text width from.
void plan_every_picture(const ZipReader& source, const fs::path& document, PartTexts& texts,
                        const PartFindings& findings, const ResizeTarget& target, const ResizeOptions& options,
                        PlanDetail detail, const std::function<void()>& stop_if_abandoned, PlannedPackage& planned) {
  const DocumentParts names = document_parts(source);
  struct Part {
    std::uint64_t index;
    std::string name;
    std::optional<Where> where;
  };
  std::vector<Part> parts = {{source.require(names.main), names.main, std::nullopt}};
  for (const RelatedPart& other : names.others) {
    // A part named but missing is no part.
    if (const auto index = source.find_last(other.name)) parts.push_back({*index, other.name, where_of(other.role)});
  }
  DocumentPlan& plan = planned.plan;
  std::vector<std::int64_t> section_text_widths;
  const bool keep_aspect = options.keep_aspect;
  for (const Part& part : parts) {
    std::string text = read_part(source, part.index, document, texts);
    stop_if_abandoned();
    PartContext context{part.name, part.where, section_text_widths, {}};
    // Where each picture's image comes from is only listed.
    std::optional<PartRelationships> relationships;
    if (detail == PlanDetail::every_picture) {
      relationships.emplace(source, part.name);
      context.media = [&](std::string_view id) { return relationships->target(id); };
    }
    const auto found = findings.find(part.index);
    const PartPictures* found_before = found != findings.end() ? &found->second : nullptr;
    PicturePlan pictures = in_context(
        document, part.name, [&] { return plan_pictures(text, context, target, keep_aspect, found_before, detail); });
    if (!part.where) section_text_widths = std::move(pictures.section_text_widths);
    plan.vml_changed += pictures.vml;
    plan.drawingml_changed += pictures.drawingml;
    for (PlannedPicture& picture : pictures.pictures) plan.pictures.push_back(std::move(picture));
    if (!pictures.edits.empty()) {
      plan.parts.push_back(PartPlan{part.index, std::move(pictures.edits), true});
      keep_checked(planned.texts, part.index, std::move(text));
    }
    stop_if_abandoned();
  }
}

}  // namespace

fs::path backup_path(const fs::path& document) { return with_suffix(document, ".bak"); }
fs::path temporary_package_path(const fs::path& document) { return with_suffix(document, ".temp"); }
fs::path temporary_backup_path(const fs::path& document) { return with_suffix(document, ".bak.temp"); }
fs::path original_backup_path(const fs::path& document) { return with_suffix(document, ".orig.bak"); }

// While it is still open: its number cannot belong to another file yet.
void PendingPackage::drop() noexcept {
  if (folder_) remove_if_written(*folder_, name_, written_.identity);
  folder_.reset();
  written_.file.reset();
}

PendingPackage::~PendingPackage() { drop(); }

FlushesAhead::FlushesAhead(const DocumentFile& document, const WrittenFile& package,
                           std::optional<std::uint64_t> staged, const WorkBeside& beside)
    : on_disk_(std::make_shared<bool>(false)) {
  auto flush = std::make_shared<const FlushAhead>(document, package, staged);
  done_ = beside([flush, on_disk = on_disk_] { *on_disk = (*flush)(); });
}

bool FlushesAhead::on_disk() {
  if (!done_.valid()) return false;
  try {
    done_.get();
  } catch (...) {
    return false;  // the turn flushes, and meets what went wrong
  }
  return *on_disk_;
}

void StagedBackup::drop() noexcept {
  if (folder_) remove_if_written(*folder_, name_, document_);
  folder_.reset();
}

StagedBackup& StagedBackup::operator=(StagedBackup&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::exchange(other.folder_, std::nullopt);
    name_ = std::move(other.name_);
    document_ = other.document_;
    ticket_ = other.ticket_;
  }
  return *this;
}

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
    : folder_(std::exchange(other.folder_, std::nullopt)),
      name_(std::move(other.name_)),
      written_(std::move(other.written_)),
      ready_(other.ready_) {}

PendingPackage& PendingPackage::operator=(PendingPackage&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::exchange(other.folder_, std::nullopt);
    name_ = std::move(other.name_);
    written_ = std::move(other.written_);
    ready_ = other.ready_;
  }
  return *this;
}

PlannedPackage plan_package(const ZipReader& source, const fs::path& document, PartTexts texts,
                            const ResizeTarget& target, const ResizeOptions& options, std::stop_token abandon,
                            PlanDetail detail, const PartFindings& findings) {
  const auto stop_if_abandoned = [&] {
    if (abandon.stop_requested()) throw Cancelled();
  };
  PlannedPackage planned;
  planned.plan.document = document;
  if (options.all_pictures) {
    plan_every_picture(source, document, texts, findings, target, options, detail, stop_if_abandoned, planned);
  } else {
    plan_styles(source, document, texts, target, options, detail, planned);
  }
  planned.plan.outcome = planned.plan.parts.empty() ? PlanOutcome::unchanged : PlanOutcome::resize;
  stop_if_abandoned();
  return planned;
}

PreparedRewrite prepare_as_planned(const ZipReader& source, const fs::path& document, PartTexts texts,
                                   DocumentPlan plan, const ResizeOptions& options) {
  PreparedRewrite rewrite;
  rewrite.summary = StylesRewritten{plan.vml_changed, plan.drawingml_changed, plan.drawingml_left};
  rewrite.changed = !plan.parts.empty();
  if (rewrite.changed || options.force) {
    for (PartPlan& part : plan.parts) {
      rewrite.parts.push_back(NewPart{part.index, read_part(source, part.index, document, texts), std::move(part.edits),
                                      part.keep_method, std::nullopt});
    }
    // Forced, the VML rewrite writes its part again even unchanged, as it
    // always has.
    if (!options.all_pictures && rewrite.parts.empty()) {
      const std::uint64_t main_index = source.require(kMainPartName);
      rewrite.parts.push_back(
          NewPart{main_index, read_part(source, main_index, document, texts), {}, false, std::nullopt});
    }
  }
  rewrite.plan = std::move(plan);
  return rewrite;
}

PreparedRewrite prepare_rewrite(const ZipReader& source, const fs::path& document, PartTexts texts,
                                const ResizeTarget& target, const ResizeOptions& options, std::stop_token abandon,
                                const PartFindings& findings) {
  PlannedPackage planned =
      plan_package(source, document, std::move(texts), target, options, abandon, PlanDetail::counts, findings);
  PreparedRewrite rewrite =
      prepare_as_planned(source, document, std::move(planned.texts), std::move(planned.plan), options);
  if (abandon.stop_requested()) throw Cancelled();
  return rewrite;
}

namespace {

void compress(const ZipReader& source, std::vector<NewPart>& parts) {
  for (NewPart& part : parts) {
    if (part.content) continue;
    if (part.keep_method && source.is_stored(part.index)) {
      part.content = stored_content(part.edits.empty() ? std::move(part.text) : apply_edits(part.text, part.edits));
    } else if (part.edits.empty()) {
      part.content = deflate_content(part.text);
    } else {
      // The new text is never held whole: it passes to the compressor
      // piece by piece.
      part.content = deflate_pieces(edited_pieces(part.text, part.edits));
    }
    part.text = std::string();
    part.edits = std::vector<TextEdit>();
  }
}

// The steps both kinds of rewrite share once the new parts are decided:
// the checks, the backup, and the new package put in place. The package was
// written ahead (`ahead`), or is written from `source` on `beside`'s thread
// while the backup is made.
RewriteResult put_rewrite_in_place(const DocumentFile& document, std::unique_ptr<ZipReader> source,
                                   const StylesRewritten& summary, std::vector<NewPart>* parts,
                                   std::optional<PendingPackage> ahead, StagedBackup staged, FlushesAhead flushes,
                                   const RewriteSteps& steps, std::stop_token abandon, const WorkBeside& beside) {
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
  std::optional<std::pair<WrittenFile, ReadyStamp>> made;
  std::future<void> writing;
  // What the writer made becomes a package that removes itself unless it
  // takes the document's place; once only.
  const auto take_made = [&] {
    if (writing.valid()) writing.get();
    if (made) written_now.emplace(folder, temporary, std::move(made->first), made->second);
    made.reset();
  };
  // Ready to take the document's place once written.
  const auto write = [&] {
    compress(*source, *parts);
    remove_quietly(folder, temporary);
    made = write_ready_package(document, *source, *parts, temporary, abandon);
  };
  try {
    report(summary);
    stop_if_abandoned();
    // A document that may not be replaced, or whose backups are not this
    // program's, is refused before its backup is touched: the backup of an
    // earlier run stays as it was.
    ensure_replaceable(document);
    ensure_not_open_elsewhere(document);
    ensure_backups_trusted(document, backup, original);
    if (!ahead && beside) writing = beside(write);
    // Linked ahead, it is on disk once the folder is flushed, with the
    // backups made ahead of it.
    // What a crashed run left under the temporary name goes either way: a
    // second name of the file that becomes the backup would make the
    // backup one no run trusts.
    remove_leftover(document, temporary_backup);
    // Flushed ahead, the package and the backup linked ahead are on disk.
    const bool on_disk = flushes.on_disk();
    const auto ticket = staged.ticket();
    if (!(ticket && finish_staged_backup(document, backup, *ticket, on_disk))) {
      staged.drop();
      back_up(document, backup, original, temporary_backup, abandon);
    }
    staged.taken();
    report(BackupMade{folder.path() / backup});

    stop_if_abandoned();
    // Without another thread, the package is written after the backup: a
    // failure to write it comes after the backup either way.
    if (!ahead && !beside) write();
    take_made();
    PendingPackage& package = written_now ? *written_now : *ahead;
    source.reset();  // closed before the document is replaced
    stop_if_abandoned();
    ensure_replaceable(document);
    ensure_unchanged(document);
    ReadyStamp ready = package.ready();
    ready.on_disk = on_disk && !written_now;
    move_into_place(document, temporary, package.written(), ready);
    package.placed();
    report(DocumentReplaced{});
    return {summary.tally, true, summary.drawingml, summary.drawingml_left};
  } catch (...) {
    // The copy and the package writer remove what they made when they
    // fail; a package written but not put in place is removed (as it
    // goes), once its writing is over.
    try {
      take_made();
    } catch (...) {
    }
    written_now.reset();
    ahead.reset();
    // A backup linked ahead and not taken goes: a document refused before
    // its backup is touched keeps what it had.
    staged.drop();
    if (abandon.stop_requested()) throw Cancelled();
    throw;
  }
}

}  // namespace

void compress_parts(const ZipReader& source, PreparedRewrite& rewrite) { compress(source, rewrite.parts); }

bool parts_compressed(const PreparedRewrite& rewrite) {
  return std::all_of(rewrite.parts.begin(), rewrite.parts.end(),
                     [](const NewPart& part) { return part.content.has_value(); });
}

std::variant<WrittenRewrite, PreparedRewrite> write_package_ahead(const DocumentFile& document, const ZipReader& source,
                                                                  PreparedRewrite rewrite, const ResizeOptions& options,
                                                                  std::stop_token abandon, const WorkBeside& beside) {
  if (!rewrite.changed && !options.force) return rewrite;
  const Folder& folder = document.folder();
  const fs::path temporary = temporary_package_path(document.name());
  std::pair<WrittenFile, ReadyStamp> written;
  StagedBackup staged;
  try {
    // Never a package for a document that is going to be refused, and
    // never a leftover removed before the document's turn.
    ensure_replaceable(document);
    ensure_not_open_elsewhere(document);
    if (exists_in(folder, temporary)) return rewrite;
    // Its backup too, where it may be made ahead; linked before the package
    // takes the document's owner and permissions, so that the link's new
    // change time is no change the turn copies again.
    const fs::path backup = backup_path(document.name());
    if (const auto ticket = stage_backup(document, backup, original_backup_path(document.name()))) {
      staged = StagedBackup(folder, backup, document.identity(), *ticket);
    }
    compress_parts(source, rewrite);
    written = write_ready_package(document, source, rewrite.parts, temporary, abandon);
  } catch (const EngineError&) {
    // Met again at the document's turn, after the steps it comes after;
    // anything else (no memory) is no reason to try again.
    if (abandon.stop_requested()) throw Cancelled();
    return rewrite;
  }
  std::uint64_t bytes = 0;
  try {
    bytes = file_identity(written.first.file.get()).size;
  } catch (...) {
    // Counted as nothing: the limit on what is written ahead is a guess anyway.
  }
  WrittenRewrite result{rewrite.summary,
                        PendingPackage(folder, temporary, std::move(written.first), written.second),
                        bytes,
                        std::move(staged),
                        {}};
  if (beside) result.flushes = FlushesAhead(document, result.package.written(), result.backup.ticket(), beside);
  return result;
}

RewriteResult write_rewrite(const DocumentFile& document, std::unique_ptr<ZipReader> source, PreparedRewrite rewrite,
                            const ResizeOptions& options, const RewriteSteps& steps, std::stop_token abandon,
                            const WorkBeside& beside) {
  if (abandon.stop_requested()) throw Cancelled();
  const StylesRewritten& summary = rewrite.summary;
  if (!rewrite.changed && !options.force) return {summary.tally, false, summary.drawingml, summary.drawingml_left};
  return put_rewrite_in_place(document, std::move(source), summary, &rewrite.parts, std::nullopt, {}, {}, steps,
                              abandon, beside);
}

RewriteResult replace_with_written(const DocumentFile& document, WrittenRewrite rewrite, const RewriteSteps& steps,
                                   std::stop_token abandon) {
  if (abandon.stop_requested()) throw Cancelled();
  return put_rewrite_in_place(document, nullptr, rewrite.summary, nullptr, std::move(rewrite.package),
                              std::move(rewrite.backup), std::move(rewrite.flushes), steps, abandon, {});
}

RewriteResult adjust_vshape_images(const DocumentFile& document, const ResizeTarget& target,
                                   const ResizeOptions& options, const RewriteSteps& steps, std::stop_token abandon) {
  auto source = std::make_unique<ZipReader>(document.reopen_for_reading(), document.path());
  PreparedRewrite rewrite;
  try {
    rewrite = prepare_rewrite(*source, document.path(), {}, target, options, abandon);
  } catch (...) {
    if (abandon.stop_requested()) throw Cancelled();
    throw;
  }
  return write_rewrite(document, std::move(source), std::move(rewrite), options, steps, abandon);
}

RewriteResult adjust_vshape_images(const fs::path& document, const ResizeTarget& target, const ResizeOptions& options,
                                   const RewriteSteps& steps, std::stop_token abandon) {
  const Folder folder(document.parent_path());
  const DocumentFile file(folder, document.filename());
  return adjust_vshape_images(file, target, options, steps, abandon);
}

}  // namespace dorvanel
