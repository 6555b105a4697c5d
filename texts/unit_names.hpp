#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "resize/units.hpp"

namespace dorvanel::texts {

// Every name a unit is known by, in the order the command line lists them.
// The window's drop-down offers the Chinese names; "cm" is the unit a new
// window starts with; the command line also takes the short aliases.
struct UnitName {
  std::string_view name;
  Unit unit;
  bool in_drop_down;
};
inline constexpr std::array<UnitName, 8> kUnitNames = {{
    {"cm", Unit::centimetre, false},
    {"厘米", Unit::centimetre, true},
    {"英寸", Unit::inch, true},
    {"毫米", Unit::millimetre, true},
    {"磅", Unit::point, true},
    {"in", Unit::inch, false},
    {"mm", Unit::millimetre, false},
    {"pt", Unit::point, false},
}};

inline constexpr std::string_view kDefaultUnitName = "cm";

// The unit a name stands for; nothing for a name not in the table.
std::optional<Unit> parse_unit(std::string_view name);

// The names, comma-separated: "cm, 厘米, 英寸, 毫米, 磅, in, mm, pt".
std::string unit_name_list();

}  // namespace dorvanel::texts
