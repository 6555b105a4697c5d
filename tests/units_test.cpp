#include "resize/units.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace dorvanel {
namespace {

struct UnitCase {
  double value;
  std::string unit;
  double pt;
  double px;
  double inches;
};

std::ostream& operator<<(std::ostream& out, const UnitCase& c) { return out << c.value << ' ' << c.unit; }

class UnitConversion : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitConversion, UsesTheRoundedFactorsAndTruncatesPixels) {
  const UnitCase& c = GetParam();
  EXPECT_DOUBLE_EQ(convert_to_pt(c.value, c.unit), c.pt);
  EXPECT_EQ(convert_to_px(c.value, c.unit), c.px);
  EXPECT_DOUBLE_EQ(convert_to_inches(c.value, c.unit), c.inches);
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitConversion,
    ::testing::Values(UnitCase{1, "cm", 28.3465, 37, 1 / 2.54}, UnitCase{1, "厘米", 28.3465, 37, 1 / 2.54},
                      UnitCase{10, "cm", 283.465, 377, 10 / 2.54}, UnitCase{10, "厘米", 283.465, 377, 10 / 2.54},
                      UnitCase{2.54, "cm", 2.54 * 28.3465, 96, 1}, UnitCase{2.54, "厘米", 2.54 * 28.3465, 96, 1},
                      // 72 × 1.333333 falls just short of 96.
                      UnitCase{72, "磅", 72, 95, 1}, UnitCase{1, "英寸", 72, 96, 1},
                      UnitCase{1, "毫米", 2.83465, 3, 1 / 25.4}, UnitCase{0.01, "厘米", 0.283465, 0, 0.01 / 2.54},
                      // Unknown units: centimetres for points and pixels, inches for inches.
                      UnitCase{1, "furlong", 28.3465, 37, 1}));

TEST(UnitConversion, HugeTargetsDoNotOverflowPixels) { EXPECT_EQ(convert_to_px(1e300, "英寸"), 96e300); }

TEST(UnitConversion, CentimetresAndMillimetresForEveryUnit) {
  struct Case {
    std::string unit;
    double cm;
    double mm;
  };
  for (const Case& c : {Case{"cm", 4, 40}, Case{"厘米", 4, 40}, Case{"毫米", 0.4, 4}, Case{"英寸", 4 * 2.54, 4 * 25.4},
                        Case{"磅", 4 * 2.54 / 72, 4 * 25.4 / 72}}) {
    SCOPED_TRACE(c.unit);
    EXPECT_DOUBLE_EQ(convert_to_cm(4, c.unit), c.cm);
    EXPECT_DOUBLE_EQ(convert_to_mm(4, c.unit), c.mm);
  }
}

}  // namespace
}  // namespace dorvanel
