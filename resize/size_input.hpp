#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dorvanel {

struct EnteredSize {
  double width = 0;
  std::optional<double> height;
};

// Reads the width and height texts as the user typed them. Returns the size,
// or the warning to show: "请输入图片宽度", "请输入有效的数字",
// "宽度必须大于0" or "高度必须大于0", checked in that order. An empty height
// means none. Both texts are trimmed of Unicode white space; full-width
// digits count as digits; infinity, NaN and overflowing values are not
// numbers.
std::variant<EnteredSize, std::string> read_entered_size(std::string_view width_text, std::string_view height_text);

}  // namespace dorvanel
