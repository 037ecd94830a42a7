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

}  // namespace testing_support
