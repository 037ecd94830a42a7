// Executables in the place of the resource calls: a bounds-checked reader of a PE file's
// string table, the marked command-line block of our own executables, and the finder of a
// movie appended to either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/riff.h"
#include "util/marked_block.h"

namespace exe {

// The raw UTF-16LE bytes of string-table block `block` (strings 16 x (block - 1) to
// 16 x block - 1) in its first language. False when the bytes are no PE file, have no such
// block, or any header, section, directory or data offset points outside the file.
bool PeStringTableBlock(media::ByteSource& file, uint32_t block, std::vector<uint8_t>* utf16);

// Our own executables carry a block of 512 bytes behind a 16-byte marker (util/marked_block.h),
// '~' where no command line was written.
constexpr size_t kMarkedBlockBytes = marked_block::kTextBytes;
// The text of the block, cut at its first '~'; false when the file has no block.
bool MarkedBlockText(media::ByteSource& file, std::string* text);

// The offset after the first ':' that a digit follows, in 16-bit or 8-bit units; false when
// there is none or its digits overflow 64 bits.
bool MovieOffsetInText(const std::vector<uint16_t>& units, uint64_t* offset);

struct AppendedMovie {
  int descriptor = -1;  // read-only, positioned at the movie
  uint64_t offset = 0;
};
// For names ending ".exe" or ".scr" (any case) only: the offset from the PE string table
// (block 2, else block 1) or from the marked block, refused at or past the file's end; the
// file opened read-only and positioned there. The caller closes the descriptor.
bool FindAppendedMovie(const char* name, AppendedMovie* movie);
// Closes the descriptor FindAppendedMovie opened (nothing when it holds none).
void CloseAppendedMovie(AppendedMovie* movie);

}  // namespace exe
