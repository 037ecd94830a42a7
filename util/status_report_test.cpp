/*
 * Checks StatusReport through a recording routine whose answer each test sets: text and type reach
 * the routine, its answer comes back, a null routine gives 0, and overlong text is cut.
 */
#include "util/status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Report {
  std::string text;
  uint32_t type;
};
// Shared by every test, so the tests that read them clear both first.
std::vector<Report> reports;
uint32_t answer = 0;

uint32_t Record(const char* text, uint32_t type) {
  reports.push_back({text, type});
  return answer;
}

TEST(StatusReport, FormatsForTheRoutineAndPassesItsAnswerBack) {
  reports.clear();
  answer = 0;
  EXPECT_EQ(StatusReport(Record, StatusProgress, "Opening %s...", "a.tga"), 0u);
  answer = 7;
  EXPECT_EQ(StatusReport(Record, StatusError, "frame %li of %li", 3L, 9L), 7u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "Opening a.tga...");
  EXPECT_EQ(reports[0].type, uint32_t(StatusProgress));
  EXPECT_EQ(reports[1].text, "frame 3 of 9");
  EXPECT_EQ(reports[1].type, uint32_t(StatusError));
}

TEST(StatusReport, WithoutARoutineNothingIsReported) { EXPECT_EQ(StatusReport(nullptr, StatusWarning, "%s", "x"), 0u); }

TEST(StatusReport, ANameOfTheLongestKindArrivesWholeAndLongerTextsAreCut) {
  reports.clear();
  answer = 0;
  // The 1023 characters plus "Error opening: " stay below the 2048-byte room, so nothing is cut.
  const std::string name(1023, 'n');
  StatusReport(Record, StatusError, "Error opening: %s", name.c_str());
  const std::string huge(5000, 'h');
  StatusReport(Record, StatusProgress, "%s", huge.c_str());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "Error opening: " + name);
  // vsnprintf keeps room - 1 characters and the terminator, so the 5000 'h' arrive as 2047.
  EXPECT_EQ(reports[1].text, std::string(kStatusReportRoom - 1, 'h'));
}

}  // namespace
