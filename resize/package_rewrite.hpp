#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <stdexcept>

#include "base/live_options.hpp"
#include "base/log.hpp"
#include "resize/resize_target.hpp"

namespace dorvanel {

// The rewrite of a document was abandoned at a safe point, on request.
class RewriteAbandoned : public std::runtime_error {
 public:
  RewriteAbandoned() : std::runtime_error("已放弃") {}
};

// Resizes the pictures of one document on disk. Rewrites the main part with
// rewrite_vshape_styles; when it changed, or when always_adjust is on, backs
// the document up to "{path}.bak", writes the new package to "{path}.temp"
// straight from the old one (every other entry copied as stored) and renames
// it over the document. At every moment the document is either the old or
// the new package. The document is locked against other runs meanwhile, and
// is not replaced when another program changed it in the meantime. Returns
// the tally. Throws with a description on failure, leaving the document
// unchanged and no ".temp" behind. When `abandon` becomes true the call stops
// before replacing the document and throws RewriteAbandoned.
std::size_t adjust_vshape_images(const std::filesystem::path& document, const ResizeTarget& target,
                                 const LiveOptions& options, const Log& log,
                                 const std::atomic<bool>* abandon = nullptr);

}  // namespace dorvanel
