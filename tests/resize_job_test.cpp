/*
 * Checks that typed width and height text is either read as numbers or refused with a SizeProblem,
 * and that a whole request becomes a ResizeJob only when its size is acceptable. The table test
 * feeds each row to read_entered_size, which sees the two texts but no unit. The ResizeJob tests
 * call check_resize_request, which also has the unit and so can answer out_of_range. Both return a
 * variant, and std::get throws if it holds the other alternative.
 */
#include "resize/resize_job.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace dorvanel {
namespace {

// One row of the table below. Members are filled by position, so a row that expects success writes
// std::nullopt for the problem to reach the two numbers.
struct InputCase {
  std::string width;
  std::string height;
  // Either the problem, or the width and height (0 for none) read.
  std::optional<SizeProblem> problem;
  double expected_width = 0;
  double expected_height = 0;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) {
  return out << '"' << c.width << "\" \"" << c.height << '"';
}

class EnteredSizeReading : public ::testing::TestWithParam<InputCase> {};

TEST_P(EnteredSizeReading, GivesTheSizeOrTheProblem) {
  const InputCase& c = GetParam();
  const auto result = read_entered_size(c.width, c.height);
  if (c.problem) {
    ASSERT_TRUE(std::holds_alternative<SizeProblem>(result));
    EXPECT_EQ(std::get<SizeProblem>(result), *c.problem);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<EnteredSize>(result));
  const auto& size = std::get<EnteredSize>(result);
  EXPECT_EQ(size.width, c.expected_width);
  // A missing height becomes 0 here. This cannot hide an entered zero, because a height of 0 must
  // be refused with kHeightNotPositive.
  EXPECT_EQ(size.height.value_or(0), c.expected_height);
}

constexpr auto kMissing = SizeProblem::width_missing;
constexpr auto kNotANumber = SizeProblem::not_a_number;
constexpr auto kWidthNotPositive = SizeProblem::width_not_positive;
constexpr auto kHeightNotPositive = SizeProblem::height_not_positive;

// A blank height means none, but a blank width is a problem. 1e999 overflows a double and is not a
// number, while 1e-999 underflows to zero and so is not positive.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EnteredSizeReading,
    ::testing::Values(InputCase{"", "", kMissing}, InputCase{" \t", "", kMissing}, InputCase{"abc", "", kNotANumber},
                      InputCase{"0", "", kWidthNotPositive}, InputCase{"-5", "", kWidthNotPositive},
                      InputCase{"10", "   ", std::nullopt, 10, 0}, InputCase{"10", "0", kHeightNotPositive},
                      InputCase{"10", "x", kNotANumber}, InputCase{".5", "", std::nullopt, 0.5, 0},
                      InputCase{"2.5e1", "3", std::nullopt, 25, 3}, InputCase{"１０", "５", std::nullopt, 10, 5},
                      InputCase{"\u3000 10\u3000", "", std::nullopt, 10, 0}, InputCase{"inf", "", kNotANumber},
                      InputCase{"nan", "", kNotANumber}, InputCase{"1e999", "", kNotANumber},
                      // Too large to convert to pixels without overflowing.
                      InputCase{"1e307", "", kNotANumber}, InputCase{"1e300", "", std::nullopt, 1e300, 0},
                      InputCase{"1e-999", "", kWidthNotPositive}, InputCase{"10", "-1", kHeightNotPositive},
                      InputCase{"10", "1e999", kNotANumber},
                      // The width is judged completely before the height.
                      InputCase{"0", "x", kWidthNotPositive}, InputCase{"abc", "0", kNotANumber},
                      InputCase{"", "x", kMissing}));

TEST(ResizeJob, ACheckedRequestKeepsEverythingTheUserChose) {
  // Blanks, an exponent and full-width digits must end up as the numbers 2.5 and 10. In inches
  // that is 180pt by 720pt, inside the accepted range.
  const ResizeRequest request{SearchSettings{"/docs", "*.docx,*.docm", false},
                              " 2.5e0 ",
                              "１０",
                              Unit::inch,
                              ResizeOptions{true, false},
                              RuleRequest{}};
  const auto checked = check_resize_request(request);
  ASSERT_TRUE(std::holds_alternative<ResizeJob>(checked));
  const ResizeJob& job = std::get<ResizeJob>(checked);
  EXPECT_EQ(job.search.search_dir, "/docs");
  EXPECT_EQ(job.search.file_types, "*.docx,*.docm");
  EXPECT_FALSE(job.search.include_subdirs);
  EXPECT_EQ(job.target.width, 2.5);
  EXPECT_EQ(job.target.height, 10);
  EXPECT_EQ(job.target.unit, Unit::inch);
  EXPECT_TRUE(job.options.keep_aspect);
  EXPECT_FALSE(job.options.force);

  ResizeRequest bad = request;
  bad.height = "0";
  // Only the height differs from the accepted request. If it were accepted too, std::get would
  // throw and fail the test.
  EXPECT_EQ(std::get<SizeProblem>(check_resize_request(bad)), kHeightNotPositive);
}

// Width and height, in points, must lie between 0.05pt and 22in.
TEST(ResizeJob, RefusesSizesNoPictureCanHave) {
  struct Case {
    std::string width;
    std::string height;
    Unit unit;
    bool accepted;
  };
  // An inch is 72pt, so 22in is exactly 1584pt and passes, while 22.001in is 1584.072pt and fails.
  // 0.001764cm is about 0.050003pt and just passes; 0.001763cm is about 0.049975pt and fails. In
  // the last two rows the width is in range, so the height alone causes the refusal.
  const Case cases[] = {
      {"1e300", "", Unit::centimetre, false},
      {"0.0000001", "", Unit::centimetre, false},
      {"55.87", "", Unit::centimetre, true},
      {"55.88", "", Unit::centimetre, false},
      {"0.001764", "", Unit::centimetre, true},
      {"0.001763", "", Unit::centimetre, false},
      {"22", "", Unit::inch, true},
      {"22.001", "", Unit::inch, false},
      {"0.05", "1584", Unit::point, true},
      {"0.0499", "", Unit::point, false},
      {"10", "1585", Unit::point, false},
      {"10", "0.01", Unit::millimetre, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width + " x " + c.height);
    const auto checked = check_resize_request(
        ResizeRequest{SearchSettings{}, c.width, c.height, c.unit, ResizeOptions{}, RuleRequest{}});
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<ResizeJob>(checked));
    } else {
      ASSERT_TRUE(std::holds_alternative<SizeProblem>(checked));
      EXPECT_EQ(std::get<SizeProblem>(checked), SizeProblem::out_of_range);
    }
  }
}

}  // namespace
}  // namespace dorvanel
