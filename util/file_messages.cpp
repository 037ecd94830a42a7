#include "util/file_messages.h"

#include <cstring>
#include <string>

#include "platform/display.h"
#include "platform/file.h"
#include "util/qel_file.h"
#include "util/text_routines.h"

namespace {

// Room of the name buffers of the duplicate check; ExpandFileName needs text::kMaxPath of it.
constexpr size_t kNameBuffer = 768;

// Questions and messages go to a box owned by no window until a progress window exists.
bool AskYesNo(const std::string& text) {
  return plat::Display().MessageBox(0, text, "", plat::MessageBoxKind::yes_no) == plat::kAnswerYes;
}
void ShowError(const char* text) { plat::Display().MessageBox(0, text, "", plat::MessageBoxKind::ok); }

// Copies `name` into `buffer` and expands it to its full path; false when it does not fit or
// cannot be expanded.
bool ExpandedName(const char* name, char (&buffer)[kNameBuffer]) {
  size_t length = strnlen(name, kNameBuffer);
  if (length >= text::kMaxPath) return false;
  std::memcpy(buffer, name, length + 1);
  ExpandFileName(buffer);
  return buffer[0] == '/';
}

uint8_t FoldAscii(char c) {
  auto b = static_cast<uint8_t>(c);
  return b >= 'a' && b <= 'z' ? uint8_t(b - 32) : b;
}

bool SameFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

extern "C" {

uint64_t qelfilesize(const char* name) {
  QELFile* file = QELFileOpen(0, name, kQELFileModeRead);
  if (!file) return 0;
  uint64_t size = QELFileSize(file);
  QELFileClose(file);
  return size;
}

uint8_t overwrite(const char* name, uint8_t box) {
  (void)box;  // both kinds of box are owned by no window here
  // Only a name with nothing behind it goes on without asking: a file this process cannot
  // read is still a file the caller would destroy.
  if (plat::PathExists(name) == plat::PathState::kAbsent) return 1;
  return AskYesNo(std::string("File ") + name + " exists, overwrite?") ? 1 : 0;
}

intptr_t CopyData(uint32_t window, uintptr_t wparam, uint32_t data_tag, uint32_t bytes, const void* data) {
  plat::DisplayHost& display = plat::Display();
  plat::Rect rect;
  if (window == 0 || !display.GetWindowRect(window, &rect)) return 0;
  display.SendCopyData(window, wparam, data_tag, data, bytes);
  return 1;
}

uint8_t CheckForDup(const char* input, const char* output) {
  if (!input || !output) return 0;
  char in[kNameBuffer], out[kNameBuffer];
  if (!ExpandedName(input, in) || !ExpandedName(output, out)) {
    ShowError(kNameTooLongMessage);
    return 0;
  }
  // The same file under two names (a link) is the same file too.
  if (SameFolded(in, out) || plat::SameFile(in, out)) {
    ShowError(kSameNameMessage);
    return 0;
  }
  return 1;
}

}  // extern "C"
