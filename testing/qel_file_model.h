// What a QELFile does, without any buffer: the bytes the file holds once written out, the
// logical position and the pending bits. Tests and the fuzz target run the same operations
// on a real file and on this model and compare the results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class QelFileModel {
 public:
  // An opened file starts reading `contents`; a created one starts writing an empty file.
  static QelFileModel Opened(std::vector<uint8_t> contents);
  static QelFileModel Created();
  // A file that holds `contents` and stands at a whole-byte `position` in the given mode with
  // no bits pending; `cached_size` is the size measured so far, or all ones when none was.
  static QelFileModel Resumed(std::vector<uint8_t> contents, uint64_t position, bool writing, uint64_t cached_size);

  uint64_t GetPos() const;
  uint64_t SetPos(uint64_t target);
  uint64_t Size();
  bool AtEnd();
  uint32_t BitPos() const { return bits_; }
  void Flush();
  void ByteAlign();
  void Align(uint32_t n);

  uint32_t GetNB(uint8_t* destination, uint32_t n);
  uint32_t Get(uint8_t* destination, uint32_t n);
  // 1, 2 or 4 bytes, little-endian.
  uint32_t GetValue(uint32_t bytes);
  uint32_t GetBits(uint32_t count);
  uint32_t PutNB(const uint8_t* data, uint32_t n);
  uint32_t Put(const uint8_t* data, uint32_t n);
  void PutValue(uint32_t value, uint32_t bytes);
  void PutBits(uint32_t value, uint32_t count);
  std::string GetLine(uint32_t size);

  // The file's bytes as they stand once everything waiting has been written out (the
  // pending partial byte of a writer is not among them).
  const std::vector<uint8_t>& bytes() const { return data_; }

 private:
  QelFileModel() = default;
  void Pad();
  void ToReading();
  void ToWriting();
  void Measure();
  uint32_t GetFewBits(uint32_t k);

  std::vector<uint8_t> data_;
  uint64_t cursor_ = 0;  // the whole-byte position: next byte to read, or to write
  uint32_t bits_ = 0;
  uint32_t partial_ = 0;
  bool writing_ = false;
  bool measured_ = false;
  uint64_t cached_ = 0;
};

}  // namespace testing_support
