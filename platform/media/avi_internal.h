// The records behind the AVI handles, shared by the reader, the frame readers and the writer.
#pragma once

#include <memory>
#include <vector>

#include "platform/media/avi.h"

namespace avi {

// One chunk of a stream's samples, as an index or a scan of the data found it.
struct SampleChunk {
  uint64_t offset = 0;  // first byte of the chunk's data
  uint32_t size = 0;
  bool key = true;
  uint64_t first_sample = 0;  // counted from the stream's first sample
};

// A palette change: takes effect from frame `frame` on.
struct PaletteChange {
  uint64_t frame = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
};

struct ReadStream {
  AviStreamInfo info;
  std::vector<uint8_t> format;
  std::vector<SampleChunk> chunks;
  std::vector<PaletteChange> palette_changes;
  uint64_t samples = 0;
  uint32_t block = 0;  // bytes per sample, 0 for one sample per chunk
  std::vector<uint8_t> super_index;
};

struct ReadFile {
  std::unique_ptr<media::ByteSource> source;
  std::vector<uint8_t> owned;  // bytes of a memory source the file keeps
  uint32_t main_width = 0, main_height = 0, main_frames = 0, main_flags = 0, max_bytes_per_second = 0;
  uint32_t suggested_buffer = 0;
  std::vector<ReadStream> streams;
};

struct Writer;

}  // namespace avi

class avi::AviStream {
 public:
  std::shared_ptr<ReadFile> file;
  size_t index = 0;
  Writer* writer = nullptr;  // a stream being written
  size_t write_index = 0;
};

class avi::AviFile {
 public:
  std::shared_ptr<ReadFile> read;
  std::unique_ptr<Writer> write;
  AviFile();
  ~AviFile();
};
