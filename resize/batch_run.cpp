#include "resize/batch_run.hpp"

#include <exception>
#include <functional>

#include "base/file_system.hpp"

namespace dorvanel {
namespace fs = std::filesystem;

namespace {

// Opens each document's folder from the run's folder, one folder at a time
// and never through a link; keeps the last one for the next document.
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
  std::pair<const Folder&, fs::path> folder_of(const fs::path& document) {
    if (root_error_) throw EngineError(*root_error_);
    const fs::path relative = path_below(folder_, document);
    if (!current_ || current_relative_ != relative.parent_path()) {
      current_.reset();
      current_.emplace(*root_, relative.parent_path());
      current_relative_ = relative.parent_path();
    }
    return {*current_, relative.filename()};
  }

 private:
  fs::path folder_;
  std::optional<Folder> root_;
  std::optional<Error> root_error_;
  std::optional<Folder> current_;
  fs::path current_relative_;
};

// Runs `each` on every document in list order, with the stops and the
// closing steps both kinds of run share.
template <typename Each>
std::optional<BatchTotals> run_each(const fs::path& folder, const std::vector<fs::path>& documents, RunKind kind,
                                    BatchEvents& events, const RunStops& stops, Each&& each) {
  const std::size_t n = documents.size();
  BatchTotals totals;
  FolderWalk walk(folder);
  events.report(RunStarted{n, kind});
  for (std::size_t i = 0; i < n; ++i) {
    if (stops.abandon.stop_requested()) return std::nullopt;
    if (stops.after_document.stop_requested()) {
      events.report(RunStopped{});
      break;
    }
    const fs::path& document = documents[i];
    events.report(DocumentStarted{i, n, document});
    DocumentOutcome outcome;
    try {
      auto [parent, name] = walk.folder_of(document);
      const DocumentFile file(parent, name);
      outcome = each(file, document);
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
  const RewriteSteps steps = [&events](const RewriteStep& step) {
    std::visit([&events](const auto& s) { events.report(s); }, step);
  };
  return run_each(folder, documents, RunKind::resize, events, stops,
                  [&](const DocumentFile& file, const fs::path& document) -> DocumentOutcome {
                    const bool all_pictures = options.all_pictures();
                    const PictureDetection detection =
                        simple_image_detection(file.reopen_for_reading(), document, all_pictures);
                    events.report(PicturesDetected{document, detection});
                    if (auto failure = detection.failure()) return Failed{std::move(*failure)};
                    if (detection.count() == 0) {
                      return Skipped{detection.open_error ? SkipReason::not_a_package : SkipReason::no_pictures};
                    }
                    return Rewritten{adjust_vshape_images(file, target, options, steps, stops.abandon, all_pictures)};
                  });
}

std::optional<BatchTotals> restore_files(const fs::path& folder, const std::vector<fs::path>& documents, bool original,
                                         BatchEvents& events, const RunStops& stops) {
  return run_each(folder, documents, RunKind::restore, events, stops,
                  [&](const DocumentFile& file, const fs::path&) -> DocumentOutcome {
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
                  });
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
