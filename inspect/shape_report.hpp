#pragma once

#include <filesystem>

#include "base/log.hpp"

namespace dorvanel {

// Logs how one document writes its VML shapes: their number, the style,
// size, picture source and a preview of the first five, and the lines around
// the first three lines that mention shapes. Reads only; a failure ends in
// the line "分析失败: {error}" and a false result.
bool report_shapes(const std::filesystem::path& document, const Log& log);

}  // namespace dorvanel
