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
  // For the table's totals.
  std::size_t documents_ = 0;
  std::size_t resized_documents_ = 0;
  std::size_t resized_ = 0;
  std::map<PlanReason, std::size_t> kept_;
  std::size_t skipped_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace dorvanel::texts
