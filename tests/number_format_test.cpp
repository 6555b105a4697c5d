/*
 * Checks the writing and reading of numbers: fixed decimals, the shortest form that reads back,
 * strict decimal parsing and the fast parsing of style lengths. The first three are checked
 * against tables of exact results, the last against std::from_chars on many generated texts.
 */
#include "base/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dorvanel {
namespace {

// Exact halves go to the even neighbour, so 47.5 gives "48" but 46.5 gives "46". A NaN loses its
// sign, and infinity is written as a word.
TEST(NumberFormat, FixedRoundsFromTheBinaryValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  };
  for (const Case& c : {Case{72, 1, "72.0"}, Case{47.5, 0, "48"}, Case{46.5, 0, "46"}, Case{0.25, 1, "0.2"},
                        Case{0.35, 1, "0.3"},  // 0.35 is stored as 0.34999...
                        Case{0.45, 1, "0.5"},  // 0.45 is stored as 0.45000...1
                        Case{2.5, 0, "2"}, Case{95, 0, "95"}, Case{1e20, 1, "100000000000000000000.0"},
                        Case{std::numeric_limits<double>::infinity(), 1, "inf"},
                        Case{std::numeric_limits<double>::quiet_NaN(), 1, "nan"}, Case{-std::nan(""), 0, "nan"}}) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
  }
}

// A plain result without a fraction gets ".0". The exponent form starts at 1e16 and is used for
// 1e-5 but not for 0.0001, so 9999999999999998 is still written out in full.
TEST(NumberFormat, ShortestFormReadsBackWithAFractionOrExponent) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : {Case{10, "10.0"}, Case{2.5, "2.5"}, Case{25, "25.0"}, Case{1e16, "1e+16"}, Case{1e-5, "1e-05"},
                        Case{0.0001, "0.0001"}, Case{9999999999999998, "9999999999999998.0"}, Case{1.5e-5, "1.5e-05"},
                        Case{0.1, "0.1"}, Case{1.0 / 3, "0.3333333333333333"}, Case{123456789.125, "123456789.125"},
                        Case{1e300, "1e+300"}, Case{5e-324, "5e-324"}}) {
    EXPECT_EQ(format_shortest(c.value), c.text);
  }
}

// The whole text must be one number: spaces, underscores, hex and the words "inf" and "nan" are
// refused. A value too small for a double reads as 0, but one too large is refused, as 1000e306
// is, being 1e309.
TEST(NumberFormat, ParsesDecimalReals) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  for (const Case& c : {Case{"10", 10.0},
                        Case{"2.5", 2.5},
                        Case{".5", 0.5},
                        Case{"5.", 5.0},
                        Case{"2.5e1", 25.0},
                        Case{"+3", 3.0},
                        Case{"-5", -5.0},
                        Case{"1E+2", 100.0},
                        Case{"1e-999", 0.0},
                        Case{"0.000001e-400", 0.0},
                        Case{"abc", std::nullopt},
                        Case{"", std::nullopt},
                        Case{".", std::nullopt},
                        Case{"1e", std::nullopt},
                        Case{"e5", std::nullopt},
                        Case{"1 0", std::nullopt},
                        Case{"1_0", std::nullopt},
                        Case{"0x10", std::nullopt},
                        Case{"inf", std::nullopt},
                        Case{"nan", std::nullopt},
                        Case{"1e999", std::nullopt},
                        Case{"1000e306", std::nullopt},
                        Case{std::string(400, '9'), std::nullopt},
                        Case{"--1", std::nullopt}}) {
    EXPECT_EQ(parse_decimal_real(c.text), c.value) << c.text;
  }
}

// A style length reads as the double from_chars gives, bit for bit, be it
// read by the quick way (an integer below 2^53 over a power of ten) or not.
TEST(NumberFormat, LengthNumbersReadAsFromChars) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  const auto from_chars_value = [](const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return value;
  };
  // These sit at the limits of the quick way: 9007199254740993 is 2^53 + 1, which no double holds,
  // and the text with 22 decimals needs 10^22, the largest power of ten a double holds exactly.
  std::vector<std::string> texts = {"0",
                                    "12",
                                    "12.",
                                    ".5",
                                    "0.1",
                                    "144",
                                    "72.25",
                                    "9007199254740993",
                                    "9007199254740992.5",
                                    "0.0000000000000000000001",
                                    "123456789012345678"};
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // One to 18 digits fit in 64 bits but often exceed 2^53, so both ways of reading are
    // exercised.
    const std::size_t digits = 1 + random() % 18;
    for (std::size_t d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    // Three texts in four get a point, which may land before the first digit or after the last.
    if (random() % 4 != 0) text.insert(random() % (text.size() + 1), 1, '.');
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    // Comparing bits also tells 0.0 from -0.0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(parse_length_number(text)),
              std::bit_cast<std::uint64_t>(from_chars_value(text)))
        << text;
  }
  // Checked apart from the loop because from_chars, by the standard, leaves its value unchanged on
  // overflow and so gives nothing to compare with.
  EXPECT_EQ(parse_length_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace dorvanel
