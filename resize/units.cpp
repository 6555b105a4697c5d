#include "resize/units.hpp"

#include <cmath>

namespace dorvanel {
namespace {

enum class Unit { centimetre, inch, millimetre, point };

// Anything unknown counts as centimetres, like the initial "cm".
Unit unit_of(std::string_view unit) {
  if (unit == "英寸") return Unit::inch;
  if (unit == "毫米") return Unit::millimetre;
  if (unit == "磅") return Unit::point;
  return Unit::centimetre;
}

}  // namespace

double convert_to_pt(double value, std::string_view unit) {
  switch (unit_of(unit)) {
    case Unit::inch: return value * 72;
    case Unit::millimetre: return value * 2.83465;
    case Unit::point: return value;
    case Unit::centimetre: break;
  }
  return value * 28.3465;
}

double convert_to_px(double value, std::string_view unit) {
  double pixels = value * 37.79528;
  switch (unit_of(unit)) {
    case Unit::inch: pixels = value * 96; break;
    case Unit::millimetre: pixels = value * 3.779528; break;
    case Unit::point: pixels = value * 1.333333; break;
    case Unit::centimetre: break;
  }
  return std::trunc(pixels);
}

double convert_to_inches(double value, std::string_view unit) {
  if (unit == "cm" || unit == "厘米") return value / 2.54;
  if (unit == "毫米") return value / 25.4;
  if (unit == "磅") return value / 72;
  return value;  // inches, and anything unknown
}

double convert_to_cm(double value, std::string_view unit) {
  switch (unit_of(unit)) {
    case Unit::inch: return value * 2.54;
    case Unit::millimetre: return value / 10;
    case Unit::point: return value * 2.54 / 72;
    case Unit::centimetre: break;
  }
  return value;
}

double convert_to_mm(double value, std::string_view unit) {
  switch (unit_of(unit)) {
    case Unit::inch: return value * 25.4;
    case Unit::millimetre: return value;
    case Unit::point: return value * 25.4 / 72;
    case Unit::centimetre: break;
  }
  return value * 10;
}

}  // namespace dorvanel
