/*
 * Both functions walk kUnitNames in order, so a row added there is at once accepted, by exact
 * spelling, and listed.
 */
#include "texts/unit_names.hpp"

namespace dorvanel::texts {

std::optional<Unit> parse_unit(std::string_view name) {
  for (const UnitName& known : kUnitNames) {
    if (known.name == name) return known.unit;
  }
  return std::nullopt;
}

std::string unit_name_list() {
  std::string list;
  for (const UnitName& known : kUnitNames) {
    if (!list.empty()) list += ", ";
    list += known.name;
  }
  return list;
}

}  // namespace dorvanel::texts
