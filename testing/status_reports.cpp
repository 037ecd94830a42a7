/*
 * Keeps a stack of recorders through one file-scope pointer. Each new StatusReports becomes
 * current and remembers the one before it, which its destructor restores. Recorders must therefore
 * end in the reverse order of their creation.
 */
#include "testing/status_reports.h"

namespace testing_support {

namespace {
StatusReports* current = nullptr;
}

StatusReports::StatusReports() : previous_(current) { current = this; }
StatusReports::~StatusReports() { current = previous_; }

uint32_t StatusReports::Callback(const char* text, uint32_t type) {
  // With no recorder alive, reports are dropped and answered 0.
  if (!current) return 0;
  current->entries_.push_back({text ? text : "", type});
  return current->answer_;
}

std::vector<StatusReportEntry> StatusReports::OfType(uint32_t type) const {
  std::vector<StatusReportEntry> kept;
  for (const StatusReportEntry& e : entries_)
    if (e.type == type) kept.push_back(e);
  return kept;
}

std::vector<StatusReportEntry> StatusReports::Starting(const std::string& prefix) const {
  std::vector<StatusReportEntry> kept;
  for (const StatusReportEntry& e : entries_)
    if (e.text.compare(0, prefix.size(), prefix) == 0) kept.push_back(e);
  return kept;
}

size_t StatusReports::Count(const std::string& text, uint32_t type) const {
  size_t n = 0;
  for (const StatusReportEntry& e : entries_) n += e.text == text && e.type == type;
  return n;
}

}  // namespace testing_support
