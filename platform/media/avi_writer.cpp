// Writing AVI files: room for the headers is kept at the front, so that streams may be
// created after others have started; samples go into one 'movi' list in call order with an
// idx1 entry each; release writes idx1, then the headers over the kept room. The file
// stays below 2 GB: a sample that would pass the limit is refused (nothing past the RIFF
// size a 32-bit chunk can describe is ever written).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/media/avi_internal.h"
#include "util/byte_order.h"

namespace avi {

namespace {

using media::FourCC;
using media::Put16;
using media::Put32;

constexpr uint32_t kHeaderRoom = 16384;  // RIFF header, hdrl and JUNK, up to the 'movi' list
constexpr size_t kMaxStreams = 8;
constexpr uint32_t kNoTime = 0x100;  // AVIIF_NO_TIME: the palette changes
constexpr uint32_t kHasIndex = 0x10, kInterleaved = 0x100;
constexpr uint32_t kPaletteChanges = 0x10000;  // AVISF_VIDEO_PALCHANGES

bool save_options_confirm = true;

// The test seams: a call of `call` throws when it is set to, and the answer tells whether it
// is to refuse.
bool Refused(uint32_t call) {
  const AviTestSettings& t = avi_test_settings();
  if (t.throw_in & call) throw AviCallFault{call};
  return (t.fail_in & call) != 0;
}

}  // namespace

struct WriteStream {
  AviStreamInfo info;
  std::vector<uint8_t> format;           // as the headers give it: the first one set
  std::vector<uint8_t> current;          // with the colours now in force
  std::vector<uint8_t> pending_palette;  // a palette change for the next frame
  uint64_t samples = 0;
  uint32_t largest = 0;
  uint32_t block = 0;
};

struct IndexEntry {
  uint32_t id, flags, offset, size;
};

struct Writer {
  plat::FileHandle file = plat::kInvalidFile;
  uint64_t end = kHeaderRoom + 12;  // next chunk's position
  std::vector<WriteStream> streams;
  std::vector<IndexEntry> index;
  std::vector<AviStream*> handles;
  bool failed = false;

  bool WriteAt(uint64_t at, const std::vector<uint8_t>& bytes) {
    if (!plat::FileSeek(file, at) || plat::FileWrite(file, bytes.data(), bytes.size()) != bytes.size()) {
      failed = true;
      return false;
    }
    return true;
  }
  // The size the file has once this chunk, its index entry and the index are written.
  uint64_t SizeWith(uint64_t chunk_bytes) const {
    return end + 8 + chunk_bytes + (chunk_bytes & 1) + 8 + 16 * (index.size() + 1);
  }
  bool PutChunk(uint32_t id, const void* data, uint32_t bytes, uint32_t flags);
  bool Finish();
};

namespace {

uint32_t ChunkId(size_t stream, const char* kind) {
  char id[5];
  std::snprintf(id, sizeof id, "%02u%s", unsigned(stream % 100), kind);
  return load_le32(id);
}

// The bitmap header part of a video format (everything before the colour table).
size_t BitmapHeaderBytes(const std::vector<uint8_t>& f) {
  return f.size() >= 4 ? std::min<size_t>(load_le32(f.data()), f.size()) : 0;
}

// An uncompressed video stream is announced as such whatever codec it was created with:
// readers that go by the stream header's codec would take its frames for that codec's.
uint32_t AnnouncedHandler(const WriteStream& s) {
  if (s.info.type == kStreamVideo && BitmapHeaderBytes(s.format) >= 20 && load_le32(&s.format[16]) == 0)
    return FourCC("DIB ");
  return s.info.handler;
}

void PutStreamHeader(std::vector<uint8_t>* out, const WriteStream& s) {
  const AviStreamInfo& i = s.info;
  Put32(out, FourCC("strh"));
  Put32(out, 56);
  Put32(out, i.type);
  Put32(out, AnnouncedHandler(s));
  Put32(out, i.flags);
  Put16(out, i.priority);
  Put16(out, i.language);
  Put32(out, i.initial_frames);
  Put32(out, i.scale);
  Put32(out, i.rate);
  Put32(out, i.start);
  Put32(out, uint32_t(std::min<uint64_t>(s.samples, 0xFFFFFFFFu)));
  Put32(out, std::max(i.suggested_buffer, s.largest));
  Put32(out, i.quality);
  Put32(out, s.block);
  Put16(out, uint16_t(i.left));
  Put16(out, uint16_t(i.top));
  Put16(out, uint16_t(i.right));
  Put16(out, uint16_t(i.bottom));
  Put32(out, FourCC("strf"));
  Put32(out, uint32_t(s.format.size()));
  out->insert(out->end(), s.format.begin(), s.format.end());
  if (s.format.size() & 1) out->push_back(0);
}

}  // namespace

bool Writer::PutChunk(uint32_t id, const void* data, uint32_t bytes, uint32_t flags) {
  if (failed || SizeWith(bytes) > avi_test_settings().write_limit) return false;
  std::vector<uint8_t> b;
  b.reserve(8 + bytes + 1);
  Put32(&b, id);
  Put32(&b, bytes);
  const auto* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + bytes);
  if (bytes & 1) b.push_back(0);
  if (!WriteAt(end, b)) return false;
  // idx1 offsets count from the 'movi' list type.
  index.push_back(IndexEntry{id, flags, uint32_t(end - (kHeaderRoom + 8)), bytes});
  end += b.size();
  return true;
}

bool Writer::Finish() {
  if (file == plat::kInvalidFile) return false;
  std::vector<uint8_t> idx;
  Put32(&idx, FourCC("idx1"));
  Put32(&idx, uint32_t(16 * index.size()));
  for (const IndexEntry& e : index) {
    Put32(&idx, e.id);
    Put32(&idx, e.flags);
    Put32(&idx, e.offset);
    Put32(&idx, e.size);
  }
  const uint64_t movi_end = end;
  bool ok = !failed && WriteAt(end, idx);
  const uint64_t file_end = end + idx.size();
  // The headers, then JUNK up to the 'movi' list.
  const WriteStream* video = nullptr;
  uint32_t largest = 0, bytes_per_second = 0;
  for (const WriteStream& s : streams) {
    if (s.info.type == kStreamVideo && !video) video = &s;
    largest = std::max(largest, s.largest);
    if (s.info.scale)
      bytes_per_second += uint32_t(uint64_t(s.info.rate) * std::max<uint32_t>(s.block, s.largest) / s.info.scale);
  }
  std::vector<uint8_t> h;
  Put32(&h, FourCC("RIFF"));
  Put32(&h, uint32_t(file_end - 8));
  Put32(&h, FourCC("AVI "));
  Put32(&h, FourCC("LIST"));
  const size_t hdrl_size_at = h.size();
  Put32(&h, 0);
  Put32(&h, FourCC("hdrl"));
  Put32(&h, FourCC("avih"));
  Put32(&h, 56);
  const uint32_t frame_us =
      video && video->info.rate ? uint32_t(uint64_t(video->info.scale) * 1000000 / video->info.rate) : 0;
  Put32(&h, frame_us);
  Put32(&h, bytes_per_second);
  Put32(&h, 0);
  Put32(&h, kHasIndex | (streams.size() > 1 ? kInterleaved : 0));
  Put32(&h, video ? uint32_t(video->samples) : 0);
  Put32(&h, 0);
  Put32(&h, uint32_t(streams.size()));
  Put32(&h, largest);
  Put32(&h, video ? uint32_t(video->info.right - video->info.left) : 0);
  Put32(&h, video ? uint32_t(video->info.bottom - video->info.top) : 0);
  for (int i = 0; i < 4; ++i) Put32(&h, 0);
  for (const WriteStream& s : streams) {
    Put32(&h, FourCC("LIST"));
    const size_t at = h.size();
    Put32(&h, 0);
    Put32(&h, FourCC("strl"));
    PutStreamHeader(&h, s);
    store_le32(&h[at], uint32_t(h.size() - at - 4));
  }
  store_le32(&h[hdrl_size_at], uint32_t(h.size() - hdrl_size_at - 4));
  if (h.size() + 8 > kHeaderRoom) return false;
  Put32(&h, FourCC("JUNK"));
  Put32(&h, uint32_t(kHeaderRoom - h.size() - 4));
  h.resize(kHeaderRoom, 0);
  Put32(&h, FourCC("LIST"));
  Put32(&h, uint32_t(movi_end - kHeaderRoom - 8));
  Put32(&h, FourCC("movi"));
  ok = WriteAt(0, h) && ok;
  ok = plat::FileFlush(file) && ok;
  return ok;
}

AviFile* AVIFileCreate(const char* name) {
  if (Refused(kCallCreateFile) || !name) return nullptr;
  const plat::FileHandle f = plat::FileCreate(name);
  if (f == plat::kInvalidFile) return nullptr;
  auto* file = new AviFile;
  file->write = std::make_unique<Writer>();
  file->write->file = f;
  return file;
}

AviStream* AVIFileCreateStream(AviFile* file, const AviStreamInfo& info) {
  if (Refused(kCallCreateStream) || !file || !file->write || (info.type != kStreamVideo && info.type != kStreamAudio))
    return nullptr;
  Writer& w = *file->write;
  if (w.streams.size() >= kMaxStreams || info.scale == 0 || info.rate == 0) return nullptr;
  WriteStream s;
  s.info = info;
  s.block = info.type == kStreamAudio ? info.sample_size : 0;
  w.streams.push_back(s);
  auto* stream = new AviStream;
  stream->writer = &w;
  stream->write_index = w.streams.size() - 1;
  w.handles.push_back(stream);
  return stream;
}

bool AVIStreamSetFormat(AviStream* stream, int32_t, const void* format, uint32_t size) {
  if (Refused(kCallSetFormat) || !stream || !stream->writer || !format || size == 0 || size > 65536) return false;
  WriteStream& s = stream->writer->streams[stream->write_index];
  const auto* p = static_cast<const uint8_t*>(format);
  std::vector<uint8_t> f(p, p + size);
  if (s.format.empty()) {
    if (s.info.type == kStreamVideo && (size < 40 || BitmapHeaderBytes(f) < 40)) return false;
    if (s.info.type == kStreamAudio) {
      if (size < 16 || load_le16(&f[12]) == 0) return false;
      s.block = load_le16(&f[12]);
    }
    s.format = f;
    s.current = std::move(f);
    return true;
  }
  if (f == s.current) return true;
  // Only a video stream's colours may change, and only in a format of the same shape.
  const size_t head = BitmapHeaderBytes(s.format);
  if (s.info.type != kStreamVideo || f.size() != s.current.size() || head == 0 ||
      std::memcmp(f.data(), s.current.data(), head) != 0 || (f.size() - head) % 4 != 0 || f.size() == head)
    return false;
  const size_t entries = std::min<size_t>((f.size() - head) / 4, 256);
  std::vector<uint8_t> change;
  change.push_back(0);
  change.push_back(uint8_t(entries == 256 ? 0 : entries));
  Put16(&change, 0);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = &f[head + 4 * i];  // blue, green, red, 0
    change.push_back(e[2]);
    change.push_back(e[1]);
    change.push_back(e[0]);
    change.push_back(0);
  }
  s.pending_palette = std::move(change);
  s.info.flags |= kPaletteChanges;
  s.current = std::move(f);
  return true;
}

bool AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* data, uint32_t bytes, uint32_t flags,
                    int32_t* samples_written, int32_t* bytes_written) {
  if (samples_written) *samples_written = 0;
  if (bytes_written) *bytes_written = 0;
  if (Refused(kCallWrite) || !stream || !stream->writer || samples < 0 || (bytes && !data)) return false;
  Writer& w = *stream->writer;
  WriteStream& s = w.streams[stream->write_index];
  if (s.format.empty() || start < 0 || uint64_t(start) < s.samples) return false;
  const bool video = s.info.type == kStreamVideo;
  const bool compressed = video && BitmapHeaderBytes(s.format) >= 20 && load_le32(&s.format[16]) != 0;
  const char* kind = video ? (compressed ? "dc" : "db") : "wb";
  if (uint64_t(start) > s.samples) {
    // Frames skipped by the caller become dropped frames; sound has no gaps.
    const uint64_t gap = uint64_t(start) - s.samples;
    if (!video || w.SizeWith(0) + (gap - 1) * 24 > avi_test_settings().write_limit) return false;
    for (uint64_t i = 0; i < gap; ++i) {
      if (!w.PutChunk(ChunkId(stream->write_index, kind), nullptr, 0, 0)) return false;
      ++s.samples;
    }
  }
  uint32_t count = video ? 1 : bytes / s.block;
  if (!video) bytes = count * s.block;
  if (video && !s.pending_palette.empty()) {
    const uint64_t need = w.SizeWith(s.pending_palette.size()) + 8 + bytes + (bytes & 1) + 16;
    if (need > avi_test_settings().write_limit ||
        !w.PutChunk(ChunkId(stream->write_index, "pc"), s.pending_palette.data(), uint32_t(s.pending_palette.size()),
                    kNoTime))
      return false;
    s.pending_palette.clear();
  }
  if (!w.PutChunk(ChunkId(stream->write_index, kind), data, bytes, video ? flags & kKeyFrame : kKeyFrame)) return false;
  s.samples += count;
  s.largest = std::max(s.largest, bytes);
  if (samples_written) *samples_written = int32_t(count);
  if (bytes_written) *bytes_written = int32_t(bytes);
  return true;
}

void AVIStreamRelease(AviStream* stream) {
  if (!stream) return;
  if (stream->writer) {
    if (avi_test_settings().throw_in & kCallReleaseStream) throw AviCallFault{kCallReleaseStream};
    auto& h = stream->writer->handles;
    h.erase(std::remove(h.begin(), h.end(), stream), h.end());
  }
  delete stream;
}

AviFile::AviFile() = default;

AviFile::~AviFile() {
  if (write) {
    // Streams not released yet go with their file.
    for (AviStream* s : write->handles) delete s;
    if (write->file != plat::kInvalidFile) plat::FileClose(write->file);
  }
}

bool AVIFileRelease(AviFile* file) {
  if (!file) return false;
  bool ok = true;
  if (file->write) {
    if (avi_test_settings().throw_in & kCallReleaseFile) throw AviCallFault{kCallReleaseFile};
    ok = file->write->Finish();
    ok = plat::FileClose(file->write->file) && ok;
    file->write->file = plat::kInvalidFile;
  }
  delete file;
  return ok;
}

void SetSaveOptionsAnswer(bool confirm) { save_options_confirm = confirm; }

bool AVISaveOptions(uint32_t owner, uint32_t flags, AviStream* const*, int32_t count, AviCompressOptions* options) {
  if (Refused(kCallSaveOptions) || !options || count <= 0) return false;
  avi_test_settings().save_options_calls.push_back(AviSaveOptionsCall{owner, flags, count, *options});
  return save_options_confirm;
}

AviStream* AVIMakeCompressedStream(AviStream*, const AviCompressOptions&) {
  Refused(kCallMakeCompressed);
  return nullptr;
}

}  // namespace avi
