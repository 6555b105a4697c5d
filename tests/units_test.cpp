/*
 * Checks the unit conversions against a table of expected points, pixels and inches, one test per
 * row. Points and inches are compared as doubles with gtest's small tolerance, pixels exactly. Two
 * further tests cover a huge target and the conversions to centimetres and millimetres.
 */
#include "resize/units.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace dorvanel {
namespace {

struct UnitCase {
  double value;
  Unit unit;
  double pt;
  double px;
  double inches;
};

// gtest prints the parameter of a failing case through this operator, which it finds by the
// argument's namespace.
std::ostream& operator<<(std::ostream& out, const UnitCase& c) {
  return out << c.value << " unit " << static_cast<int>(c.unit);
}

class UnitConversion : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitConversion, UsesTheRoundedFactorsAndTruncatesPixels) {
  const UnitCase& c = GetParam();
  EXPECT_DOUBLE_EQ(convert_to_pt(c.value, c.unit), c.pt);
  EXPECT_EQ(convert_to_px(c.value, c.unit), c.px);
  EXPECT_DOUBLE_EQ(convert_to_inches(c.value, c.unit), c.inches);
}

// Pixels drop their fraction: 10 cm is about 377.95 pixels and expects 377, and 0.01 cm is about
// 0.38 and expects 0.
INSTANTIATE_TEST_SUITE_P(Units, UnitConversion,
                         ::testing::Values(UnitCase{1, Unit::centimetre, 28.3465, 37, 1 / 2.54},
                                           UnitCase{10, Unit::centimetre, 283.465, 377, 10 / 2.54},
                                           UnitCase{2.54, Unit::centimetre, 2.54 * 28.3465, 96, 1},
                                           // 72 × 1.333333 falls just short of 96.
                                           UnitCase{72, Unit::point, 72, 95, 1}, UnitCase{1, Unit::inch, 72, 96, 1},
                                           UnitCase{1, Unit::millimetre, 2.83465, 3, 1 / 25.4},
                                           UnitCase{0.01, Unit::centimetre, 0.283465, 0, 0.01 / 2.54}));

// The result is far beyond the integer types, so the truncation has to stay in floating point.
TEST(UnitConversion, HugeTargetsDoNotOverflowPixels) { EXPECT_EQ(convert_to_px(1e300, Unit::inch), 96e300); }

TEST(UnitConversion, CentimetresAndMillimetresForEveryUnit) {
  struct Case {
    Unit unit;
    double cm;
    double mm;
  };
  // 4 points are 4/72 inch, hence 4 * 2.54 / 72 cm.
  for (const Case& c : {Case{Unit::centimetre, 4, 40}, Case{Unit::millimetre, 0.4, 4},
                        Case{Unit::inch, 4 * 2.54, 4 * 25.4}, Case{Unit::point, 4 * 2.54 / 72, 4 * 25.4 / 72}}) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    EXPECT_DOUBLE_EQ(convert_to_cm(4, c.unit), c.cm);
    EXPECT_DOUBLE_EQ(convert_to_mm(4, c.unit), c.mm);
  }
}

}  // namespace
}  // namespace dorvanel
