#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvanel {

// Fixed-point text with exactly `decimals` digits after the point (none and
// no point for 0), correctly rounded from the binary value, ties to even.
std::string format_fixed(double value, int decimals);

// The shortest decimal form that reads back as the same double, always with
// a fractional part or an exponent: 10.0, 2.5, 1e+16, 1e-05.
std::string format_shortest(double value);

// Reads a decimal real: optional sign, digits with an optional fraction (".5"
// and "5." included), optional exponent. Only ASCII; nothing else around it.
// Values too large for a double give nothing, as do infinity and NaN texts.
std::optional<double> parse_decimal_real(std::string_view text);

// Reads an unsigned style length number ("12", "12.5", "12."). A number too
// large for a double reads as infinity.
double parse_length_number(std::string_view digits);

}  // namespace dorvanel
