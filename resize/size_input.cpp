#include "resize/size_input.hpp"

#include <cmath>

#include "base/number_format.hpp"
#include "base/utf8.hpp"

namespace dorvanel {
namespace {

// Full-width digits (U+FF10 to U+FF19) become ASCII digits; everything else
// is kept for the number reader to judge.
std::string fold_full_width_digits(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c >= 0xFF10 && c <= 0xFF19) {
      folded.push_back(static_cast<char>('0' + (c - 0xFF10)));
    } else {
      folded.append(text.substr(start, pos - start));
    }
  }
  return folded;
}

// A number, and one whose conversions stay finite: no unit multiplies it by
// more than 96 (inches to pixels).
std::optional<double> read_number(std::string_view trimmed) {
  const auto value = parse_decimal_real(fold_full_width_digits(trimmed));
  if (value && !std::isfinite(*value * 96)) return std::nullopt;
  return value;
}

}  // namespace

std::variant<EnteredSize, std::string> read_entered_size(std::string_view width_text, std::string_view height_text) {
  const std::string_view width_trimmed = trim_unicode_space(width_text);
  if (width_trimmed.empty()) return std::string("请输入图片宽度");
  const auto width = read_number(width_trimmed);
  if (!width) return std::string("请输入有效的数字");
  if (*width <= 0) return std::string("宽度必须大于0");

  EnteredSize size{*width, std::nullopt};
  const std::string_view height_trimmed = trim_unicode_space(height_text);
  if (!height_trimmed.empty()) {
    const auto height = read_number(height_trimmed);
    if (!height) return std::string("请输入有效的数字");
    if (*height <= 0) return std::string("高度必须大于0");
    size.height = *height;
  }
  return size;
}

}  // namespace dorvanel
