// Outside programs that tests use to make fixtures and to decode what the suite wrote. A
// test that needs one skips, naming the Debian package, where it is not installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// Whether `program` is on PATH (or, with a '/', exists and runs).
bool HaveProgram(const std::string& program);

// Runs a shell command line; true when it exits with 0. Its output goes to the test's log.
bool RunCommand(const std::string& command);
// Runs a shell command line and gives what it wrote to stdout; false on a nonzero exit.
bool RunCapture(const std::string& command, std::vector<uint8_t>* out);
// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace testing_support

// Skips the test unless the program is there.
#define REQUIRE_PROGRAM(program, package)                                               \
  do {                                                                                  \
    if (!testing_support::HaveProgram(program))                                         \
      GTEST_SKIP() << "needs " << (program) << " (Debian package " << (package) << ")"; \
  } while (0)
