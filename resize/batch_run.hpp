#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "inspect/image_detection.hpp"
#include "resize/package_rewrite.hpp"
#include "resize/plan.hpp"
#include "resize/resize_job.hpp"

namespace dorvanel {

// How one document of a batch ended.
struct Skipped {
  SkipReason reason = SkipReason::no_pictures;
  bool operator==(const Skipped&) const = default;
};
struct Rewritten {
  RewriteResult result;
  bool operator==(const Rewritten&) const = default;
};
struct Restored {
  std::filesystem::path backup;  // the backup put back
  bool operator==(const Restored&) const = default;
};
struct BackupsRemoved {
  std::vector<std::filesystem::path> removed;  // "{path}.bak", then "{path}.orig.bak"
  bool operator==(const BackupsRemoved&) const = default;
};
struct Failed {
  Error error;
  bool operator==(const Failed&) const = default;
};
using DocumentOutcome = std::variant<Skipped, Rewritten, Failed, Restored, BackupsRemoved>;

// What a run does to each document.
enum class RunKind { resize, restore, remove_backups, plan };

// A document that failed, for the list at the end of a run.
struct DocumentFailure {
  std::filesystem::path document;
  Error error;
  bool operator==(const DocumentFailure&) const = default;
};

struct BatchTotals {
  std::size_t handled = 0;
  std::size_t rewritten = 0;  // or restored, or whose backups were removed
  std::size_t adjusted = 0;   // the sum of the tallies and of the DrawingML pictures resized
  std::size_t failed = 0;
  std::size_t drawingml = 0;  // of `adjusted`, the DrawingML pictures
  std::size_t documents = 0;  // in the run's list: fewer are handled when it was stopped
  std::size_t skipped = 0;
  // DrawingML pictures the VML rewrite left as they were.
  std::size_t drawingml_left = 0;
  std::vector<DocumentFailure> failures = {};  // in list order
  bool operator==(const BatchTotals&) const = default;
  // Ended before its last document: stopped.
  bool stopped() const { return handled < documents; }
};

// What a batch reports, in the order it happens. StylesRewritten,
// BackupMade and DocumentReplaced (the rewrite's steps) belong to the
// document last started.
struct RunStarted {
  std::size_t documents = 0;
  RunKind kind = RunKind::resize;
  bool operator==(const RunStarted&) const = default;
};
struct DocumentStarted {
  std::size_t index = 0;  // from 0
  std::size_t count = 0;
  std::filesystem::path document;
  bool operator==(const DocumentStarted&) const = default;
};
struct PicturesDetected {
  std::filesystem::path document;
  PictureDetection detection;
  bool operator==(const PicturesDetected&) const = default;
};
struct DocumentFinished {
  std::filesystem::path document;
  DocumentOutcome outcome;
  bool operator==(const DocumentFinished&) const = default;
};
// A document planned (a plan run), in list order.
struct DocumentPlanned {
  std::size_t index = 0;  // from 0
  std::size_t count = 0;
  DocumentPlan plan;
  bool operator==(const DocumentPlanned&) const = default;
};
// A document changed since it was planned: a resize plans it again.
struct DocumentReplanned {
  std::filesystem::path document;
  bool operator==(const DocumentReplanned&) const = default;
};
// The user's stop was noticed before the next document.
struct RunStopped {
  bool operator==(const RunStopped&) const = default;
};
// The closing steps: the run is over.
struct RunFinished {
  BatchTotals totals;
  bool stop_requested = false;  // no closing notice then
  RunKind kind = RunKind::resize;
  bool operator==(const RunFinished&) const = default;
};
using BatchEvent =
    std::variant<RunStarted, DocumentStarted, PicturesDetected, StylesRewritten, BackupMade, DocumentReplaced,
                 DocumentFinished, DocumentPlanned, DocumentReplanned, RunStopped, RunFinished>;

// Where a batch sends its events. The window posts each one to its UI
// thread; the command line prints.
class BatchEvents {
 public:
  virtual ~BatchEvents() = default;
  virtual void report(const BatchEvent& event) = 0;
};

// How a run is asked to end early.
struct RunStops {
  // The user's stop: the document in progress is finished, and the run ends
  // before the next one, with its closing steps.
  std::stop_token after_document;
  // The program is closing: the document in progress is abandoned at its
  // next safe point, before it would be replaced, and the run ends at once,
  // without closing steps.
  std::stop_token abandon;
};

// Plans made before a resize, by document.
using PlannedDocuments = std::unordered_map<std::filesystem::path::string_type, DocumentPlan>;

// How far a batch prepares documents ahead of the one being finished. The
// defaults are the program's; tests pass smaller ones.
struct AheadLimits {
  // Documents ahead; each one written ahead holds its lock and its
  // temporary package.
  std::size_t documents = 16;
  // The sizes of the packages written ahead.
  std::uint64_t bytes = std::uint64_t{64} << 20;
  // Documents ahead whose content is in memory (being prepared, or read or
  // planned and not written): no helper starts another while this many
  // are. Each can be prepared by a helper of its own, up to two at once.
  std::size_t contents = 2;
};

// What a batch has ready ahead of the document being finished, each time
// that changes.
struct AheadState {
  std::size_t documents = 0;
  std::uint64_t bytes = 0;  // of the packages written ahead
  std::size_t contents = 0;
  bool waiting_for_room = false;  // no helper prepares one, none may start another until a document is taken
  bool done = false;              // the helpers have gone through the list, or were stopped
};

// The seam through which tests set a batch's limits and watch what it has
// ahead; `watch` is called on a helper's thread or the caller's, never
// both at once.
struct BatchSchedule {
  AheadLimits limits = {};
  std::function<void(const AheadState&)> watch = {};
};

// What a resize may be given besides its target and options.
struct ResizeExtras {
  // Plans made before the run (a preview's).
  const PlannedDocuments* planned = nullptr;
  // The two options the user may change during the run; without them the
  // run's options hold throughout.
  const LiveOptions* live = nullptr;
  BatchSchedule schedule = {};
};

// Resizes the documents in list order: documents without pictures and
// files that are no packages are skipped; a package that cannot be read
// fails, a failure is reported and the run goes on. Ends with RunFinished
// and returns the totals, or returns nothing when abandoned.
// `folder` is the folder the documents were found in: each document is
// reached from it one folder at a time, never through a link.
// `options` are taken when the run starts; with `extras.live`, keep_aspect
// and force are read again at each document's turn. With `extras.planned`,
// a document whose plan it holds and that is unchanged since is written
// exactly as planned; one changed since is planned again
// (DocumentReplanned).
std::optional<BatchTotals> process_files(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& documents,
                                         const ResizeTarget& target, const ResizeOptions& options, BatchEvents& events,
                                         const RunStops& stops = {}, const ResizeExtras& extras = {});

// Puts back, for every document that has one, its backup "{path}.bak" (with
// `original`, "{path}.orig.bak" where it exists), with the care of a
// rewrite: locked, copied under "{path}.temp", flushed, renamed into place.
// Documents without a backup are skipped. Reports like process_files.
std::optional<BatchTotals> restore_files(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& documents, bool original,
                                         BatchEvents& events, const RunStops& stops = {});

// Decides, document by document in list order, what a resize with these
// settings would do, and writes nothing: each plan is reported as soon as
// it is made (DocumentPlanned), between RunStarted and RunFinished as a
// run's events. Documents a resize would skip or fail are planned so. A
// plan records the document as it was read: a resize given the plans
// writes exactly them for the documents unchanged since. The user's stop
// ends it before the next document with its closing steps; abandoning it
// ends it at once, returning nothing. With `live`, keep_aspect and force
// are read as each document is planned.
std::optional<BatchTotals> plan_files(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& documents, const ResizeTarget& target,
                                      const ResizeOptions& options, BatchEvents& events, const RunStops& stops = {},
                                      const LiveOptions* live = nullptr);

// Removes the backups this program made beside each document: "{path}.bak",
// and with `originals` "{path}.orig.bak" too. A backup it cannot have made
// is left, and the document fails; documents without a backup are skipped.
// Each document is locked meanwhile, as for a rewrite. Reports like
// process_files.
std::optional<BatchTotals> remove_backups(const std::filesystem::path& folder,
                                          const std::vector<std::filesystem::path>& documents, bool originals,
                                          BatchEvents& events, const RunStops& stops = {});

// The backups beside the documents found in `folder`.
struct BackupCounts {
  std::size_t documents = 0;  // with either backup
  std::size_t latest = 0;     // "{path}.bak"
  std::size_t originals = 0;  // "{path}.orig.bak"
  bool operator==(const BackupCounts&) const = default;
};
BackupCounts count_backups(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& documents);

}  // namespace dorvanel
