// Runs the same operations on a real QELFile and on its buffer-free model and compares every
// result, the positions and the bits pending. The QELFile test drives it from a seeded
// generator, the fuzz target from the input bytes.
//
// With faults allowed, an operation may also limit what writes may still move, make the next
// flushes to the device fail or make seeks fail. A file that then reports a write error must
// have had such a fault armed; the driver checks that the position still agrees with the
// handle, then starts the model afresh from the bytes that really reached the file and goes on
// comparing from there.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "testing/qel_file_model.h"
#include "util/qel_file.h"

namespace testing_support {

// Where the driver's choices come from.
class ChoiceSource {
 public:
  virtual ~ChoiceSource() = default;
  virtual uint8_t Byte() = 0;
  // Values below `bound` (at most 2^24) from one to three bytes.
  uint32_t Below(uint32_t bound);
};

class RandomChoices : public ChoiceSource {
 public:
  explicit RandomChoices(uint32_t seed) : rng_(seed) {}
  uint8_t Byte() override { return uint8_t(rng_()); }

 private:
  std::mt19937 rng_;
};

// The bytes of a fuzz input; zeros once they run out.
class ByteChoices : public ChoiceSource {
 public:
  ByteChoices(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  uint8_t Byte() override;
  bool empty() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

struct QelFileDriverOptions {
  // Arm write budgets, failing flushes and failing seeks when the choices say so.
  bool faults = false;
  // Hard flushes reach the device only when they are set to fail (a real one is slow).
  bool device_flush = true;
};

class QelFileDriver {
 public:
  // Takes over `file`, open for reading and writing at `path`; `model` describes its state.
  QelFileDriver(QELFile* file, QelFileModel model, std::string path, QelFileDriverOptions options);
  ~QelFileDriver();
  QelFileDriver(const QelFileDriver&) = delete;
  QelFileDriver& operator=(const QelFileDriver&) = delete;

  // One operation on both sides; false when they disagree (see failure()).
  bool Step(ChoiceSource& choices);
  // Closes the file; false when the close result or the bytes on disk differ from the model.
  bool Finish();

  const std::string& failure() const { return failure_; }
  // The operation numbers so far, for a failure message.
  const std::string& log() const { return log_; }
  QELFile* file() const { return file_; }
  const QelFileModel& model() const { return model_; }

 private:
  bool Operate(ChoiceSource& c, uint32_t op);
  bool Fail(const std::string& what);
  uint32_t Length(ChoiceSource& c);
  uint64_t Target(ChoiceSource& c);
  bool FarBeyondTheEnd() const;
  void ArmFault(ChoiceSource& c);
  void Disarm();
  bool Resync();

  QELFile* file_;
  QelFileModel model_;
  std::string path_;
  QelFileDriverOptions options_;
  bool armed_ = false;
  std::string failure_;
  std::string log_;
};

}  // namespace testing_support
