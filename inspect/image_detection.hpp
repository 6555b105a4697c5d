#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/live_options.hpp"
#include "base/log.hpp"

namespace dorvanel {

// Entries under "word/media/" with a picture extension (any case).
bool is_picture_entry(std::string_view name);

// A quick picture count from the package's entry names and the text of its
// main part, without parsing XML: the largest of the picture entries, the
// occurrences of "v:shape" and those of "v:imagedata". Never fails: a file
// that is not a package counts 0. Debug lines go to the log only while
// show_debug is on.
std::size_t simple_image_detection(const std::filesystem::path& document, const LiveOptions& options, const Log& log);

// Logs the counts of the first three documents and the summary.
void detect_images_in(const std::vector<std::filesystem::path>& documents, const LiveOptions& options, const Log& log);

}  // namespace dorvanel
