/*
 * Splices replacement texts into a part by cutting it into views and joining them, and tallies
 * finished document plans into running totals.
 */
#include "resize/plan.hpp"

namespace dorvanel {

// The views point into `text` and `edits`, so both must outlive the result. Edits must be in order
// and not overlap, or the gap's unsigned length wraps. Replacing 2 bytes at 2 of "abcdef" with "X"
// gives "ab", "X", "ef".
std::vector<std::string_view> edited_pieces(std::string_view text, const std::vector<TextEdit>& edits) {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * edits.size() + 1);
  std::size_t done = 0;
  for (const TextEdit& edit : edits) {
    pieces.push_back(text.substr(done, edit.span.begin - done));
    pieces.push_back(edit.text);
    done = edit.span.begin + edit.span.size;
  }
  pieces.push_back(text.substr(done));
  return pieces;
}

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  const std::vector<std::string_view> pieces = edited_pieces(text, edits);
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string result;
  result.reserve(size);
  for (const std::string_view piece : pieces) result.append(piece);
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
      // A capped picture has a reason too, but counts as resized, not kept.
      resizes = true;
    } else if (picture.reason) {
      ++kept[*picture.reason];
    }
  }
  if (resizes) ++resized_documents;
}

}  // namespace dorvanel
