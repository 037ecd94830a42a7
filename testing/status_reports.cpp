#include "testing/status_reports.h"

namespace testing_support {

namespace {
StatusReports* current = nullptr;
}

StatusReports::StatusReports() : previous_(current) { current = this; }
StatusReports::~StatusReports() { current = previous_; }

uint32_t StatusReports::Callback(const char* text, uint32_t type) {
  if (current) current->entries_.push_back({text ? text : "", type});
  return 0;
}

std::vector<StatusReportEntry> StatusReports::OfType(uint32_t type) const {
  std::vector<StatusReportEntry> kept;
  for (const StatusReportEntry& e : entries_)
    if (e.type == type) kept.push_back(e);
  return kept;
}

}  // namespace testing_support
