// A StatusCallback that keeps every report it is given, for tests of the media library's
// messages. One recorder at a time is the current one; the callback gives it the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct StatusReportEntry {
  std::string text;
  uint32_t type;
  bool operator==(const StatusReportEntry&) const = default;
};

class StatusReports {
 public:
  StatusReports();
  ~StatusReports();
  StatusReports(const StatusReports&) = delete;
  StatusReports& operator=(const StatusReports&) = delete;

  // The routine to hand to the library: it records into the current recorder and gives its
  // answer (0 unless AnswerWith said otherwise).
  static uint32_t Callback(const char* text, uint32_t type);

  const std::vector<StatusReportEntry>& entries() const { return entries_; }
  std::vector<StatusReportEntry> OfType(uint32_t type) const;
  // The reports whose text starts with `prefix` (all types).
  std::vector<StatusReportEntry> Starting(const std::string& prefix) const;
  size_t Count(const std::string& text, uint32_t type) const;
  void clear() { entries_.clear(); }
  void AnswerWith(uint32_t answer) { answer_ = answer; }

 private:
  std::vector<StatusReportEntry> entries_;
  uint32_t answer_ = 0;
  StatusReports* previous_;
};

}  // namespace testing_support
