#include "resize/batch_run.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/file_system.hpp"
#include "base/zip_archive.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

// The run's folder, opened once when the run starts: every later step of
// the run, on either thread, works from this descriptor, so that swapping
// the folder's path for a link meanwhile leads nowhere.
class RunFolder {
 public:
  explicit RunFolder(const fs::path& folder) : path_(folder) {
    try {
      root_ = std::make_shared<const Folder>(folder);
    } catch (const std::exception& error) {
      error_ = error_from(error, folder);
    }
  }
  const fs::path& path() const { return path_; }
  // The open folder; throws what opening it threw.
  const std::shared_ptr<const Folder>& root() const {
    if (error_) throw EngineError(*error_);
    return root_;
  }

 private:
  fs::path path_;
  std::shared_ptr<const Folder> root_;
  std::optional<Error> error_;
};

// Opens each document's folder from the run's open folder, one folder at a
// time and never through a link; keeps the last one for the next document.
// A folder stays open as long as a document opened in it.
class FolderWalk {
 public:
  explicit FolderWalk(const RunFolder& run) : run_(run) {}

  // The open folder that holds `document`, and the document's name there.
  std::pair<std::shared_ptr<const Folder>, fs::path> folder_of(const fs::path& document) {
    const std::shared_ptr<const Folder>& root = run_.root();
    const fs::path relative = path_below(run_.path(), document);
    if (!current_ || current_relative_ != relative.parent_path()) {
      current_.reset();
      current_ = relative.parent_path().empty() ? root : std::make_shared<const Folder>(*root, relative.parent_path());
      current_relative_ = relative.parent_path();
    }
    return {current_, relative.filename()};
  }

 private:
  const RunFolder& run_;
  std::shared_ptr<const Folder> current_;
  fs::path current_relative_;
};

// A document opened, locked and, for a resize, read, rewritten and
// compressed in memory: what is left to do is on disk.
struct OpenedDocument {
  std::shared_ptr<const Folder> folder;
  std::unique_ptr<DocumentFile> file;
  std::unique_ptr<ZipReader> package;
  std::optional<PictureDetection> detection;
  std::optional<ResizeOptions> options;    // those it was prepared with
  PartTexts texts;                         // read, until rewritten
  std::optional<PreparedRewrite> rewrite;  // nothing until rewritten
  std::optional<DocumentOutcome> outcome;  // already decided: skipped or failed
  bool replanned = false;                  // its plan from before the run no longer held
  bool cancelled = false;
};

bool unchanged(const DocumentFile& file) {
  try {
    ensure_unchanged(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Opens one document; `prepare` does the in-memory work. Never throws.
// An entry that is no regular file (a folder, a FIFO, a device named like
// a document) is never opened and is skipped: a resize counts it no
// pictures, as a detection does.
template <typename Prepare>
OpenedDocument open_document(FolderWalk& walk, const fs::path& document, RunKind kind, Prepare& prepare,
                             const std::stop_token& stop, const std::atomic<bool>& waited_for) {
  OpenedDocument opened;
  try {
    auto [folder, name] = walk.folder_of(document);
    opened.folder = std::move(folder);
    opened.file = std::make_unique<DocumentFile>(*opened.folder, name);
    prepare(opened, document, stop, waited_for);
  } catch (const Cancelled&) {
    opened.cancelled = true;
  } catch (const std::exception& error) {
    Error failure = error_from(error, document);
    if (failure.kind == ErrorKind::not_a_regular_file && kind == RunKind::resize) {
      opened.detection.emplace().open_error = std::move(failure);
      opened.outcome = Skipped{SkipReason::not_a_package};
    } else if (failure.kind == ErrorKind::not_a_regular_file) {
      opened.outcome = Skipped{SkipReason::not_a_file};
    } else {
      opened.outcome = Failed{std::move(failure)};
    }
  }
  if (stop.stop_requested()) opened.cancelled = true;
  return opened;
}

// Lets a document go: its temporary package first, while its lock is held.
void release(OpenedDocument& opened) {
  opened.rewrite.reset();
  opened = {};
}

// True while a document's content is in memory: read, or rewritten and
// not yet written under its temporary name.
bool holds_content(const OpenedDocument& opened) {
  return opened.package || !opened.texts.empty() || (opened.rewrite && !opened.rewrite->package);
}

// How far the helper may run ahead with documents whose new package is
// written: each of those holds only its lock and its temporary package.
constexpr std::size_t kMostReadyAhead = 16;
constexpr std::uint64_t kMostPackageBytesAhead = std::uint64_t{64} << 20;

// Opens and prepares the run's documents in list order on one helper
// thread, ahead of the thread that finishes them. Besides the document
// being finished, at most one document's content is in memory: the helper
// goes past a document only once its new package is written (or it needs
// none), and never past kMostReadyAhead such documents or
// kMostPackageBytesAhead of their packages. A large document's work thus
// hides behind the disk work of the small ones before it.
class ReadAhead {
 public:
  using Open = std::function<OpenedDocument(std::size_t, const std::stop_token&, const std::atomic<bool>&)>;

  ReadAhead(std::size_t count, Open open)
      : count_(count), open_(std::move(open)), thread_([this](std::stop_token stop) { serve(stop); }) {}
  // Stops and joins the helper first; what it prepared is then let go,
  // each temporary package while its document's lock is held.
  ~ReadAhead() { thread_.request_stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Ends the preparation under way; thread-safe.
  void stop() { thread_.request_stop(); }

  // The next document in list order, as far as the helper got with it; an
  // empty one when the helper was stopped before it.
  OpenedDocument take() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.wait(lock, [this] { return !ready_.empty() || done_; });
    waiting_ = false;
    if (ready_.empty()) return {};
    OpenedDocument opened = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return opened;
  }

 private:
  // Whether the helper may start on another document; under mutex_.
  bool has_room() const {
    if (ready_.size() >= kMostReadyAhead) return false;
    std::uint64_t bytes = 0;
    for (const OpenedDocument& opened : ready_) {
      if (holds_content(opened)) return false;
      if (opened.rewrite && opened.rewrite->package) bytes += opened.rewrite->package->identity().size;
    }
    return bytes < kMostPackageBytesAhead;
  }

  void serve(const std::stop_token& stop) {
    for (std::size_t i = 0; i < count_ && !stop.stop_requested(); ++i) {
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [this] { return has_room(); })) break;
      }
      // While the calling thread waits for this very document, the helper
      // leaves it what it could still do ahead, instead of making it wait
      // longer.
      OpenedDocument opened = open_(i, stop, waiting_);
      {
        const std::lock_guard lock(mutex_);
        ready_.push_back(std::move(opened));
      }
      changed_.notify_all();
    }
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  const std::size_t count_;
  const Open open_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<OpenedDocument> ready_;
  std::atomic<bool> waiting_{false};
  bool done_ = false;
  std::jthread thread_;  // last: it starts once the rest exists, and is joined first
};

// Runs every document in list order, with the stops and the closing steps
// both kinds of run share. While one document is finished on disk
// (`finish`, on this thread, which also reports every event), the ones
// after it are opened and prepared on another core (for a resize: read,
// rewritten, and their new packages written under their temporary names).
// Events, their order and what the stops do are those of a run that takes
// one document at a time: documents prepared ahead are dropped unreported,
// untouched and without their temporary packages when the run ends before
// them.
template <typename Prepare, typename Finish, typename Current>
std::optional<BatchTotals> run_each(const fs::path& folder, const std::vector<fs::path>& documents, RunKind kind,
                                    BatchEvents& events, const RunStops& stops, Prepare prepare, Finish finish,
                                    Current still_current) {
  const std::size_t n = documents.size();
  BatchTotals totals;
  totals.documents = n;
  // The helper's walk through the folders, and this thread's own for a
  // document read again at its turn, both from the folder opened once.
  const RunFolder run_folder(folder);
  FolderWalk walk(run_folder);
  FolderWalk walk_here(run_folder);
  const std::atomic<bool> waiting_here{true};

  events.report(RunStarted{n, kind});
  std::optional<ReadAhead> ahead;
  ahead.emplace(n, [&](std::size_t i, const std::stop_token& stop, const std::atomic<bool>& waited_for) {
    return open_document(walk, documents[i], kind, prepare, stop, waited_for);
  });
  // Ends the preparation ahead as soon as either stop is asked for.
  std::optional<std::stop_callback<std::function<void()>>> on_stop, on_abandon;
  on_stop.emplace(stops.after_document, [&ahead] { ahead->stop(); });
  on_abandon.emplace(stops.abandon, [&ahead] { ahead->stop(); });
  const auto drop_what_is_ahead = [&] {
    on_stop.reset();
    on_abandon.reset();
    ahead.reset();
  };

  for (std::size_t i = 0; i < n; ++i) {
    // Taken before the stops are looked at: a preparation that a stop
    // ended is then never mistaken for a finished one.
    OpenedDocument opened = ahead->take();
    if (stops.abandon.stop_requested()) return std::nullopt;
    if (stops.after_document.stop_requested()) {
      events.report(RunStopped{});
      break;
    }
    const fs::path& document = documents[i];
    events.report(DocumentStarted{i, n, document});
    // Read ahead, it is read again now, as a run that takes one document at
    // a time would read it, when it could not be opened then (another
    // name of the document before it held the lock), when it was changed
    // since, or when the options it was prepared with were.
    if (!opened.file || !unchanged(*opened.file) || !still_current(opened)) {
      release(opened);
      opened = open_document(walk_here, document, kind, prepare, stops.abandon, waiting_here);
      if (opened.cancelled) return std::nullopt;
    }
    DocumentOutcome outcome;
    try {
      if (opened.detection) events.report(PicturesDetected{document, *opened.detection});
      outcome = opened.outcome ? std::move(*opened.outcome) : finish(opened, document);
    } catch (const Cancelled&) {
      return std::nullopt;
    } catch (const std::exception& error) {
      outcome = Failed{error_from(error, document)};
    }
    if (const auto* failed = std::get_if<Failed>(&outcome)) {
      ++totals.failed;
      totals.failures.push_back({document, failed->error});
    }
    if (std::holds_alternative<Skipped>(outcome)) ++totals.skipped;
    if (const auto* rewritten = std::get_if<Rewritten>(&outcome)) {
      ++totals.rewritten;
      totals.adjusted += rewritten->result.tally + rewritten->result.drawingml;
      totals.drawingml += rewritten->result.drawingml;
      totals.drawingml_left += rewritten->result.drawingml_left;
    }
    if (std::holds_alternative<Restored>(outcome) || std::holds_alternative<BackupsRemoved>(outcome))
      ++totals.rewritten;
    ++totals.handled;
    events.report(DocumentFinished{document, std::move(outcome)});
  }
  // Nothing prepared ahead outlives the run's end.
  drop_what_is_ahead();
  events.report(RunFinished{totals, stops.after_document.stop_requested(), kind});
  return totals;
}

}  // namespace

std::optional<BatchTotals> process_files(const fs::path& folder, const std::vector<fs::path>& documents,
                                         const ResizeTarget& target, const LiveOptions& options, BatchEvents& events,
                                         const RunStops& stops, const PlannedDocuments* planned) {
  // The mode is the run's, whatever the window's check box says meanwhile.
  const bool all_pictures = options.all_pictures();
  const auto now = [&] { return ResizeOptions{options.keep_aspect(), options.force(), all_pictures}; };
  // The plan made before the run for a document, while it still holds.
  const auto plan_before = [&](OpenedDocument& opened, const fs::path& document) -> const DocumentPlan* {
    if (planned == nullptr) return nullptr;
    const auto found = planned->find(document.native());
    if (found == planned->end()) return nullptr;
    const DocumentPlan& plan = found->second;
    if (plan.outcome != PlanOutcome::resize && plan.outcome != PlanOutcome::unchanged) return nullptr;
    if (plan.identity && *plan.identity == opened.file->identity()) return &plan;
    opened.replanned = true;
    return nullptr;
  };
  const auto prepared = [&](OpenedDocument& opened, const fs::path& document, const LiveOptions& with,
                            const std::stop_token& stop) {
    if (const DocumentPlan* plan = plan_before(opened, document)) {
      return prepare_as_planned(*opened.package, document, std::move(opened.texts), *plan, with, all_pictures);
    }
    return prepare_rewrite(*opened.package, document, std::move(opened.texts), target, with, all_pictures, stop);
  };
  const auto prepare = [&](OpenedDocument& opened, const fs::path& document, const std::stop_token& stop,
                           const std::atomic<bool>& waited_for) {
    // The whole document is prepared with the options of this moment; if
    // they change before its turn, it is prepared again then.
    opened.options = now();
    const LiveOptions frozen(*opened.options);
    PictureDetection unopened;
    opened.package = open_for_detection(opened.file->reopen_for_reading(), document, unopened);
    if (!opened.package) {
      opened.outcome = Skipped{SkipReason::not_a_package};
      if (auto failure = unopened.failure()) opened.outcome = Failed{std::move(*failure)};
      opened.detection = std::move(unopened);
      return;
    }
    opened.detection = detect_pictures(*opened.package, document, all_pictures, &opened.texts);
    if (auto failure = opened.detection->failure()) {
      opened.outcome = Failed{std::move(*failure)};
    } else if (opened.detection->count() == 0) {
      opened.outcome = Skipped{SkipReason::no_pictures};
    }
    if (opened.outcome) {
      opened.package.reset();
      opened.texts.clear();
      return;
    }
    // Whatever is left once the document is awaited is done by the thread
    // that awaits it, and this one goes on to the next document.
    if (waited_for) return;
    opened.rewrite = prepared(opened, document, frozen, stop);
    if (waited_for) return;
    compress_parts(*opened.package, *opened.rewrite);
    // Written ahead, its flush waits on the disk beside the current
    // document's.
    if (!waited_for && write_package_ahead(*opened.file, *opened.package, *opened.rewrite, frozen, stop)) {
      opened.package.reset();
    }
  };
  const RewriteSteps steps = [&events](const RewriteStep& step) {
    std::visit([&events](const auto& s) { events.report(s); }, step);
  };
  const auto finish = [&](OpenedDocument& opened, const fs::path& document) -> DocumentOutcome {
    if (!opened.rewrite) opened.rewrite = prepared(opened, document, options, stops.abandon);
    if (opened.replanned) events.report(DocumentReplanned{document});
    return Rewritten{write_rewrite(*opened.file, std::move(opened.package), std::move(*opened.rewrite), options, steps,
                                   stops.abandon)};
  };
  const auto still_current = [&](const OpenedDocument& opened) { return !opened.options || *opened.options == now(); };
  return run_each(folder, documents, RunKind::resize, events, stops, prepare, finish, still_current);
}

std::optional<BatchTotals> restore_files(const fs::path& folder, const std::vector<fs::path>& documents, bool original,
                                         BatchEvents& events, const RunStops& stops) {
  const auto prepare = [](OpenedDocument&, const fs::path&, const std::stop_token&, const std::atomic<bool>&) {};
  const auto finish = [&](OpenedDocument& opened, const fs::path&) -> DocumentOutcome {
    const DocumentFile& file = *opened.file;
    const Folder& parent = file.folder();
    fs::path backup = backup_path(file.name());
    if (original && exists_in(parent, original_backup_path(file.name()))) {
      backup = original_backup_path(file.name());
    }
    if (!exists_in(parent, backup)) return Skipped{SkipReason::no_backup};
    ensure_replaceable(file);
    ensure_not_open_elsewhere(file);
    const fs::path temporary = temporary_package_path(file.name());
    remove_quietly(parent, temporary);
    restore_from(file, backup, temporary, stops.abandon);
    return Restored{parent.path() / backup};
  };
  return run_each(folder, documents, RunKind::restore, events, stops, prepare, finish,
                  [](const OpenedDocument&) { return true; });
}

namespace {

// The plan of one document, as a resize would make it: skipped or failed
// as a resize would skip or fail it. Throws Cancelled.
DocumentPlan plan_one(FolderWalk& walk, const fs::path& document, const ResizeTarget& target,
                      const LiveOptions& options, const std::stop_token& stop) {
  DocumentPlan plan;
  plan.document = document;
  const bool all_pictures = options.all_pictures();
  std::optional<FileIdentity> identity;
  try {
    const auto [parent, name] = walk.folder_of(document);
    OpenFile file = open_for_reading(*parent, name);
    identity = file_identity(file.get());
    PictureDetection found;
    const auto package = open_for_detection(std::move(file), document, found);
    PartTexts texts;
    if (package) found = detect_pictures(*package, document, all_pictures, &texts);
    if (auto failure = found.failure()) {
      plan.outcome = PlanOutcome::fail;
      plan.error = std::move(failure);
    } else if (!package) {
      plan.outcome = PlanOutcome::skip;
      plan.skipped = SkipReason::not_a_package;
    } else if (found.count() == 0) {
      plan.outcome = PlanOutcome::skip;
      plan.skipped = SkipReason::no_pictures;
    } else {
      plan = plan_package(*package, document, std::move(texts), target, options, all_pictures, stop).plan;
    }
    plan.identity = identity;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    Error failure = error_from(error, document);
    if (failure.kind == ErrorKind::not_a_regular_file) {
      plan.outcome = PlanOutcome::skip;
      plan.skipped = SkipReason::not_a_file;
    } else {
      plan.outcome = PlanOutcome::fail;
      plan.error = std::move(failure);
    }
  }
  return plan;
}

}  // namespace

std::optional<BatchTotals> plan_files(const fs::path& folder, const std::vector<fs::path>& documents,
                                      const ResizeTarget& target, const LiveOptions& options, BatchEvents& events,
                                      const RunStops& stops) {
  // Two lanes take the documents in turn, each through a walk of its own;
  // this thread reports the plans in list order. A lane stays at most this
  // many documents ahead of what was reported.
  constexpr std::size_t kMostAhead = 16;
  const RunFolder run_folder(folder);
  const std::size_t n = documents.size();
  BatchTotals totals;
  totals.documents = n;
  events.report(RunStarted{n, RunKind::plan});

  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<std::size_t, DocumentPlan> planned;
  std::size_t reported = 0;
  std::size_t next = 0;
  bool cancelled = false;
  // Either stop ends the planning; only the user's stop has closing steps.
  std::stop_source stopping;
  const std::stop_callback on_stop(stops.after_document, [&] { stopping.request_stop(); });
  const std::stop_callback on_abandon(stops.abandon, [&] { stopping.request_stop(); });
  const std::stop_token stop = stopping.get_token();
  // Plans the next document not taken yet. Without `wait`, a lane that is
  // too far ahead says so instead of waiting.
  enum class Took { planned, too_far_ahead, nothing };
  const auto plan_next = [&](FolderWalk& walk, bool wait) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex);
      if (wait) changed.wait(lock, stop, [&] { return cancelled || next >= n || next < reported + kMostAhead; });
      if (cancelled || next >= n || stop.stop_requested()) return Took::nothing;
      if (next >= reported + kMostAhead) return Took::too_far_ahead;
      i = next++;
    }
    std::optional<DocumentPlan> plan;
    try {
      plan = plan_one(walk, documents[i], target, options, stop);
    } catch (const Cancelled&) {
    }
    const std::lock_guard lock(mutex);
    if (plan) {
      planned.emplace(i, std::move(*plan));
    } else {
      cancelled = true;
    }
    changed.notify_all();
    return plan ? Took::planned : Took::nothing;
  };
  std::jthread helper([&](std::stop_token) {
    FolderWalk walk(run_folder);
    while (plan_next(walk, true) == Took::planned) {
    }
  });
  // Reports what is ready in list order; with `wait`, waits for the next.
  const auto report_ready = [&](bool wait) {
    for (;;) {
      std::unique_lock lock(mutex);
      if (wait) changed.wait(lock, stop, [&] { return cancelled || planned.contains(reported); });
      const auto found = planned.find(reported);
      if (cancelled || stop.stop_requested() || found == planned.end()) return;
      DocumentPlan plan = std::move(found->second);
      planned.erase(found);
      const std::size_t index = reported++;
      changed.notify_all();
      lock.unlock();
      ++totals.handled;
      if (plan.outcome == PlanOutcome::fail) {
        ++totals.failed;
        totals.failures.push_back({plan.document, *plan.error});
      }
      if (plan.outcome == PlanOutcome::skip) ++totals.skipped;
      if (plan.outcome == PlanOutcome::resize) ++totals.rewritten;
      for (const PlannedPicture& picture : plan.pictures) totals.adjusted += picture.resize ? 1 : 0;
      events.report(DocumentPlanned{index, n, std::move(plan)});
      if (reported >= n) return;
    }
  };
  // This thread plans too, and reports what is ready between its own.
  FolderWalk walk(run_folder);
  for (Took took = plan_next(walk, false); took != Took::nothing; took = plan_next(walk, false)) {
    report_ready(took == Took::too_far_ahead);
  }
  while (reported < n && !stop.stop_requested() && !cancelled) report_ready(true);
  stopping.request_stop();
  helper.join();
  if (stops.abandon.stop_requested()) return std::nullopt;
  if (stops.after_document.stop_requested() && reported < n) events.report(RunStopped{});
  events.report(RunFinished{totals, stops.after_document.stop_requested(), RunKind::plan});
  return totals;
}

std::optional<BatchTotals> remove_backups(const fs::path& folder, const std::vector<fs::path>& documents,
                                          bool originals, BatchEvents& events, const RunStops& stops) {
  const auto prepare = [](OpenedDocument&, const fs::path&, const std::stop_token&, const std::atomic<bool>&) {};
  const auto finish = [&](OpenedDocument& opened, const fs::path&) -> DocumentOutcome {
    const DocumentFile& file = *opened.file;
    std::vector<fs::path> names = {backup_path(file.name())};
    if (originals) names.push_back(original_backup_path(file.name()));
    // Both are checked before either goes.
    ensure_backups_trusted(file, names.front(), originals ? names.back() : fs::path());
    BackupsRemoved removed;
    for (const fs::path& name : names) {
      if (remove_backup(file, name)) removed.removed.push_back(file.folder().path() / name);
    }
    if (removed.removed.empty()) return Skipped{SkipReason::no_backup};
    return removed;
  };
  return run_each(folder, documents, RunKind::remove_backups, events, stops, prepare, finish,
                  [](const OpenedDocument&) { return true; });
}

BackupCounts count_backups(const fs::path& folder, const std::vector<fs::path>& documents) {
  const RunFolder run_folder(folder);
  FolderWalk walk(run_folder);
  BackupCounts counts;
  for (const fs::path& document : documents) {
    try {
      const auto [parent, name] = walk.folder_of(document);
      const bool latest = exists_in(*parent, backup_path(name));
      const bool original = exists_in(*parent, original_backup_path(name));
      counts.latest += latest ? 1 : 0;
      counts.originals += original ? 1 : 0;
      counts.documents += latest || original ? 1 : 0;
    } catch (const std::exception&) {
      // Not reachable now: the run will say why.
    }
  }
  return counts;
}

}  // namespace dorvanel
