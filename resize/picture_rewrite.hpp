#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "resize/resize_job.hpp"

namespace dorvanel {

struct PictureRewrite {
  std::string text;
  // VML pictures whose size changed.
  std::size_t vml = 0;
  // DrawingML pictures whose size changed.
  std::size_t drawingml = 0;
};

// Gives every picture of one part the target size, and nothing else
// (pictures as find_pictures sees them). A DrawingML picture's wp:extent
// and its own a:ext get the target width in EMU, and a height that keeps
// its proportions unless a fixed height applies, each rounded once; a
// picture turned by a quarter gets the target as its shown width. A VML
// picture's style gets the same lengths in its own units, written within
// 0.1 % with as few decimals as that allows. A length already at its new
// value (for VML: within 0.1 %) keeps its bytes, and so does the height of
// a picture whose width does, so a second run changes nothing. The
// pictures of an mc:Fallback take the sizes of those of its mc:Choice.
// Only those numbers change. Reads img_keep_aspect at each use.
PictureRewrite rewrite_pictures(std::string_view part, const ResizeTarget& target, const LiveOptions& options);

// The DrawingML pictures of one part.
std::size_t count_drawing_pictures(std::string_view part);

}  // namespace dorvanel
