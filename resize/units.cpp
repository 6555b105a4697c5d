/*
 * Converts a size from the unit it was entered in to one fixed measure, with one factor per unit.
 * Apart from convert_to_px, each function leaves one enumerator to the return after its switch, so
 * that a value comes back on every path.
 */
#include "resize/units.hpp"

#include <cmath>

#include "base/lengths.hpp"

namespace dorvanel {

// 28.3465 and 2.83465 points per centimetre and millimetre are rounded, not
// 72 / 2.54: every size the VML mode ever wrote came from them, and a run on
// an earlier result must write the same text again.
double convert_to_pt(double value, Unit unit) {
  switch (unit) {
    case Unit::inch: return value * 72;
    case Unit::millimetre: return value * 2.83465;
    case Unit::point: return value;
    case Unit::centimetre: break;
  }
  return value * 28.3465;
}

double convert_to_px(double value, Unit unit) {
  // The centimetre result is the starting value, so its case only breaks. Truncation follows the
  // multiplication: 72 points make 95.999976 and give 95, while 1 inch gives 96.
  double pixels = value * 37.79528;
  switch (unit) {
    case Unit::inch: pixels = value * 96; break;
    case Unit::millimetre: pixels = value * 3.779528; break;
    case Unit::point: pixels = value * 1.333333; break;
    case Unit::centimetre: break;
  }
  return std::trunc(pixels);
}

double convert_to_inches(double value, Unit unit) {
  switch (unit) {
    case Unit::centimetre: return value / 2.54;
    case Unit::millimetre: return value / 25.4;
    case Unit::point: return value / 72;
    case Unit::inch: break;
  }
  return value;
}

double convert_to_cm(double value, Unit unit) {
  switch (unit) {
    case Unit::inch: return value * 2.54;
    case Unit::millimetre: return value / 10;
    case Unit::point: return value * 2.54 / 72;
    case Unit::centimetre: break;
  }
  return value;
}

// Returns a factor, not a converted size: the caller multiplies, so 2 inches are 2 *
// emu_per(Unit::inch).
double emu_per(Unit unit) {
  switch (unit) {
    case Unit::inch: return kEmuPerInch;
    case Unit::millimetre: return kEmuPerMillimetre;
    case Unit::point: return kEmuPerPoint;
    case Unit::centimetre: break;
  }
  return kEmuPerCentimetre;
}

double convert_to_mm(double value, Unit unit) {
  switch (unit) {
    case Unit::inch: return value * 25.4;
    case Unit::millimetre: return value;
    case Unit::point: return value * 25.4 / 72;
    case Unit::centimetre: break;
  }
  return value * 10;
}

}  // namespace dorvanel
