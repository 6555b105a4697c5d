#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include "base/file_system.hpp"
#include "base/zip_archive.hpp"
#include "inspect/image_detection.hpp"
#include "resize/plan.hpp"
#include "resize/resize_job.hpp"

namespace dorvanel {

// The files a rewrite keeps beside a document: its backup, and the two
// temporary files that exist only while the rewrite holds the document's
// lock (or after a crash, until the next rewrite of that document).
std::filesystem::path backup_path(const std::filesystem::path& document);             // "{path}.bak"
std::filesystem::path temporary_package_path(const std::filesystem::path& document);  // "{path}.temp"
std::filesystem::path temporary_backup_path(const std::filesystem::path& document);   // "{path}.bak.temp"
// The first backup a folder ever had of the document, kept when a later run
// would replace a backup that differs from the document.
std::filesystem::path original_backup_path(const std::filesystem::path& document);  // "{path}.orig.bak"

// The files an office program puts beside a document it has open: Word's
// owner file ("~$" and the name, of which Word drops the first character
// when the name before its extension has seven, the first two when it has
// eight or more) and LibreOffice's lock file (".~lock.{name}#").
std::filesystem::path word_owner_file(const std::filesystem::path& document);
std::filesystem::path office_lock_file(const std::filesystem::path& document);

// Fails with document_in_use while another program has the document open,
// as the files it keeps beside it tell: replacing it then would lose what
// that program saves next, or what it has just saved.
void ensure_not_open_elsewhere(const DocumentFile& document);

// What a rewrite has done so far, reported as it happens.
struct StylesRewritten {  // the new parts will be written
  std::size_t tally = 0;
  // DrawingML pictures resized (every picture a reader sees), or left as
  // they were in the main part (the VML rewrite).
  std::size_t drawingml = 0;
  std::size_t drawingml_left = 0;
  bool operator==(const StylesRewritten&) const = default;
};
struct BackupMade {
  std::filesystem::path backup;
  bool operator==(const BackupMade&) const = default;
};
struct DocumentReplaced {
  bool operator==(const DocumentReplaced&) const = default;
};
using RewriteStep = std::variant<StylesRewritten, BackupMade, DocumentReplaced>;
using RewriteSteps = std::function<void(const RewriteStep&)>;

struct RewriteResult {
  // Style attributes whose value the rewrite changed.
  std::size_t tally = 0;
  // False when nothing changed and force was off: the document is untouched.
  bool replaced = false;
  // DrawingML pictures whose size changed (every picture a reader sees).
  std::size_t drawingml = 0;
  // DrawingML pictures of the main part that the VML rewrite left as they
  // were.
  std::size_t drawingml_left = 0;
  bool operator==(const RewriteResult&) const = default;
};

// A part's text as read and the edits it takes, for the entry at `index`,
// and once compressed its new content as written. The edits are made as the
// part is compressed, so that no new text is held in between.
struct NewPart {
  std::uint64_t index = 0;
  std::string text;             // emptied once compressed
  std::vector<TextEdit> edits;  // emptied once compressed
  bool keep_method = false;     // a stored entry stays stored; otherwise deflated
  std::optional<EntryContent> content;
};

// A new package written ahead under a document's temporary name, ready to
// take its place, and kept open until it does; removed when dropped before
// it did.
class PendingPackage {
 public:
  PendingPackage(const Folder& folder, std::filesystem::path name, WrittenFile written, const ReadyStamp& ready)
      : folder_(folder), name_(std::move(name)), written_(std::move(written)), ready_(ready) {}
  ~PendingPackage();
  PendingPackage(PendingPackage&& other) noexcept;
  PendingPackage& operator=(PendingPackage&& other) noexcept;
  PendingPackage(const PendingPackage&) = delete;
  PendingPackage& operator=(const PendingPackage&) = delete;

  const FileIdentity& identity() const { return written_.identity; }
  WrittenFile& written() { return written_; }
  const ReadyStamp& ready() const { return ready_; }
  // It took the document's place: nothing is left to remove.
  void placed() { folder_.reset(); }
  // Removes it now, while it is still open (and its document still
  // locked): what its holder does before letting the lock go.
  void drop() noexcept;

 private:
  std::optional<Folder> folder_;  // shared with the run; none once placed
  std::filesystem::path name_;
  WrittenFile written_;
  ReadyStamp ready_;
};

// A document's backup linked ahead of its turn (stage_backup): until the
// turn takes it, it is a second name of the unchanged document, removed
// when dropped.
class StagedBackup {
 public:
  StagedBackup() = default;
  StagedBackup(const Folder& folder, std::filesystem::path name, const FileIdentity& document, std::uint64_t ticket)
      : folder_(folder), name_(std::move(name)), document_(document), ticket_(ticket) {}
  ~StagedBackup() { drop(); }
  StagedBackup(StagedBackup&& other) noexcept
      : folder_(std::exchange(other.folder_, std::nullopt)),
        name_(std::move(other.name_)),
        document_(other.document_),
        ticket_(other.ticket_) {}
  StagedBackup& operator=(StagedBackup&& other) noexcept;
  StagedBackup(const StagedBackup&) = delete;
  StagedBackup& operator=(const StagedBackup&) = delete;

  // Its ticket in the folder's count of backups linked ahead; none once
  // taken or when none was made.
  std::optional<std::uint64_t> ticket() const { return folder_ ? std::optional(ticket_) : std::nullopt; }
  // The turn took it: from now on it is the backup, whatever follows.
  void taken() { folder_.reset(); }
  void drop() noexcept;

 private:
  std::optional<Folder> folder_;  // none once taken or when none was made
  std::filesystem::path name_;
  FileIdentity document_;
  std::uint64_t ticket_ = 0;
};

// A rewrite worked out in memory, ready to be written once its parts are
// compressed.
struct PreparedRewrite {
  DocumentPlan plan;  // what it decided; its parts' edits moved into `parts`
  StylesRewritten summary;
  bool changed = false;
  std::vector<NewPart> parts;  // empty when nothing changed and force is off
};

// Starts `work` on another thread and returns its end. The batch lends its
// scheduler's writer; without one, the work is done on the spot.
using WorkBeside = std::function<std::future<void>(std::function<void()> work)>;

// The flushes of a package written ahead (FlushAhead), made beside the
// turns: the document's turn waits for them instead of making them.
class FlushesAhead {
 public:
  FlushesAhead() = default;
  FlushesAhead(const DocumentFile& document, const WrittenFile& package, std::optional<std::uint64_t> staged,
               const WorkBeside& beside);
  FlushesAhead(const DocumentFile&, const WrittenFile&, bool, const WorkBeside&) = delete;
  // Whether they put all on disk; waits for them. False when none were made.
  bool on_disk();

 private:
  std::future<void> done_;
  std::shared_ptr<bool> on_disk_;
};

// A rewrite whose new package is written ahead under the document's
// temporary name: all that is left is the backup and the rename.
struct WrittenRewrite {
  StylesRewritten summary;
  PendingPackage package;
  std::uint64_t bytes = 0;  // its size as written (the package's identity is taken when it is created)
  StagedBackup backup;      // the backup linked ahead, where the file system let it be
  FlushesAhead flushes;     // those of the package, and of the backup linked ahead
};

// What a run decides for one package: its plan, with the texts of the
// parts the plan edits as they were read.
struct PlannedPackage {
  DocumentPlan plan;
  PartTexts texts;
};

// Reads the parts (taking those in `texts`, read before, instead of
// inflating them again, and the pictures in `findings` instead of
// searching them again) and decides, without writing anything: in the VML
// mode every style of the main part (rewrite_vshape_styles), otherwise
// every picture of the main part, headers, footers, notes and comments by
// the target's rules (plan_pictures; comments keep theirs). Fails as a
// rewrite would (a part that is no valid UTF-8, say). Throws Cancelled when
// `abandon` is requested. With PlanDetail::counts it lists no pictures.
PlannedPackage plan_package(const ZipReader& source, const std::filesystem::path& document, PartTexts texts,
                            const ResizeTarget& target, const ResizeOptions& options, std::stop_token abandon = {},
                            PlanDetail detail = PlanDetail::every_picture, const PartFindings& findings = {});

// The new parts exactly as a plan of this package says (made from it as it
// is now), reading the parts it edits (from `texts` where they were read
// before). Touches nothing on disk.
PreparedRewrite prepare_as_planned(const ZipReader& source, const std::filesystem::path& document, PartTexts texts,
                                   DocumentPlan plan, const ResizeOptions& options);

// The in-memory half of adjust_vshape_images: plans the package and makes
// the new parts exactly as the plan says. Touches nothing on disk.
// Throws Cancelled when `abandon` is requested.
PreparedRewrite prepare_rewrite(const ZipReader& source, const std::filesystem::path& document, PartTexts texts,
                                const ResizeTarget& target, const ResizeOptions& options, std::stop_token abandon = {},
                                const PartFindings& findings = {});

// Compresses the parts not compressed yet (write_rewrite does it when
// nobody did before).
void compress_parts(const ZipReader& source, PreparedRewrite& rewrite);
// Whether every part is compressed.
bool parts_compressed(const PreparedRewrite& rewrite);

// Writes the new package of a prepared rewrite ahead, under the document's
// temporary name, ready to take the document's place (owner, permissions
// and attributes given, flushed), while the document stays as it is.
// Gives the rewrite back (its parts compressed), leaving nothing behind,
// when there is nothing to write, when something is left under the
// temporary name (only the document's turn may remove it), or when the
// write fails with an EngineError: write_rewrite then writes the package at
// its turn, and fails there, after the steps a failure comes after. Throws
// Cancelled when `abandon` is requested; any other exception (no memory)
// passes. With `beside`, the package and the backup linked ahead are
// flushed there (FlushesAhead).
std::variant<WrittenRewrite, PreparedRewrite> write_package_ahead(const DocumentFile& document, const ZipReader& source,
                                                                  PreparedRewrite rewrite, const ResizeOptions& options,
                                                                  std::stop_token abandon = {},
                                                                  const WorkBeside& beside = {});

// The on-disk half: backs the document up, writes the new package from
// `source` (the document's own, closed before the document is replaced)
// and puts it in place, reporting each step. The package is written on
// `beside`'s thread while the backup is made, so that the two wait on the
// disk together.
RewriteResult write_rewrite(const DocumentFile& document, std::unique_ptr<ZipReader> source, PreparedRewrite rewrite,
                            const ResizeOptions& options, const RewriteSteps& steps = {}, std::stop_token abandon = {},
                            const WorkBeside& beside = {});

// The same for a rewrite whose package was written ahead: backs the
// document up and puts the package in place.
RewriteResult replace_with_written(const DocumentFile& document, WrittenRewrite rewrite, const RewriteSteps& steps = {},
                                   std::stop_token abandon = {});

// Resizes the pictures of one document on disk. Rewrites the main part with
// rewrite_vshape_styles, or, with `options.all_pictures`, the pictures of the
// main part, headers, footers and notes with rewrite_pictures (each changed
// part keeps its entry's place, method and attributes). When a part
// changed, or with `options.force`, backs the document up to
// "{path}.bak" (keeping a differing older backup as "{path}.orig.bak" when
// there is none yet), writes the new package to "{path}.temp" straight from
// the old one (every other entry copied as stored), gives it the document's
// owner, permissions and extended attributes, and renames it over the
// document. Everything happens inside the document's open folder; at every
// moment the document is either the old or the new package. The document
// stays locked meanwhile, and is not replaced when another program changed
// it in the meantime. Fails with EngineError, leaving the document
// unchanged and no temporary file behind. When `abandon` is requested the
// call stops before replacing the document and throws Cancelled.
RewriteResult adjust_vshape_images(const DocumentFile& document, const ResizeTarget& target,
                                   const ResizeOptions& options, const RewriteSteps& steps = {},
                                   std::stop_token abandon = {});
// The same for the document at a path, reached through the folder that path
// names.
RewriteResult adjust_vshape_images(const std::filesystem::path& document, const ResizeTarget& target,
                                   const ResizeOptions& options, const RewriteSteps& steps = {},
                                   std::stop_token abandon = {});

}  // namespace dorvanel
