#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resize/plan.hpp"
#include "resize/resize_job.hpp"

namespace dorvanel {

struct Tag;

struct StyleRewrite {
  std::string text;
  // Style attributes whose value the rewrite changed, each counted once.
  std::size_t tally = 0;
  // The tags it changed, each as a whole: `text` is the part with these
  // edits made.
  std::vector<TextEdit> edits;
};

// Gives every VML style length of the main part's tags the target size.
// Each start or empty-element tag goes through three passes: widths and
// heights both in points, then both in pixels, then every style attribute
// with any of pt, px, cm, in and mm; heights without a fixed target keep the
// shape's proportions, lengths in different units compared as lengths.
// Character data, comments, CDATA, processing instructions and end tags are
// never touched, and text outside the rewritten numbers comes back byte for
// byte. Fails with length_out_of_range
// when a new length would not be a finite number.
StyleRewrite rewrite_vshape_styles(std::string_view text, const ResizeTarget& target, const ResizeOptions& options);

// The same without the rewritten text (left empty): its tally and edits.
// Every tag it reads goes to `each_tag` as well, end tags included, so
// that another search of the part (PictureSearch) shares the reading.
StyleRewrite vshape_style_edits(std::string_view text, const ResizeTarget& target, const ResizeOptions& options,
                                const std::function<void(const Tag&)>& each_tag = {});

}  // namespace dorvanel
