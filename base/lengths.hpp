#pragma once

#include <cstdint>

namespace dorvanel {

// Lengths in documents: English Metric Units (EMU) per unit, the one set of
// exact factors every part of the program converts through. (The target
// sizes the VML mode writes use their own rounded factors: see
// resize/units.hpp.)
inline constexpr std::int64_t kEmuPerInch = 914400;
inline constexpr std::int64_t kEmuPerCentimetre = 360000;
inline constexpr std::int64_t kEmuPerMillimetre = 36000;
inline constexpr std::int64_t kEmuPerPica = 152400;
inline constexpr std::int64_t kEmuPerPoint = 12700;
inline constexpr std::int64_t kEmuPerPixel = 9525;
// A twentieth of a point: page sizes, margins and table widths.
inline constexpr std::int64_t kEmuPerTwip = 635;

}  // namespace dorvanel
