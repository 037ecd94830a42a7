/*
 * Decides when to remind the user to look for a newer version, and builds the maker's page
 * addresses from profile settings. Dates move as zero-padded "YYYY-MM-DD" text, so plain string
 * comparison orders them as dates. CheckForNewVersion drives the rest: it needs a configured
 * version page, reads the last reminder date from the profile and machine-wide stores (the build
 * date when neither holds one), and asks VersionCheckDue. It then records today both before and
 * after asking the user. SetToday pins the date that Today returns, and both the stored date and
 * the due check use Today.
 */
#include "player/version_check.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/kernel.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "qelutil.h"

namespace player {
namespace {

constexpr char kSection[] = "Framewright";
constexpr char kDateKey[] = "LastVersionCheckDate";
// Buffer size passed to the profile read; a machine-wide value longer than this is ignored.
constexpr size_t kDateChars = 15;
// A zero year means no date is pinned, so Today reads the clock.
LocalDate g_today;

}  // namespace

std::string DateText(const LocalDate& d) {
  char b[48];
  std::snprintf(b, sizeof b, "%04i-%02i-%02i", d.year, d.month, d.day);
  return b;
}

std::string TwoMonthsBefore(const LocalDate& t) {
  LocalDate d = t;
  // Month arithmetic only; e.g. 2024-01-15 gives 2023-11-15.
  d.month -= 2;
  if (d.month < 1) {
    d.month += 12;
    d.year -= 1;
  }
  return DateText(d);
}

std::string WeekBefore(const LocalDate& t) {
  LocalDate d = t;
  if (d.day > 7) {
    d.day -= 7;
  } else {
    // E.g. day 5 of January 2024 becomes day 28 of December 2023.
    d.day += 23;
    d.month -= 1;
    if (d.month < 1) {
      d.month = 12;
      d.year -= 1;
    }
  }
  return DateText(d);
}

std::string BuildDate() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* built = __DATE__;  // "Mmm dd yyyy"
  LocalDate d;
  // __DATE__ pads a one-digit day with a space, e.g. "Feb  3 2024"; the month test matches "Feb",
  // and %d skips the space, giving 2024-02-03.
  for (int m = 0; m < 12; ++m)
    if (std::strncmp(built, kMonths[m], 3) == 0) d.month = m + 1;
  std::sscanf(built + 4, "%d %d", &d.day, &d.year);
  return DateText(d);
}

LocalDate Today() {
  // A pinned date with a nonzero year wins over the clock.
  if (g_today.year != 0) return g_today;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets below.
  localtime_r(&now, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SetToday(const LocalDate& date) { g_today = date; }

std::string LastVersionCheckDate(const std::string& build_date) {
  // The build date is the default, so with nothing stored the last check counts as the day of the
  // build.
  std::string last = plat::ProfileGetString(kSection, kDateKey, build_date.c_str(), kDateChars);
  // Filled only when a machine-wide value exists; comparing the texts orders them by date because
  // both are zero-padded.
  std::string machine;
  // A machine-wide date that an ordinary user cannot rewrite must not hold back a newer one of
  // the user's own: the later of the two counts.
  if (plat::MachineGetString(kSection, kDateKey, &machine) && machine.size() <= kDateChars && machine > last)
    last = machine;
  return last;
}

void StoreVersionCheckDate() {
  std::string today = DateText(Today());
  plat::ProfileSetString(kSection, kDateKey, today.c_str());
  // Both stores get the same date, so the later-of-two rule in LastVersionCheckDate sees it
  // whichever store wins.
  plat::MachineSetString(kSection, kDateKey, today.c_str());
}

bool VersionCheckDue(const std::string& build_date, const LocalDate& today, const std::string& last_check) {
  // Example: today 2024-05-10 gives limits 2024-03-10 and 2024-05-03; a build of 2024-02-01 and a
  // last check of 2024-04-20 are earlier than both, so the reminder is due. A date equal to a
  // limit is not due.
  if (!(build_date < TwoMonthsBefore(today))) return false;
  return last_check < WeekBefore(today);
}

std::string HomePageAddress(bool build32) {
  std::string base = plat::ProfileGetString(kSection, "HomePage", "", 400);
  // A missing or non-web setting yields an empty address, never a partial one.
  if (!plat::IsWebAddress(base)) return "";
  return base + (build32 ? "?from=vornplay&ver=" : "?from=vornplay64&ver=") + kVersionText;
}

std::string VersionPageAddress() {
  std::string server = plat::ProfileGetString(kSection, "VersionCheckServer", "", 400);
  if (!plat::IsWebAddress(server)) return "";
  // The query names 64-bit Windows only for a 32-bit program running on it, never here.
  return server + "/scripts/vornver.asp?" + (is_64bit() ? "win64&" : "") + "ver=" + kVersionText;
}

int CheckForNewVersion(plat::WindowId owner, const std::string& build_date) {
  const std::string page = VersionPageAddress();
  // Without a configured version page the reminder never shows.
  if (page.empty()) return 0;
  const LocalDate today = Today();
  if (!VersionCheckDue(build_date, today, LastVersionCheckDate(build_date))) return 0;
  // Recorded before the dialog, so answering No still holds the reminder back for another week.
  StoreVersionCheckDate();
  int answer = plat::Display().MessageBox(
      owner,
      "It's been a while since you checked for a more recent Vorn version.\n\nWould you like to check for a newer "
      "version of Vorn on the Internet?\n\nIf you choose to check for a new version, Vorn will close to allow the "
      "update to install.",
      "New version check...", plat::MessageBoxKind::yes_no);
  if (answer != plat::kAnswerYes) return 0;
  plat::OpenWebAddress(page);
  // A short pause after handing the address to the shell, before returning 1.
  plat::Sleep(250);
  StoreVersionCheckDate();
  return 1;
}

}  // namespace player
