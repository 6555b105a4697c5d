#pragma once

#include <string_view>

namespace dorvanel {

// The unit values the program knows: "cm" and "厘米" (centimetres), "英寸"
// (inches), "毫米" (millimetres) and "磅" (points). The factors are the
// rounded constants users' documents have always been resized with, not
// exact ratios.
double convert_to_pt(double value, std::string_view unit);
// Whole pixels, truncated toward zero; kept as a double so that no target
// can overflow an integer.
double convert_to_px(double value, std::string_view unit);
double convert_to_inches(double value, std::string_view unit);

// The target expressed in centimetres and in millimetres, whatever unit it
// was entered in.
double convert_to_cm(double value, std::string_view unit);
double convert_to_mm(double value, std::string_view unit);

}  // namespace dorvanel
