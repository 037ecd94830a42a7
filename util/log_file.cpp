#include "util/log_file.h"

#include <cstring>

#include "util/qel_file.h"

namespace {
constexpr int32_t kLogBuffer = 1024;
}

bool AppendToLog(const char* name, const char* text) {
  if (!name || !text) return false;
  QELFile* log = QELFileOpen(kLogBuffer, name, kQELFileModeReadWrite);
  if (log) {
    QELFileSetPos(log, QELFileSize(log));
  } else {
    // Only a name with nothing behind it is created: a log that exists but could not be
    // opened (permissions, a directory, a lock) keeps its contents.
    log = QELFileCreateNew(name, kLogBuffer);
    if (!log) return false;
  }
  size_t length = std::strlen(text);
  bool whole = true;
  while (length > 0) {
    uint32_t piece = length > 0x40000000u ? 0x40000000u : uint32_t(length);
    if (QELFilePut(log, text, piece) != piece) whole = false;
    text += piece;
    length -= piece;
  }
  return QELFileCloseChecked(log) == 0 && whole;
}

extern "C" void LogString(const char* name, const char* text) { AppendToLog(name, text); }
