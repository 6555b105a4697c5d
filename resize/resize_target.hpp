#pragma once

#include <optional>
#include <string>

namespace dorvanel {

// The size every picture of a run is given: a width, an optional height (the
// proportions decide it otherwise), and the unit value both are entered in.
struct ResizeTarget {
  double width = 0;
  std::optional<double> height;
  std::string unit = "cm";
};

}  // namespace dorvanel
