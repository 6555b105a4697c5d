#pragma once

namespace dorvanel {

// The units a target size is entered in. The front ends read the unit's
// name (the window's drop-down, the command line's option) once, through
// one table of names.
enum class Unit { centimetre, inch, millimetre, point };

// The factors are the rounded constants users' documents have always been
// resized with, not exact ratios.
double convert_to_pt(double value, Unit unit);
// Whole pixels, truncated toward zero; kept as a double so that no target
// can overflow an integer.
double convert_to_px(double value, Unit unit);
double convert_to_inches(double value, Unit unit);

// The target expressed in centimetres and in millimetres, whatever unit it
// was entered in.
double convert_to_cm(double value, Unit unit);
double convert_to_mm(double value, Unit unit);

// Exact English Metric Units per unit: how the all-pictures mode, the plan
// and its reports measure.
double emu_per(Unit unit);

}  // namespace dorvanel
