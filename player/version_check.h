// The reminder to look for a newer version, and the maker's pages. The addresses are settings
// ("HomePage" and "VersionCheckServer" in the profile's "Framewright" section); without an
// address the page is not opened and the reminder never asks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display.h"

namespace player {

struct LocalDate {
  int year = 0, month = 0, day = 0;
};

// "YYYY-MM-DD".
std::string DateText(const LocalDate& date);
// The same day two months before (the day is not checked against the month's length).
std::string TwoMonthsBefore(const LocalDate& today);
// Seven days before: the day - 7 when the day is above 7, else the day + 23 of the month before.
std::string WeekBefore(const LocalDate& today);
// The build's date as "YYYY-MM-DD".
std::string BuildDate();
// Today's local date; tests may set it (a zero year goes back to the clock).
LocalDate Today();
void SetToday(const LocalDate& date);

inline constexpr char kVersionText[] = "1.0";

// The date the reminder last appeared: the later of the profile's and the machine-wide
// "LastVersionCheckDate", the build date when neither is stored.
std::string LastVersionCheckDate(const std::string& build_date);
// Writes today's date to the profile and, where allowed, the machine-wide store.
void StoreVersionCheckDate();
// True when the reminder is due: the build is more than two months old and the last reminder
// more than a week ago.
bool VersionCheckDue(const std::string& build_date, const LocalDate& today, const std::string& last_check);

// The addresses; empty when not configured (or not a web address).
std::string HomePageAddress(bool build32);
std::string VersionPageAddress();

// Asks, when due, whether to look for a newer version: 1 when the user said yes (the page is
// opened and the player is to close), else 0.
int CheckForNewVersion(plat::WindowId owner, const std::string& build_date);

}  // namespace player
