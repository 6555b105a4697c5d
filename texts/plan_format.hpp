#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "resize/plan.hpp"
#include "resize/units.hpp"

// A run's plan as `dorvanel-cli plan` prints it: a table for people, CSV
// and JSON for programs. Each is printed a document at a time, as the
// documents are planned.
namespace dorvanel::texts {

enum class PlanFormat { table, csv, json };

// The words of a plan.
std::string where_name(Where where);
std::string reason_name(PlanReason reason);
// "12.00 × 8.00 cm", in the unit the user picked.
std::string extent_text(const Extent& extent, Unit unit, std::string_view unit_name);
// "调整", "调整（…）" or "保持原尺寸（…）".
std::string decision_text(const PlannedPicture& picture);
// The totals of a preview so far: documents, pictures resized, and the
// pictures kept by reason.
std::string preview_totals(const PlanTotals& totals);

class PlanPrinter {
 public:
  // Sizes in the table are shown in `unit`, named `unit_name`.
  PlanPrinter(PlanFormat format, Unit unit, std::string_view unit_name);

  std::string begin();
  std::string document(const DocumentPlan& plan);
  // The totals (table), or what closes the output.
  std::string end();

 private:
  std::string table(const DocumentPlan& plan) const;
  std::string csv(const DocumentPlan& plan) const;
  std::string json(const DocumentPlan& plan) const;

  PlanFormat format_;
  Unit unit_;
  std::string unit_name_;
  bool first_ = true;
  PlanTotals totals_;  // for the table's totals
};

}  // namespace dorvanel::texts
