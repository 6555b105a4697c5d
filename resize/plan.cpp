#include "resize/plan.hpp"

namespace dorvanel {

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::size_t grows = 0;
  for (const TextEdit& edit : edits) grows += edit.text.size();
  std::string result;
  result.reserve(text.size() + grows);
  std::size_t done = 0;
  for (const TextEdit& edit : edits) {
    result.append(text.substr(done, edit.span.begin - done)).append(edit.text);
    done = edit.span.begin + edit.span.size;
  }
  result.append(text.substr(done));
  return result;
}

void PlanTotals::add(const DocumentPlan& plan) {
  ++documents;
  if (plan.outcome == PlanOutcome::skip) ++skipped;
  if (plan.outcome == PlanOutcome::fail) ++failed;
  bool resizes = false;
  for (const PlannedPicture& picture : plan.pictures) {
    if (picture.resize) {
      ++resized;
      resizes = true;
    } else if (picture.reason) {
      ++kept[*picture.reason];
    }
  }
  if (resizes) ++resized_documents;
}

}  // namespace dorvanel
