#include "resize/batch_run.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "base/file_system.hpp"
#include "base/zip_archive.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

// Opens each document's folder from the run's folder, one folder at a time
// and never through a link; keeps the last one for the next document. A
// folder stays open as long as a document opened in it.
class FolderWalk {
 public:
  explicit FolderWalk(const fs::path& folder) : folder_(folder) {
    try {
      root_.emplace(folder);
    } catch (const std::exception& error) {
      root_error_ = error_from(error, folder);
    }
  }

  // The open folder that holds `document`, and the document's name there.
  std::pair<std::shared_ptr<const Folder>, fs::path> folder_of(const fs::path& document) {
    if (root_error_) throw EngineError(*root_error_);
    const fs::path relative = path_below(folder_, document);
    if (!current_ || current_relative_ != relative.parent_path()) {
      current_.reset();
      current_ = std::make_shared<const Folder>(*root_, relative.parent_path());
      current_relative_ = relative.parent_path();
    }
    return {current_, relative.filename()};
  }

 private:
  fs::path folder_;
  std::optional<Folder> root_;
  std::optional<Error> root_error_;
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
template <typename Prepare>
OpenedDocument open_document(FolderWalk& walk, const fs::path& document, Prepare& prepare, const std::stop_token& stop,
                             const std::atomic<bool>& waited_for) {
  OpenedDocument opened;
  try {
    auto [folder, name] = walk.folder_of(document);
    opened.folder = std::move(folder);
    opened.file = std::make_unique<DocumentFile>(*opened.folder, name);
    prepare(opened, document, stop, waited_for);
  } catch (const Cancelled&) {
    opened.cancelled = true;
  } catch (const std::exception& error) {
    opened.outcome = Failed{error_from(error, document)};
  }
  if (stop.stop_requested()) opened.cancelled = true;
  return opened;
}

// Lets a document go: its temporary package first, while its lock is held.
void release(OpenedDocument& opened) {
  opened.rewrite.reset();
  opened = {};
}

// One helper thread for the whole run, which runs one task at a time: a
// thread per document would cost more than some documents' work.
class Helper {
 public:
  Helper() : thread_([this](std::stop_token stop) { serve(stop); }) {}
  ~Helper() {
    thread_.request_stop();  // the task under way ends first
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  template <typename Task>
  std::future<std::invoke_result_t<Task>> run(Task task) {
    std::packaged_task<std::invoke_result_t<Task>()> packaged(std::move(task));
    auto result = packaged.get_future();
    {
      const std::lock_guard lock(mutex_);
      task_ = std::move(packaged);
    }
    ready_.notify_one();
    return result;
  }

 private:
  void serve(std::stop_token stop) {
    for (;;) {
      std::packaged_task<OpenedDocument()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return task_.valid(); })) return;
        task = std::move(task_);
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::packaged_task<OpenedDocument()> task_;
  std::jthread thread_;  // last: it starts once the rest exists, and is joined first
};

// Runs every document in list order, with the stops and the closing steps
// both kinds of run share. While one document is finished on disk
// (`finish`, on this thread, which also reports every event), the next one
// is opened and prepared on another core (for a resize: read, rewritten,
// and its new package written under its temporary name); at most two are
// open at once. Events, their order and what the stops do are those of a
// run that takes one document at a time: a prepared document is dropped
// unreported, untouched and without its temporary package, when the run
// ends before it.
template <typename Prepare, typename Finish, typename Current>
std::optional<BatchTotals> run_each(const fs::path& folder, const std::vector<fs::path>& documents, RunKind kind,
                                    BatchEvents& events, const RunStops& stops, Prepare prepare, Finish finish,
                                    Current still_current) {
  const std::size_t n = documents.size();
  BatchTotals totals;
  FolderWalk walk(folder);
  // Ends the preparation ahead as soon as either stop is asked for.
  std::stop_source ahead;
  const std::stop_callback on_stop(stops.after_document, [&ahead] { ahead.request_stop(); });
  const std::stop_callback on_abandon(stops.abandon, [&ahead] { ahead.request_stop(); });
  // True while this thread waits for the helper: the helper then leaves to
  // this thread what it could do ahead, instead of making it wait longer.
  std::atomic<bool> waiting{false};
  const std::atomic<bool> waiting_here{true};
  Helper helper;  // declared after what its tasks use: joined before they go
  const auto open_next = [&](std::size_t i) {
    return helper.run([&, i] { return open_document(walk, documents[i], prepare, ahead.get_token(), waiting); });
  };

  events.report(RunStarted{n, kind});
  std::future<OpenedDocument> next;
  if (n > 0) next = open_next(0);
  for (std::size_t i = 0; i < n; ++i) {
    // Waited for before the stops are looked at: a preparation that a stop
    // ended is then never mistaken for a finished one.
    waiting = true;
    OpenedDocument opened = next.get();
    waiting = false;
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
      opened = open_document(walk, document, prepare, stops.abandon, waiting_here);
      if (opened.cancelled) return std::nullopt;
    }
    if (i + 1 < n) next = open_next(i + 1);
    // Once the next document is being prepared, a return here waits for
    // it: the helper's destructor does.
    DocumentOutcome outcome;
    try {
      if (opened.detection) events.report(PicturesDetected{document, *opened.detection});
      outcome = opened.outcome ? std::move(*opened.outcome) : finish(opened, document);
    } catch (const Cancelled&) {
      return std::nullopt;
    } catch (const std::exception& error) {
      outcome = Failed{error_from(error, document)};
    }
    if (std::holds_alternative<Failed>(outcome)) ++totals.failed;
    if (const auto* rewritten = std::get_if<Rewritten>(&outcome)) {
      ++totals.rewritten;
      totals.adjusted += rewritten->result.tally + rewritten->result.drawingml;
      totals.drawingml += rewritten->result.drawingml;
    }
    if (std::holds_alternative<Restored>(outcome)) ++totals.rewritten;
    ++totals.handled;
    events.report(DocumentFinished{document, std::move(outcome)});
  }
  events.report(RunFinished{totals, stops.after_document.stop_requested(), kind});
  return totals;
}

}  // namespace

std::optional<BatchTotals> process_files(const fs::path& folder, const std::vector<fs::path>& documents,
                                         const ResizeTarget& target, const LiveOptions& options, BatchEvents& events,
                                         const RunStops& stops) {
  const auto prepare = [&](OpenedDocument& opened, const fs::path& document, const std::stop_token& stop,
                           const std::atomic<bool>& waited_for) {
    // The whole document is prepared with the options of this moment; if
    // they change before its turn, it is prepared again then.
    opened.options = options.now();
    const LiveOptions frozen(*opened.options);
    const bool all_pictures = opened.options->all_pictures;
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
    opened.rewrite =
        prepare_rewrite(*opened.package, document, std::move(opened.texts), target, frozen, all_pictures, stop);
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
    if (!opened.rewrite) {
      opened.rewrite = prepare_rewrite(*opened.package, document, std::move(opened.texts), target, options,
                                       opened.options->all_pictures, stops.abandon);
    }
    return Rewritten{write_rewrite(*opened.file, std::move(opened.package), std::move(*opened.rewrite), options, steps,
                                   stops.abandon)};
  };
  const auto still_current = [&](const OpenedDocument& opened) {
    return !opened.options || *opened.options == options.now();
  };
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
    const fs::path temporary = temporary_package_path(file.name());
    remove_quietly(parent, temporary);
    restore_from(file, backup, temporary, stops.abandon);
    return Restored{parent.path() / backup};
  };
  return run_each(folder, documents, RunKind::restore, events, stops, prepare, finish,
                  [](const OpenedDocument&) { return true; });
}

std::size_t count_backups(const std::vector<fs::path>& documents) {
  std::size_t count = 0;
  for (const fs::path& document : documents) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(backup_path(document), error)) ||
        fs::exists(fs::symlink_status(original_backup_path(document), error))) {
      ++count;
    }
  }
  return count;
}

}  // namespace dorvanel
