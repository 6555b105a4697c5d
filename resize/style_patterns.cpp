#include "resize/style_patterns.hpp"

namespace dorvanel {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kStyle = "style=\"";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of [0-9]+\.?[0-9]* at `at`, or npos. Taking every digit is the
// only way the pattern can go on: what follows a number in every pattern
// here begins with a letter, never with a digit or a dot.
std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == at) return npos;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  return i;
}

bool is_unit(std::string_view text) {
  return text == "pt" || text == "px" || text == "cm" || text == "in" || text == "mm";
}

}  // namespace

bool find_style(std::string_view text, std::size_t from, StyleMatch& match) {
  if (from > text.size()) return false;
  const std::size_t at = text.find(kStyle, from);
  if (at == npos) return false;
  const std::size_t value = at + kStyle.size();
  // No closing quote here means none after any later start either.
  const std::size_t close = text.find('"', value);
  if (close == npos) return false;
  match = {text.substr(at, close + 1 - at), text.substr(value, close - value)};
  return true;
}

bool find_length(std::string_view text, std::size_t from, std::string_view key, StyleMatch& match) {
  if (from > text.size()) return false;
  for (std::size_t at = text.find(key, from); at != npos; at = text.find(key, at + 1)) {
    const std::size_t number = at + key.size();
    const std::size_t end = number_end(text, number);
    if (end == npos || !is_unit(text.substr(end, 2))) continue;
    match = {text.substr(at, end + 2 - at), text.substr(number, end - number), text.substr(end, 2)};
    return true;
  }
  return false;
}

bool find_size_pair(std::string_view text, std::size_t from, std::string_view unit, StyleMatch& match) {
  if (from > text.size()) return false;
  for (std::size_t at = text.find(kStyle, from); at != npos; at = text.find(kStyle, at + 1)) {
    const std::size_t value = at + kStyle.size();
    const std::size_t close = text.find('"', value);
    if (close == npos) return false;
    // Every [^"] run ends at the closing quote: the words are looked for
    // before it, the shortest runs first. Only the first width that reads
    // as a length needs its heights tried: a later width could only take
    // fewer of them, so the cost stays linear.
    const std::string_view inside = text.substr(0, close);
    for (std::size_t width = inside.find("width:", value); width != npos; width = inside.find("width:", width + 1)) {
      const std::size_t width_number = width + 6;
      const std::size_t width_end = number_end(text, width_number);
      if (width_end == npos || text.substr(width_end, 2) != unit) continue;
      for (std::size_t height = inside.find("height:", width_end + 2); height != npos;
           height = inside.find("height:", height + 1)) {
        const std::size_t height_number = height + 7;
        const std::size_t height_end = number_end(text, height_number);
        if (height_end == npos || text.substr(height_end, 2) != unit) continue;
        match = {text.substr(at, close + 1 - at),
                 text.substr(at, width_number - at),
                 text.substr(width_number, width_end - width_number),
                 text.substr(width_end, height_number - width_end),
                 text.substr(height_number, height_end - height_number),
                 text.substr(height_end, close + 1 - height_end)};
        return true;
      }
      break;  // no height fits: this start cannot match
    }
  }
  return false;
}

}  // namespace dorvanel
