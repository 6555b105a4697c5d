#include "inspect/markup.hpp"

namespace dorvanel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<AttributeValue> find_attribute(std::string_view tag, std::string_view name) {
  std::size_t pos = tag.find_first_of(" \t\r\n/>");  // after the element's name
  while (pos < tag.size()) {
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    const std::size_t name_begin = pos;
    while (pos < tag.size() && !is_space(tag[pos]) && tag[pos] != '=' && tag[pos] != '/' && tag[pos] != '>') ++pos;
    const std::string_view found = tag.substr(name_begin, pos - name_begin);
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    if (pos >= tag.size() || tag[pos] != '=') {
      if (found.empty()) ++pos;  // a stray "/" or ">"
      continue;
    }
    ++pos;
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
    const char quote = tag[pos];
    const std::size_t value_begin = pos + 1;
    const std::size_t value_end = tag.find(quote, value_begin);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (found == name) return AttributeValue{tag.substr(value_begin, value_end - value_begin), value_begin};
    pos = value_end + 1;
  }
  return std::nullopt;
}

}  // namespace dorvanel
