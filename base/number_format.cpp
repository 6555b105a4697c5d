#include "base/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dorvanel {

std::string format_fixed(double value, int decimals) {
  // NaN carries a sign bit that printf-style output would show as "-nan".
  if (std::isnan(value)) return "nan";
  // 309 integer digits at most, plus sign, point and decimals.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string format_shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return std::string(buffer, result.ptr);
  }
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// The power of ten of the leading nonzero digit plus one, saturated; tells an
// overflow from an underflow when a number is out of a double's range.
long long decimal_order(std::string_view number) {
  const std::size_t mantissa_end = std::min(number.find_first_of("eE"), number.size());
  const std::size_t point = std::min(number.find('.'), mantissa_end);
  long long order = 0;
  bool found = false;
  for (std::size_t i = 0; i < mantissa_end && !found; ++i) {
    if (number[i] < '1' || number[i] > '9') continue;
    found = true;
    order = i < point ? static_cast<long long>(point - i) : -static_cast<long long>(i - point - 1);
  }
  if (!found) return 0;
  long long exponent = 0;
  if (mantissa_end < number.size()) {
    std::size_t pos = mantissa_end + 1;
    const bool negative = number[pos] == '-';
    if (number[pos] == '+' || number[pos] == '-') ++pos;
    for (; pos < number.size() && exponent < 1'000'000'000; ++pos) exponent = exponent * 10 + (number[pos] - '0');
    if (negative) exponent = -exponent;
  }
  return order + exponent;
}

}  // namespace

std::optional<double> parse_decimal_real(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const std::size_t number_start = pos;
  const std::size_t integer_end = skip_digits(text, pos);
  bool has_digits = integer_end > pos;
  pos = integer_end;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction_end = skip_digits(text, pos + 1);
    has_digits = has_digits || fraction_end > pos + 1;
    pos = fraction_end;
  }
  if (!has_digits) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t exponent = pos + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponent_end = skip_digits(text, exponent);
    if (exponent_end == exponent) return std::nullopt;
    pos = exponent_end;
  }
  if (pos != text.size()) return std::nullopt;

  // from_chars takes no leading '+'; the grammar has been checked above.
  double value = 0.0;
  const char* first = text.data() + number_start;
  const char* last = text.data() + text.size();
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ptr != last) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero, as a reader of decimals would; too large
    // is not a usable number.
    if (decimal_order(text.substr(number_start)) > 0) return std::nullopt;
    value = 0.0;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return text[0] == '-' ? -value : value;
}

double parse_length_number(std::string_view digits) {
  // Digits with at most one point, whose digits make an integer below 2^53
  // and with at most 22 of them after the point: that integer and the
  // power of ten are both exact doubles, so their quotient, rounded once,
  // is the correctly rounded value from_chars gives too. Every length Word
  // writes is one.
  constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!digits.empty() && digits.size() <= 18) {
    std::uint64_t integer = 0;
    std::size_t after_point = 0;
    bool point = false;
    bool any_digit = false;
    bool simple = true;
    for (const char c : digits) {
      if (c >= '0' && c <= '9') {
        integer = integer * 10 + static_cast<std::uint64_t>(c - '0');
        after_point += point ? 1 : 0;
        any_digit = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        simple = false;
        break;
      }
    }
    if (simple && any_digit && integer < (std::uint64_t{1} << 53) && after_point <= 22)
      return static_cast<double>(integer) / kPowersOfTen[after_point];
  }
  double value = 0.0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return value;
}

}  // namespace dorvanel
