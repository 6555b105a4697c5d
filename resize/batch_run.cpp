#include "resize/batch_run.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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
      root_->defer_flushes_after_replacing();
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
      current_->defer_flushes_after_replacing();
      current_relative_ = relative.parent_path();
    }
    return {current_, relative.filename()};
  }

 private:
  const RunFolder& run_;
  std::shared_ptr<const Folder> current_;
  fs::path current_relative_;
};

// A document's trip through a batch, one type per stage. Each stage holds
// exactly what exists in it, and moving on consumes the stage before. A
// resize takes a document from Locked to Read, Planned and Written, or to
// Decided once it is read (skipped or failed without writing); a restore
// or a removal of backups stops at Locked. The helper takes each document
// as far as it may before its turn; the calling thread does the rest.

// Opened and locked in its folder.
class Locked {
 public:
  Locked(std::shared_ptr<const Folder> folder, const fs::path& name)
      : folder_(std::move(folder)), file_(std::make_unique<DocumentFile>(*folder_, name)) {}
  Locked(Locked&&) noexcept = default;
  Locked& operator=(Locked&&) = delete;
  // The lock goes before the folder it was taken in.
  ~Locked() { file_.reset(); }

  const DocumentFile& file() const { return *file_; }
  const std::shared_ptr<const Folder>& folder() const { return folder_; }

 private:
  std::shared_ptr<const Folder> folder_;
  std::unique_ptr<DocumentFile> file_;
};

// Not opened ahead (another name of its file was locked then), or its
// preparation failed or was stopped: it is opened again at its turn.
struct Unopened {};

// Its outcome is known without writing: skipped or failed. It keeps its
// lock, when it got one, so that a change before its turn is noticed.
struct Decided {
  std::optional<Locked> locked;
  std::optional<PictureDetection> detection;
  DocumentOutcome outcome;
};

// Read: its pictures counted, its package open, and the parts the count
// read kept for the plan.
struct Read {
  Locked locked;
  PictureDetection detection;
  std::unique_ptr<ZipReader> package;
  PartTexts texts;
  PartFindings findings;
};

// Planned with the options of that moment: its new parts are in memory,
// compressed or not.
struct Planned {
  Locked locked;
  PictureDetection detection;
  std::unique_ptr<ZipReader> package;
  ResizeOptions options;
  PreparedRewrite rewrite;
  bool replanned = false;  // its plan from before the run no longer held
};

// Its new package written under its temporary name: it holds that file and
// its lock, and nothing in memory.
struct Written {
  Written(Planned&& planned, WrittenRewrite written)
      : locked(std::move(planned.locked)),
        detection(std::move(planned.detection)),
        options(planned.options),
        rewrite(std::move(written)),
        replanned(planned.replanned) {}
  Written(Written&&) noexcept = default;
  Written& operator=(Written&&) = delete;
  // The temporary package goes first, while the lock still keeps that name
  // this run's; the lock goes after it.
  ~Written() { rewrite.package.drop(); }

  Locked locked;
  PictureDetection detection;
  ResizeOptions options;
  WrittenRewrite rewrite;
  bool replanned = false;
};

using Trip = std::variant<Unopened, Decided, Locked, Read, Planned, Written>;

// The trip moves on: the stage before is let go, then the next one takes
// its place.
void move_on(Trip& trip, Trip next) {
  std::visit([&trip](auto& stage) { trip.emplace<std::decay_t<decltype(stage)>>(std::move(stage)); }, next);
}

const DocumentFile* file_of(const Trip& trip) {
  return std::visit(
      [](const auto& stage) -> const DocumentFile* {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, Unopened>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Stage, Decided>) {
          return stage.locked ? &stage.locked->file() : nullptr;
        } else if constexpr (std::is_same_v<Stage, Locked>) {
          return &stage.file();
        } else {
          return &stage.locked.file();
        }
      },
      trip);
}

// The open folder a trip's document was locked in, if it was.
std::shared_ptr<const Folder> folder_of(const Trip& trip) {
  return std::visit(
      [](const auto& stage) -> std::shared_ptr<const Folder> {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, Unopened>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Stage, Decided>) {
          return stage.locked ? stage.locked->folder() : nullptr;
        } else if constexpr (std::is_same_v<Stage, Locked>) {
          return stage.folder();
        } else {
          return stage.locked.folder();
        }
      },
      trip);
}

const PictureDetection* detection_of(const Trip& trip) {
  return std::visit(
      [](const auto& stage) -> const PictureDetection* {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, Unopened> || std::is_same_v<Stage, Locked>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Stage, Decided>) {
          return stage.detection ? &*stage.detection : nullptr;
        } else {
          return &stage.detection;
        }
      },
      trip);
}

// True while a document's content is in memory: read, or planned and not
// yet written under its temporary name.
bool holds_content(const Trip& trip) {
  return std::holds_alternative<Read>(trip) || std::holds_alternative<Planned>(trip);
}

std::uint64_t package_bytes(const Trip& trip) {
  const auto* written = std::get_if<Written>(&trip);
  return written != nullptr ? written->rewrite.bytes : 0;
}

bool unchanged(const DocumentFile& file) {
  try {
    ensure_unchanged(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Opens and locks one document. Never throws. An entry that is no regular
// file (a folder, a FIFO, a device named like a document) is never opened:
// a resize skips it as no package, counting it no pictures as a detection
// does; the other runs skip it as no file.
Trip open_document(FolderWalk& walk, const fs::path& document, RunKind kind) {
  try {
    auto [folder, name] = walk.folder_of(document);
    return Locked(std::move(folder), name);
  } catch (const std::exception& error) {
    Error failure = error_from(error, document);
    if (failure.kind == ErrorKind::not_a_regular_file && kind == RunKind::resize) {
      PictureDetection detection;
      detection.open_error = std::move(failure);
      return Decided{std::nullopt, std::move(detection), Skipped{SkipReason::not_a_package}};
    }
    if (failure.kind == ErrorKind::not_a_regular_file) {
      return Decided{std::nullopt, std::nullopt, Skipped{SkipReason::not_a_file}};
    }
    return Decided{std::nullopt, std::nullopt, Failed{std::move(failure)}};
  }
}

// At a document's turn: what was done ahead is dropped, and the document
// opened again, as a run that takes one document at a time would open it,
// when it could not be opened then, when it was changed since, or when
// what it was prepared with no longer holds. True when it was opened again.
bool open_again_if_stale(Trip& trip, FolderWalk& walk, const fs::path& document, RunKind kind, bool prepared_holds) {
  const DocumentFile* file = file_of(trip);
  if (file != nullptr && unchanged(*file) && prepared_holds) return false;
  trip.emplace<Unopened>();
  move_on(trip, open_document(walk, document, kind));
  return true;
}

// Every thread of a run besides the calling one: the helpers, which take the
// documents in list order, each as far as it may go before its turn
// (`prepare`), and the writers, which write a document's new package while the
// calling thread makes its backup, and flush what was written ahead (`beside`).
// The helpers open and lock the documents in list order (`open`), one at a
// time, so that of two names of one file the earlier always gets the lock; each
// then prepares its own document. Besides the document being finished, at most
// `limits.documents` documents are ahead, those being prepared included; at
// most `limits.contents` of them have their content in memory (being prepared,
// or read or planned and left so: a document that could not be written ahead
// keeps a helper from going further); and no helper starts another once the
// packages written ahead reach `limits.bytes`. A large document's work thus
// hides behind the disk work of the small ones before it.
class Scheduler {
 public:
  // Opens and locks document `i` ahead.
  using Open = std::function<Trip(std::size_t i)>;
  // Takes document `i` as far as it may before its turn; gives up what is
  // left once `awaited` is true: the calling thread waits for it then.
  // What it may leave to wait on the disk goes to `beside`, the writers.
  using Prepare = std::function<void(Trip& trip, std::size_t i, const std::stop_token&,
                                     const std::atomic<bool>& awaited, const WorkBeside& beside)>;

  // One helper per document whose content may be in memory, at most two:
  // a third would only wait for room.
  static constexpr std::size_t kMostHelpers = 2;
  // Two writers: the flushes of one document wait on the disk while the
  // next one's are made, and the file system commits them together.
  static constexpr std::size_t kWriters = 2;

  Scheduler(std::size_t count, Open open, Prepare prepare, BatchSchedule schedule)
      : count_(count), open_(std::move(open)), prepare_(std::move(prepare)), schedule_(std::move(schedule)) {
    helper_count_ = std::clamp<std::size_t>(schedule_.limits.contents, 1, kMostHelpers);
    for (std::size_t h = 0; h < helper_count_; ++h) {
      helpers_.emplace_back([this] { serve(); });
    }
  }
  // Every thread ends first; what was prepared ahead is let go after them,
  // each document in its stage's order.
  ~Scheduler() {
    stop();
    for (std::thread& helper : helpers_) helper.join();
    {
      const std::lock_guard lock(writer_mutex_);
      closing_ = true;
    }
    writer_changed_.notify_all();
    for (std::jthread& writer : writers_) writer.join();
    slots_.clear();
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Ends the preparation under way; thread-safe.
  void stop() { stopping_.request_stop(); }

  // The next document in list order, as far as a helper got with it;
  // Unopened when the helpers were stopped before it.
  Trip take() {
    std::unique_lock lock(mutex_);
    if (slots_.empty()) {
      awaiting_unclaimed_ = true;
    } else if (!slots_.front().trip) {
      slots_.front().awaited = true;
    }
    changed_.wait(lock, [this] { return slots_.empty() ? done() : slots_.front().trip.has_value(); });
    awaiting_unclaimed_ = false;
    if (slots_.empty()) return Unopened{};
    Trip trip = std::move(*slots_.front().trip);
    slots_.pop_front();
    watch();
    changed_.notify_all();
    return trip;
  }

  // Runs `work` on a writer thread, in the order given; the writers start
  // at the first call.
  std::future<void> beside(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    {
      const std::lock_guard lock(writer_mutex_);
      while (writers_.size() < kWriters) writers_.emplace_back([this] { write(); });
      jobs_.push_back(std::move(task));
    }
    writer_changed_.notify_all();
    return done;
  }

 private:
  // A document ahead: being prepared until its trip is there.
  struct Slot {
    std::optional<Trip> trip;
    std::atomic<bool> awaited{false};
  };

  bool done() const { return helpers_done_ == helper_count_; }

  // Whether a helper may start on another document; under mutex_.
  bool has_room() const {
    const AheadLimits& limits = schedule_.limits;
    if (slots_.size() >= limits.documents) return false;
    std::uint64_t bytes = 0;
    std::size_t contents = preparing_;
    for (const Slot& slot : slots_) {
      if (!slot.trip) continue;
      bytes += package_bytes(*slot.trip);
      contents += holds_content(*slot.trip) ? 1 : 0;
    }
    return contents < limits.contents && bytes < limits.bytes;
  }

  // Tells the schedule's watcher what is ready ahead; under mutex_.
  void watch() const {
    if (!schedule_.watch) return;
    AheadState state{0, 0, 0, waiting_for_room_ && preparing_ == 0 && !has_room(), done()};
    for (const Slot& slot : slots_) {
      if (!slot.trip) continue;
      ++state.documents;
      state.bytes += package_bytes(*slot.trip);
      state.contents += holds_content(*slot.trip) ? 1 : 0;
    }
    schedule_.watch(state);
  }

  // Claims the next document when there is room for it, opens it and
  // prepares it, until the list is through or the run stops.
  void serve() {
    const std::stop_token stop = stopping_.get_token();
    while (!stop.stop_requested()) {
      std::size_t i = 0;
      Slot* slot = nullptr;
      Trip trip;
      {
        // Claimed and opened one after the other, in list order.
        const std::lock_guard claiming(claiming_);
        {
          std::unique_lock lock(mutex_);
          if (next_ >= count_) break;
          if (!has_room()) {
            waiting_for_room_ = true;
            watch();
          }
          const bool room = changed_.wait(lock, stop, [this] { return has_room(); });
          if (waiting_for_room_) {
            waiting_for_room_ = false;
            watch();
          }
          if (!room) break;
          i = next_++;
          const bool front = slots_.empty();
          slot = &slots_.emplace_back();
          slot->awaited = front && awaiting_unclaimed_;
          ++preparing_;
        }
        move_on(trip, open_(i));
      }
      prepare_(trip, i, stop, slot->awaited, lent_writer_);
      if (stop.stop_requested()) trip.emplace<Unopened>();
      {
        const std::lock_guard lock(mutex_);
        slot->trip.emplace(std::move(trip));
        --preparing_;
        watch();
      }
      changed_.notify_all();
    }
    {
      const std::lock_guard lock(mutex_);
      ++helpers_done_;
      watch();
    }
    changed_.notify_all();
  }

  void write() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(writer_mutex_);
        writer_changed_.wait(lock, [this] { return !jobs_.empty() || closing_; });
        if (jobs_.empty()) return;
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  const std::size_t count_;
  const Open open_;
  const Prepare prepare_;
  const BatchSchedule schedule_;
  std::size_t helper_count_ = 1;
  std::stop_source stopping_;
  std::mutex claiming_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // The documents after the one taken last, in list order; a slot's
  // address stays put until it is taken.
  std::deque<Slot> slots_;
  std::size_t next_ = 0;  // the next document to claim
  std::size_t preparing_ = 0;
  std::size_t helpers_done_ = 0;
  bool awaiting_unclaimed_ = false;  // the calling thread waits for a document not claimed yet
  bool waiting_for_room_ = false;
  std::mutex writer_mutex_;
  std::condition_variable writer_changed_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool closing_ = false;
  const WorkBeside lent_writer_ = [this](std::function<void()> work) { return beside(std::move(work)); };
  std::vector<std::thread> helpers_;
  std::vector<std::jthread> writers_;
};

// Runs every document in list order, with the stops and the closing steps
// every kind of run shares. While one document is finished on disk
// (`turn`, on this thread, which also reports every event), the ones after
// it are taken ahead on the scheduler's helpers, one stage at a time
// (`ahead` moves a trip one stage on, false once it may go no further).
// Events, their order and what the stops do are those of a run that takes
// one document at a time: documents prepared ahead are dropped unreported,
// untouched and without their temporary packages when the run ends before
// them.
template <typename Ahead, typename Turn>
std::optional<BatchTotals> run_each(const fs::path& folder, const std::vector<fs::path>& documents, RunKind kind,
                                    BatchEvents& events, const RunStops& stops, const BatchSchedule& schedule,
                                    Ahead ahead, Turn turn) {
  const std::size_t n = documents.size();
  BatchTotals totals;
  totals.documents = n;
  // The helpers' walk through the folders (they open documents one at a
  // time), and this thread's own for a document opened again at its turn,
  // both from the folder opened once.
  const RunFolder run_folder(folder);
  FolderWalk walk(run_folder);
  FolderWalk walk_here(run_folder);

  events.report(RunStarted{n, kind});
  std::optional<Scheduler> scheduler;
  scheduler.emplace(
      n, [&](std::size_t i) { return open_document(walk, documents[i], kind); },
      [&](Trip& trip, std::size_t i, const std::stop_token& stop, const std::atomic<bool>& awaited,
          const WorkBeside& beside) {
        try {
          while (!awaited && ahead(trip, documents[i], stop, beside)) {
          }
        } catch (...) {
          // Left to its turn, which meets the same failure, or none.
          trip.emplace<Unopened>();
        }
      },
      schedule);
  // Ends the preparation ahead as soon as either stop is asked for.
  std::optional<std::stop_callback<std::function<void()>>> on_stop, on_abandon;
  on_stop.emplace(stops.after_document, [&scheduler] { scheduler->stop(); });
  on_abandon.emplace(stops.abandon, [&scheduler] { scheduler->stop(); });
  const auto drop_what_is_ahead = [&] {
    on_stop.reset();
    on_abandon.reset();
    scheduler.reset();
  };

  std::shared_ptr<const Folder> unflushed;
  for (std::size_t i = 0; i < n; ++i) {
    // Taken before the stops are looked at: a preparation that a stop
    // ended is then never mistaken for a finished one.
    Trip trip = scheduler->take();
    if (stops.abandon.stop_requested()) return std::nullopt;
    if (stops.after_document.stop_requested()) {
      events.report(RunStopped{});
      break;
    }
    const fs::path& document = documents[i];
    events.report(DocumentStarted{i, n, document});
    DocumentOutcome outcome;
    try {
      outcome = turn(trip, document, walk_here, *scheduler);
    } catch (const Cancelled&) {
      return std::nullopt;
    } catch (const std::exception& error) {
      outcome = Failed{error_from(error, document)};
    }
    // A replacement's folder flush waits for the next backup in the folder;
    // what is still unflushed when the folder's last document is done, or
    // the run stops, is flushed before that document is reported.
    if (auto folder = folder_of(trip); folder && folder->has_unflushed()) unflushed = std::move(folder);
    const bool folder_done = i + 1 == n || documents[i + 1].parent_path() != document.parent_path() ||
                             stops.after_document.stop_requested() || stops.abandon.stop_requested();
    if (unflushed && folder_done) {
      try {
        unflushed->flush_if_unflushed();
      } catch (const std::exception& error) {
        outcome = Failed{error_from(error, document)};
      }
      unflushed.reset();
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

// What a resize does to a document at each stage, ahead on a helper or
// at its turn on the calling thread.
class ResizeStages {
 public:
  ResizeStages(const ResizeTarget& target, const PlannedDocuments* planned, bool all_pictures)
      : target_(target), planned_(planned), all_pictures_(all_pictures) {}

  // Locked to Read, or to Decided when the document is no package, cannot
  // be read or has no pictures. Never throws.
  Trip read(Locked locked, const fs::path& document) const {
    try {
      PictureDetection unopened;
      std::unique_ptr<ZipReader> package = open_for_detection(locked.file().reopen_for_reading(), document, unopened);
      if (!package) {
        DocumentOutcome outcome = Skipped{SkipReason::not_a_package};
        if (auto failure = unopened.failure()) outcome = Failed{std::move(*failure)};
        return Decided{std::move(locked), std::move(unopened), std::move(outcome)};
      }
      PartTexts texts;
      PartFindings findings;
      PictureDetection detection = detect_pictures(*package, document, all_pictures_, &texts, &findings);
      if (auto failure = detection.failure()) {
        return Decided{std::move(locked), std::move(detection), Failed{std::move(*failure)}};
      }
      if (detection.count() == 0) {
        return Decided{std::move(locked), std::move(detection), Skipped{SkipReason::no_pictures}};
      }
      return Read{std::move(locked), std::move(detection), std::move(package), std::move(texts), std::move(findings)};
    } catch (const std::exception& error) {
      return Decided{std::move(locked), std::nullopt, Failed{error_from(error, document)}};
    }
  }

  // Read to Planned with `options`: as the plan made before the run says
  // while it still holds, otherwise planned now. A failure leaves `read`
  // holding its lock.
  Planned plan(Read& read, const fs::path& document, const ResizeOptions& options, const std::stop_token& stop) const {
    bool replanned = false;
    const DocumentPlan* before = plan_before(read.locked.file(), document, replanned);
    PreparedRewrite rewrite =
        before != nullptr
            ? prepare_as_planned(*read.package, document, std::move(read.texts), *before, options)
            : prepare_rewrite(*read.package, document, std::move(read.texts), target_, options, stop, read.findings);
    return Planned{std::move(read.locked),  std::move(read.detection),
                   std::move(read.package), options,
                   std::move(rewrite),      replanned};
  }

  // One stage on, ahead of the document's turn: read, planned with the
  // options of this moment, its parts compressed, its package written.
  // False once it may go no further ahead: a document that could not be
  // written ahead stays planned, and its turn writes it.
  bool ahead(Trip& trip, const fs::path& document, const ResizeOptions& options, const std::stop_token& stop,
             const WorkBeside& beside) const {
    if (auto* locked = std::get_if<Locked>(&trip)) {
      move_on(trip, read(std::move(*locked), document));
      return std::holds_alternative<Read>(trip);
    }
    if (auto* read_ = std::get_if<Read>(&trip)) {
      move_on(trip, plan(*read_, document, options, stop));
      return true;
    }
    if (auto* planned = std::get_if<Planned>(&trip)) {
      if (!parts_compressed(planned->rewrite)) {
        compress_parts(*planned->package, planned->rewrite);
        return true;
      }
      // Written ahead, and flushed on a writer while the turns go on.
      auto written = write_package_ahead(planned->locked.file(), *planned->package, std::move(planned->rewrite),
                                         planned->options, stop, beside);
      if (auto* rewrite = std::get_if<WrittenRewrite>(&written)) {
        move_on(trip, Written(std::move(*planned), std::move(*rewrite)));
      } else {
        planned->rewrite = std::move(std::get<PreparedRewrite>(written));
      }
    }
    return false;
  }

 private:
  // The plan made before the run for a document, while it still holds.
  const DocumentPlan* plan_before(const DocumentFile& file, const fs::path& document, bool& replanned) const {
    if (planned_ == nullptr) return nullptr;
    const auto found = planned_->find(document.native());
    if (found == planned_->end()) return nullptr;
    const DocumentPlan& plan = found->second;
    if (plan.outcome != PlanOutcome::resize && plan.outcome != PlanOutcome::unchanged) return nullptr;
    if (plan.identity && *plan.identity == file.identity()) return &plan;
    replanned = true;
    return nullptr;
  }

  const ResizeTarget& target_;
  const PlannedDocuments* planned_;
  const bool all_pictures_;
};

}  // namespace

std::optional<BatchTotals> process_files(const fs::path& folder, const std::vector<fs::path>& documents,
                                         const ResizeTarget& target, const ResizeOptions& options, BatchEvents& events,
                                         const RunStops& stops, const ResizeExtras& extras) {
  // The options of this moment: the run's, with the two the user may change
  // as they are now.
  const auto now = [&] { return extras.live != nullptr ? extras.live->applied_to(options) : options; };
  const ResizeStages stages(target, extras.planned, options.all_pictures);
  const RewriteSteps steps = [&events](const RewriteStep& step) {
    std::visit([&events](const auto& s) { events.report(s); }, step);
  };
  const auto ahead = [&](Trip& trip, const fs::path& document, const std::stop_token& stop, const WorkBeside& beside) {
    return stages.ahead(trip, document, now(), stop, beside);
  };
  const auto turn = [&](Trip& trip, const fs::path& document, FolderWalk& walk, Scheduler& scheduler) {
    const ResizeOptions current = now();
    const auto* planned = std::get_if<Planned>(&trip);
    const auto* written = std::get_if<Written>(&trip);
    const bool prepared_holds =
        (planned == nullptr || planned->options == current) && (written == nullptr || written->options == current);
    if (open_again_if_stale(trip, walk, document, RunKind::resize, prepared_holds) && stops.abandon.stop_requested()) {
      throw Cancelled();
    }
    if (auto* locked = std::get_if<Locked>(&trip)) move_on(trip, stages.read(std::move(*locked), document));
    if (const PictureDetection* detection = detection_of(trip)) {
      events.report(PicturesDetected{document, *detection});
    }
    if (auto* decided = std::get_if<Decided>(&trip)) return std::move(decided->outcome);
    if (auto* read = std::get_if<Read>(&trip)) move_on(trip, stages.plan(*read, document, current, stops.abandon));
    if (auto* ready = std::get_if<Planned>(&trip)) {
      if (ready->replanned) events.report(DocumentReplanned{document});
      const WorkBeside beside = [&scheduler](std::function<void()> work) { return scheduler.beside(std::move(work)); };
      return DocumentOutcome{
          Rewritten{write_rewrite(ready->locked.file(), std::move(ready->package), std::move(ready->rewrite),
                                  ready->options, steps, stops.abandon, beside)}};
    }
    Written& done = std::get<Written>(trip);
    if (done.replanned) events.report(DocumentReplanned{document});
    return DocumentOutcome{
        Rewritten{replace_with_written(done.locked.file(), std::move(done.rewrite), steps, stops.abandon)}};
  };
  return run_each(folder, documents, RunKind::resize, events, stops, extras.schedule, ahead, turn);
}

namespace {

// Nothing to do ahead but to open and lock the document.
bool nothing_ahead(Trip&, const fs::path&, const std::stop_token&, const WorkBeside&) { return false; }

}  // namespace

std::optional<BatchTotals> restore_files(const fs::path& folder, const std::vector<fs::path>& documents, bool original,
                                         BatchEvents& events, const RunStops& stops) {
  const auto turn = [&](Trip& trip, const fs::path& document, FolderWalk& walk, Scheduler&) -> DocumentOutcome {
    if (open_again_if_stale(trip, walk, document, RunKind::restore, true) && stops.abandon.stop_requested()) {
      throw Cancelled();
    }
    if (auto* decided = std::get_if<Decided>(&trip)) return std::move(decided->outcome);
    const DocumentFile& file = std::get<Locked>(trip).file();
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
  return run_each(folder, documents, RunKind::restore, events, stops, {}, nothing_ahead, turn);
}

namespace {

// The plan of one document, as a resize would make it: skipped or failed
// as a resize would skip or fail it. Throws Cancelled.
DocumentPlan plan_one(FolderWalk& walk, const fs::path& document, const ResizeTarget& target,
                      const ResizeOptions& options, const std::stop_token& stop) {
  DocumentPlan plan;
  plan.document = document;
  const bool all_pictures = options.all_pictures;
  std::optional<FileIdentity> identity;
  try {
    const auto [parent, name] = walk.folder_of(document);
    OpenFile file = open_for_reading(*parent, name);
    identity = file_identity(file.get());
    PictureDetection found;
    const auto package = open_for_detection(std::move(file), document, found);
    PartTexts texts;
    PartFindings findings;
    if (package) found = detect_pictures(*package, document, all_pictures, &texts, &findings);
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
      plan =
          plan_package(*package, document, std::move(texts), target, options, stop, PlanDetail::every_picture, findings)
              .plan;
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
                                      const ResizeTarget& target, const ResizeOptions& options, BatchEvents& events,
                                      const RunStops& stops, const LiveOptions* live) {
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
      plan = plan_one(walk, documents[i], target, live != nullptr ? live->applied_to(options) : options, stop);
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
  const auto turn = [&](Trip& trip, const fs::path& document, FolderWalk& walk, Scheduler&) -> DocumentOutcome {
    if (open_again_if_stale(trip, walk, document, RunKind::remove_backups, true) && stops.abandon.stop_requested()) {
      throw Cancelled();
    }
    if (auto* decided = std::get_if<Decided>(&trip)) return std::move(decided->outcome);
    const DocumentFile& file = std::get<Locked>(trip).file();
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
  return run_each(folder, documents, RunKind::remove_backups, events, stops, {}, nothing_ahead, turn);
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
