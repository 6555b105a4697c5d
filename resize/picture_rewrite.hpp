#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resize/plan.hpp"
#include "resize/resize_job.hpp"

namespace dorvanel {

// A part as the sizing rules see it: where its content stands (none for the
// main part, whose pictures stand in its body, tables and text boxes), the
// text width of the main part's sections (the main part reads its own), and
// the images its relationships name.
struct PartContext {
  std::string name;
  std::optional<Where> where;
  std::vector<std::int64_t> section_text_widths;
  std::function<std::string(std::string_view relationship)> media;
};

// The text width where no section says otherwise: Word's letter page less
// its default margins, 6 inches.
inline constexpr std::int64_t kDefaultTextWidthEmu = 5486400;

struct PicturePlan {
  std::vector<PlannedPicture> pictures;  // in the part's order, kept objects included
  std::vector<TextEdit> edits;
  std::vector<std::int64_t> section_text_widths;  // the part's own, for the main part
  std::size_t vml = 0;                            // VML pictures whose size changes
  std::size_t drawingml = 0;                      // DrawingML pictures whose size changes
};

// Decides the size of every picture of one part (pictures as find_pictures
// sees them) by the rules, and the edits that give it: a DrawingML
// picture's wp:extent and its own a:ext get the new size in EMU, each
// rounded once; a VML picture's style gets the same lengths in its own
// units, written within 0.1 % with as few decimals as that allows; a
// picture turned by a quarter is measured by the width it shows. A length
// already at its new value (for VML: within 0.1 %) keeps its bytes, and so
// does the height of a picture whose width does, so a second run changes
// nothing. The pictures of an mc:Fallback take the sizes of those of its
// mc:Choice. Heights keep each picture's proportions unless a fixed height
// applies (not with `keep_aspect`). `found`: what find_pictures found in
// `part` already, where it was searched before. With PlanDetail::counts
// the plan lists no pictures: only its edits and counts.
PicturePlan plan_pictures(std::string_view part, const PartContext& context, const ResizeTarget& target,
                          bool keep_aspect, const PartPictures* found = nullptr,
                          PlanDetail detail = PlanDetail::every_picture);

struct PictureRewrite {
  std::string text;
  std::size_t vml = 0;
  std::size_t drawingml = 0;
};

// Every picture of one part at the target size by its rules, applied.
PictureRewrite rewrite_pictures(std::string_view part, const ResizeTarget& target, const ResizeOptions& options);

}  // namespace dorvanel
