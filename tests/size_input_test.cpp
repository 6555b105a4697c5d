/*
 * Checks that read_entered_size turns typed width and height text into numbers or into the Chinese
 * warning for the first problem found. Each table row goes through the one parameterised test,
 * which uses the row's warning to decide which alternative of the returned variant to expect.
 */
#include "resize/size_input.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

namespace dorvanel {
namespace {

// An empty warning marks a row that must succeed; only then are the two expected numbers compared.
struct InputCase {
  std::string width;
  std::string height;
  // Either the warning, or the width and height (0 for none) read.
  std::string warning;
  double expected_width = 0;
  double expected_height = 0;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) {
  return out << '"' << c.width << "\" \"" << c.height << '"';
}

class EnteredSizeReading : public ::testing::TestWithParam<InputCase> {};

TEST_P(EnteredSizeReading, GivesTheSizeOrTheWarning) {
  const InputCase& c = GetParam();
  const auto result = read_entered_size(c.width, c.height);
  if (!c.warning.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.warning);
    return;
  }
  // The streamed message is evaluated only when the assertion fails. By then the variant holds the
  // string, so std::get does not throw and the unexpected warning is shown.
  ASSERT_TRUE(std::holds_alternative<EnteredSize>(result)) << std::get<std::string>(result);
  const auto& size = std::get<EnteredSize>(result);
  EXPECT_EQ(size.width, c.expected_width);
  EXPECT_EQ(size.height.value_or(0), c.expected_height);
}

// Full-width digits and ideographic spaces (U+3000) are accepted, so "１０" reads as 10. A blank
// height is no error, unlike a blank width.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EnteredSizeReading,
    ::testing::Values(InputCase{"", "", "请输入图片宽度"}, InputCase{" \t", "", "请输入图片宽度"},
                      InputCase{"abc", "", "请输入有效的数字"}, InputCase{"0", "", "宽度必须大于0"},
                      InputCase{"-5", "", "宽度必须大于0"}, InputCase{"10", "   ", "", 10, 0},
                      InputCase{"10", "0", "高度必须大于0"}, InputCase{"10", "x", "请输入有效的数字"},
                      InputCase{".5", "", "", 0.5, 0}, InputCase{"2.5e1", "3", "", 25, 3},
                      InputCase{"１０", "５", "", 10, 5}, InputCase{"\u3000 10\u3000", "", "", 10, 0},
                      InputCase{"inf", "", "请输入有效的数字"}, InputCase{"nan", "", "请输入有效的数字"},
                      InputCase{"1e999", "", "请输入有效的数字"},
                      // Too large to convert to pixels without overflowing.
                      InputCase{"1e307", "", "请输入有效的数字"}, InputCase{"1e300", "", "", 1e300, 0},
                      InputCase{"1e-999", "", "宽度必须大于0"}, InputCase{"10", "-1", "高度必须大于0"},
                      InputCase{"10", "1e999", "请输入有效的数字"},
                      // The width is judged completely before the height.
                      InputCase{"0", "x", "宽度必须大于0"}, InputCase{"abc", "0", "请输入有效的数字"},
                      InputCase{"", "x", "请输入图片宽度"}));

}  // namespace
}  // namespace dorvanel
