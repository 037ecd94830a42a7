#include "util/ui/file_messages.h"

#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/window/window_system.h"
#include "util/qel_file.h"
#include "util/text_routines.h"
#include "util/ui/dialog_shell.h"

namespace {

// Room of the name buffers of the duplicate check; ExpandFileName needs text::kMaxPath of it.
constexpr size_t kNameBuffer = 768;

void ShowError(const char* text) { StatusMessage(text, 1); }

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
  // Only a name with nothing behind it goes on without asking: a file this process cannot
  // read is still a file the caller would destroy.
  if (plat::PathExists(name) == plat::PathState::kAbsent) return 1;
  std::string question = std::string("File ") + name + " exists, overwrite?";
  if (box == 0) return StatusAsk(question.c_str(), 1);
  uint32_t style = uint32_t(plat::MessageBoxKind::yes_no) | plat::kBoxIconQuestion | plat::kBoxDefaultButton2;
  return plat::Windows().MessageBox(DialogShellOwner(), question, DialogShellCaption(), style) == plat::kAnswerYes;
}

intptr_t CopyData(uint32_t window, uintptr_t wparam, uint32_t data_tag, uint32_t bytes, const void* data) {
  return intptr_t(plat::Windows().SendCopyData(window, wparam, data_tag, data, bytes));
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
