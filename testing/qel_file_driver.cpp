/*
 * Drives a QELFile and a QelFileModel through the same chosen operations and records the first
 * disagreement. Choices come from a ChoiceSource. Step picks an operation number, Operate runs it
 * on both sides and compares what they return, then Step compares the positions, the bit position
 * and the OS handle's position. Faults go through the shared plat::file_faults() record: ArmFault
 * sets one, Disarm resets all three, and after a write error Resync restarts the model from the
 * bytes on disk. Finish closes the file and compares the final bytes. Once failure_ holds a
 * message, Step and Finish return false.
 */
#include "testing/qel_file_driver.h"

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "testing/temp_files.h"

namespace testing_support {
namespace {

using Bytes = std::vector<uint8_t>;

// Operation numbers, logged by Step; kOpCount bounds the choice, so it stays last.
enum Op : uint32_t {
  kGetNB,
  kGet,
  kGet8,
  kGet16,
  kGet32,
  kGetBits,
  kPutNB,
  kPut,
  kPutValue,
  kPutBits,
  kSetPos,
  kSetPosBack,
  kAlign,
  kByteAlign,
  kFlush,
  kSizeOrAtEnd,
  kGetLine,
  kSetPosInBuffer,
  kArmFault,
  kOpCount
};

// Positions this far past the end are only read at: the model holds the file in memory.
constexpr uint64_t kFarBeyondTheEnd = 1u << 20;

// Bytes to write, from one seed byte.
Bytes Data(ChoiceSource& c, uint32_t n) {
  // A linear congruential sequence seeded from one choice byte, so thousands of bytes cost a
  // single choice; each byte is bits 16 to 23 of the state.
  Bytes data(n);
  uint32_t x = c.Byte() * 2654435761u + 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

// Four choice bytes, the first the most significant.
uint32_t Value(ChoiceSource& c) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | c.Byte();
  return v;
}

}  // namespace

// A bound of 0 or 1 gives 0 without taking a byte; up to 256 takes one byte, up to 65536 two,
// above that three. Bound 1000: two bytes give 0..65535, reduced modulo 1000.
uint32_t ChoiceSource::Below(uint32_t bound) {
  if (bound <= 1) return 0;
  uint32_t raw = Byte();
  if (bound > 256) raw = raw << 8 | Byte();
  if (bound > 65536) raw = raw << 8 | Byte();
  return raw % bound;
}

// After the input runs out, gives 0 and no longer advances.
uint8_t ByteChoices::Byte() {
  if (left_ == 0) return 0;
  --left_;
  return *data_++;
}

QelFileDriver::QelFileDriver(QELFile* file, QelFileModel model, std::string path, QelFileDriverOptions options)
    : file_(file), model_(std::move(model)), path_(std::move(path)), options_(options) {}

// file_ is still set only when Finish was not called; any armed fault is reset too.
QelFileDriver::~QelFileDriver() {
  if (file_) QELFileClose(file_);
  Disarm();
}

// Keeps only the first message and always returns false, so callers can write `condition ||
// Fail(...)`.
bool QelFileDriver::Fail(const std::string& what) {
  if (failure_.empty()) failure_ = what;
  return false;
}

// A write budget of -1 and both flags false is the unarmed state.
void QelFileDriver::Disarm() {
  if (!armed_) return;
  plat::file_faults().write_budget = -1;
  plat::file_faults().fail_flush = false;
  plat::file_faults().fail_seek = false;
  armed_ = false;
}

void QelFileDriver::ArmFault(ChoiceSource& c) {
  switch (c.Below(3)) {
    // The write budget is 0 to 8999.
    case 0: plat::file_faults().write_budget = c.Below(9000); break;
    case 1: plat::file_faults().fail_flush = true; break;
    default: plat::file_faults().fail_seek = true; break;
  }
  armed_ = true;
}

// Four length ranges: 1..4, 1..64, 1..5000 or 4000..12999.
uint32_t QelFileDriver::Length(ChoiceSource& c) {
  switch (c.Below(4)) {
    case 0: return 1 + c.Below(4);
    case 1: return 1 + c.Below(64);
    case 2: return 1 + c.Below(5000);
    default: return 4000 + c.Below(9000);
  }
}

// Five kinds of target: up to 7 bytes back (not below 0), up to 15 ahead, anywhere from 0 to the
// end (the bound capped at 2^24), up to 99 past the end, or a multiple of 2^20; a choice of 3
// there gives 3 << 20 = 3145728.
uint64_t QelFileDriver::Target(ChoiceSource& c) {
  uint64_t position = model_.GetPos(), size = model_.bytes().size();
  switch (c.Below(5)) {
    case 0: return position - std::min<uint64_t>(position, c.Below(8));
    case 1: return position + c.Below(16);
    case 2: return c.Below(uint32_t(std::min<uint64_t>(size + 1, 1u << 24)));
    case 3: return size + c.Below(100);
    default: return uint64_t(c.Below(1u << 23)) << 20;  // far beyond the file
  }
}

// Puts and aligns are skipped more than 2^20 bytes past the model's size, since the model would
// have to hold the whole file in memory.
bool QelFileDriver::FarBeyondTheEnd() const { return model_.GetPos() > model_.bytes().size() + kFarBeyondTheEnd; }

// Each case does the operation on both sides and compares what they give.
bool QelFileDriver::Operate(ChoiceSource& c, uint32_t op) {
  QELFile* f = file_;
  QelFileModel& m = model_;
  auto same = [&](uint64_t a, uint64_t b, const char* what) {
    return a == b || Fail(std::string(what) + ": file " + std::to_string(a) + ", model " + std::to_string(b));
  };
  switch (op) {
    case kGetNB:
    case kGet: {
      uint32_t n = Length(c);
      // Both buffers start as 0xEE, so bytes left unwritten by a short read are compared too.
      Bytes a(n, 0xEE), b(n, 0xEE);
      uint32_t ra = op == kGet ? QELFileGet(f, a.data(), n) : QELFileGetNB(f, a.data(), n);
      uint32_t rb = op == kGet ? m.Get(b.data(), n) : m.GetNB(b.data(), n);
      return same(ra, rb, "bytes read") && (a == b || Fail("the bytes read differ"));
    }
    case kGet8: return same(QELFileGet8(f), m.GetValue(1), "Get8");
    case kGet16: return same(QELFileGet16(f), m.GetValue(2), "Get16");
    case kGet32: return same(QELFileGet32(f), m.GetValue(4), "Get32");
    case kGetBits: {
      uint32_t count = c.Below(40);
      return same(QELFileGetBits(f, count), m.GetBits(count), "GetBits");
    }
    case kPutNB:
    case kPut: {
      uint32_t n = Length(c);
      Bytes data = Data(c, n);
      // The length and data are drawn before this check, so a skipped put takes the same choices
      // as a performed one.
      if (FarBeyondTheEnd()) return true;
      uint32_t ra = op == kPut ? QELFilePut(f, data.data(), n) : QELFilePutNB(f, data.data(), n);
      uint32_t rb = op == kPut ? m.Put(data.data(), n) : m.PutNB(data.data(), n);
      return same(ra, rb, "bytes taken");
    }
    case kPutValue: {
      uint32_t v = Value(c), width = 1u << c.Below(3);
      if (FarBeyondTheEnd()) return true;
      uint32_t echoed = width == 1   ? QELFilePut8(f, uint8_t(v))
                        : width == 2 ? QELFilePut16(f, uint16_t(v))
                                     : QELFilePut32(f, v);
      m.PutValue(v, width);
      // The put gives back the value cut to its width: width 2 with 0x12345678 gives 0x5678; width
      // 4 is taken apart because shifting 1u by 32 bits is undefined.
      return same(echoed, width == 4 ? v : v & ((1u << 8 * width) - 1), "the value a put gives back");
    }
    case kPutBits: {
      uint32_t v = Value(c), count = c.Below(40);
      if (FarBeyondTheEnd()) return true;
      // Nothing is returned; the effect shows in the positions Step compares.
      QELFilePutBits(f, v, count);
      m.PutBits(v, count);
      return true;
    }
    case kSetPos:
    case kSetPosBack: {
      // Back by up to 255 bytes, not below 0; both sides return the position before the move.
      uint64_t t = op == kSetPos ? Target(c) : model_.GetPos() - std::min<uint64_t>(model_.GetPos(), c.Byte());
      return same(QELFileSetPos(f, t), m.SetPos(t), "the position before a move");
    }
    case kAlign: {
      static const uint32_t kAlignments[] = {0, 1, 2, 3, 4, 7, 8, 16, 256, 4096, 5000};
      uint32_t n = kAlignments[c.Below(11)];
      if (FarBeyondTheEnd()) return true;
      QELFileAlign(f, n);
      m.Align(n);
      return true;
    }
    case kByteAlign:
      QELFileByteAlign(f);
      m.ByteAlign();
      return true;
    case kFlush: {
      // One flush in eight is hard; without device flushes it is made soft, unless a failing flush
      // is armed, so that fault can still be reached.
      bool hard = c.Below(8) == 0;
      if (hard && !options_.device_flush && !plat::file_faults().fail_flush) hard = false;
      QELFileFlush(f, hard);
      m.Flush();
      // A failed write leaves the disk and the model apart; Step then resynchronizes.
      if (f->write_error) return true;
      return ReadFileBytes(path_) == m.bytes() || Fail("after a flush the bytes on disk differ from the model");
    }
    case kSizeOrAtEnd:
      if (c.Byte() & 1) return same(QELFileSize(f), m.Size(), "Size");
      return same(QELFileAtEnd(f) != 0, m.AtEnd(), "AtEnd");
    case kGetLine: {
      uint32_t size = c.Below(64);
      char line[64];
      QELFileGetLine(f, line, size);
      // The line is a C string: a zero byte ends it.
      std::string got = size ? line : "";
      return got == std::string(m.GetLine(size).c_str()) || Fail("GetLine gives \"" + got + "\"");
    }
    case kSetPosInBuffer: {
      // A position inside the read buffer is reached without a system call.
      uint64_t t = m.GetPos() + c.Byte();
      // Only targets the read buffer holds are tried.
      if (!QELFileIsInBuffer(f, t)) return true;
      // Reads plus seeks counted by the fault layer before the move must be unchanged after it.
      long calls = plat::file_faults().reads + plat::file_faults().seeks;
      if (!same(QELFileSetPos(f, t), m.SetPos(t), "the position before a move inside the buffer")) return false;
      return same(uint64_t(plat::file_faults().reads + plat::file_faults().seeks), uint64_t(calls),
                  "system calls for a move inside the buffer");
    }
    case kArmFault:
      // Without the faults option no choices are taken here.
      if (options_.faults) ArmFault(c);
      return true;
  }
  return true;
}

bool QelFileDriver::Resync() {
  // Faults are reset first, so this flush can succeed.
  Disarm();
  uint64_t at = 0;
  if (!plat::FileTell(file_->handle, &at) || at != file_->file_pointer)
    return Fail("after a failed write or seek the handle is at " + std::to_string(at) + ", the file thinks " +
                std::to_string(file_->file_pointer));
  // What the buffer holds reaches the file now; the flag is cleared so that the next
  // failure shows.
  QELFileFlush(file_, 0);
  file_->write_error = 0;
  // The model restarts from the disk bytes, the file's position, whether it is writing and its
  // cached size.
  model_ = QelFileModel::Resumed(ReadFileBytes(path_), QELFileGetPos(file_), file_->mode == kQELFileWriting,
                                 file_->cached_size);
  return true;
}

bool QelFileDriver::Step(ChoiceSource& c) {
  if (!failure_.empty()) return false;
  uint32_t op = c.Below(kOpCount);
  log_ += std::to_string(op) + " ";
  bool agreed = Operate(c, op);
  if (file_->write_error) {
    // A write error is acceptable only while a fault is armed.
    if (!armed_) return Fail("a write error with no fault armed");
    // What the operation gave is not comparable once bytes were lost; start again from the file.
    failure_.clear();
    return Resync();
  }
  if (!agreed) return false;
  uint64_t at = 0;
  // After every agreeing operation the byte position, bit position and handle position must match.
  if (QELFileGetPos(file_) != model_.GetPos())
    return Fail("GetPos: file " + std::to_string(QELFileGetPos(file_)) + ", model " + std::to_string(model_.GetPos()));
  if (QELFileBitPos(file_) != model_.BitPos()) return Fail("BitPos differs");
  if (!plat::FileTell(file_->handle, &at) || at != file_->file_pointer)
    return Fail("the handle is at " + std::to_string(at) + ", the file thinks " + std::to_string(file_->file_pointer));
  return true;
}

bool QelFileDriver::Finish() {
  if (!failure_.empty()) return false;
  // The model is flushed too, so pending bits on both sides reach the bytes compared.
  model_.Flush();
  uint32_t error = QELFileCloseChecked(file_);
  // Cleared so the destructor does not close the file again.
  file_ = nullptr;
  // Read before Disarm resets it: with a fault armed a failing close is accepted and the disk is
  // not compared.
  bool armed = armed_;
  Disarm();
  if (error) return armed || Fail("the close reports a failure with no fault armed");
  return ReadFileBytes(path_) == model_.bytes() || Fail("after the close the bytes on disk differ from the model");
}

}  // namespace testing_support
