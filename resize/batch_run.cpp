#include "resize/batch_run.hpp"

#include <exception>

namespace dorvanel {

std::optional<BatchTotals> process_files(const std::vector<std::filesystem::path>& documents,
                                         const ResizeTarget& target, const LiveOptions& options, BatchEvents& events,
                                         const RunStops& stops) {
  const std::size_t n = documents.size();
  BatchTotals totals;
  const RewriteSteps steps = [&events](const RewriteStep& step) {
    std::visit([&events](const auto& s) { events.report(s); }, step);
  };

  events.report(RunStarted{n});
  for (std::size_t i = 0; i < n; ++i) {
    if (stops.abandon.stop_requested()) return std::nullopt;
    if (stops.after_document.stop_requested()) {
      events.report(RunStopped{});
      break;
    }
    const std::filesystem::path& document = documents[i];
    events.report(DocumentStarted{i, n, document});
    DocumentOutcome outcome;
    try {
      const bool all_pictures = options.all_pictures();
      const PictureDetection detection = simple_image_detection(document, all_pictures);
      events.report(PicturesDetected{document, detection});
      if (auto failure = detection.failure()) {
        outcome = Failed{std::move(*failure)};
        ++totals.failed;
      } else if (detection.count() == 0) {
        outcome = Skipped{detection.open_error ? SkipReason::not_a_package : SkipReason::no_pictures};
      } else {
        const RewriteResult result =
            adjust_vshape_images(document, target, options, steps, stops.abandon, all_pictures);
        ++totals.rewritten;
        totals.adjusted += result.tally + result.drawingml;
        outcome = Rewritten{result};
      }
    } catch (const Cancelled&) {
      return std::nullopt;
    } catch (const std::exception& error) {
      outcome = Failed{error_from(error, document)};
      ++totals.failed;
    }
    ++totals.handled;
    events.report(DocumentFinished{document, std::move(outcome)});
  }
  events.report(RunFinished{totals, stops.after_document.stop_requested()});
  return totals;
}

}  // namespace dorvanel
