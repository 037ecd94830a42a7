// Reading AVI files: the headers, the streams' chunks through idx1, the OpenDML indexes or a
// scan of the data lists, and reads by sample.
#include <algorithm>
#include <cstring>

#include "platform/media/avi_internal.h"
#include "util/byte_order.h"

namespace avi {

namespace {

using media::FourCC;
using media::RiffChunk;
using media::RiffWalker;

// Limits on how much ReadBlock will load from one chunk: 64 KiB for a stream format, 16 times that
// for a super index, and 1 GiB for an index, so a huge size field fails instead of allocating.
constexpr uint32_t kMaxFormatBytes = 1 << 16;
constexpr uint32_t kMaxIndexBytes = 1u << 30;

// Loads one chunk's data whole and refuses chunks larger than `limit`. When the read fails it
// returns false with `out` already resized, which is why the callers clear it.
bool ReadBlock(media::ByteSource& s, const RiffChunk& c, uint32_t limit, std::vector<uint8_t>* out) {
  if (c.size > limit) return false;
  out->resize(size_t(c.size));
  return s.ReadAt(c.data, out->data(), out->size());
}

// Two digits of a chunk id give its stream; the last two letters its kind.
bool StreamOfChunk(uint32_t id, uint32_t* stream) {
  // The id is stored little-endian, so the low byte is the first character: '01wb' gives stream 1,
  // while 'LIST' or 'JUNK' are not stream chunks.
  const auto a = uint8_t(id), b = uint8_t(id >> 8);
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *stream = uint32_t(a - '0') * 10 + uint32_t(b - '0');
  return true;
}
// The upper 16 bits hold the third and fourth characters, as in '00pc'.
bool IsPaletteChange(uint32_t id) { return (id >> 16) == (uint32_t('p') | uint32_t('c') << 8); }

// Fields are read in their file order, and the rectangle's four unsigned 16-bit values are
// reinterpreted as signed.
void ParseStreamHeader(const std::vector<uint8_t>& b, AviStreamInfo* info) {
  ByteCursor c(b.data(), b.size());
  uint16_t rect[4] = {};
  c.le32(&info->type);
  c.le32(&info->handler);
  c.le32(&info->flags);
  c.le16(&info->priority);
  c.le16(&info->language);
  c.le32(&info->initial_frames);
  c.le32(&info->scale);
  c.le32(&info->rate);
  c.le32(&info->start);
  c.le32(&info->length);
  c.le32(&info->suggested_buffer);
  c.le32(&info->quality);
  c.le32(&info->sample_size);
  for (uint16_t& r : rect) c.le16(&r);
  info->left = int16_t(rect[0]);
  info->top = int16_t(rect[1]);
  info->right = int16_t(rect[2]);
  info->bottom = int16_t(rect[3]);
}

// Walks hdrl for the avih header and the strl lists. Streams get their numbers from the order of
// their strl lists, and chunk ids' two digits refer to those numbers. Fails on a strl without a
// readable strh, on more than 100 streams (what two digits can name), or when no stream is found.
bool ParseHeaders(ReadFile* f, const RiffChunk& hdrl) {
  RiffWalker w(*f->source, hdrl.data, hdrl.data + hdrl.size);
  RiffChunk c;
  std::vector<uint8_t> b;
  while (w.Next(&c)) {
    // An avih shorter than 40 bytes is ignored, and the main fields then stay zero.
    if (c.id == FourCC("avih") && ReadBlock(*f->source, c, 1024, &b) && b.size() >= 40) {
      f->max_bytes_per_second = load_le32(&b[4]);
      f->main_flags = load_le32(&b[12]);
      f->main_frames = load_le32(&b[16]);
      f->suggested_buffer = load_le32(&b[28]);
      f->main_width = load_le32(&b[32]);
      f->main_height = load_le32(&b[36]);
    } else if (c.IsList() && c.form == FourCC("strl")) {
      if (f->streams.size() >= 100) return false;
      ReadStream s;
      bool have_header = false;
      RiffWalker inner = w.Inside(c);
      RiffChunk d;
      while (inner.Next(&d)) {
        if (d.id == FourCC("strh") && ReadBlock(*f->source, d, 1024, &b) && b.size() >= 48) {
          // A 48-byte strh lacks the frame rectangle. Zero padding to 56 makes it read as empty,
          // and Parse may then fill it from the bitmap header.
          b.resize(std::max<size_t>(b.size(), 56), 0);
          ParseStreamHeader(b, &s.info);
          have_header = true;
        } else if (d.id == FourCC("strf")) {
          // A format that is too large or unreadable is dropped without failing the stream.
          if (!ReadBlock(*f->source, d, kMaxFormatBytes, &s.format)) s.format.clear();
        } else if (d.id == FourCC("indx")) {
          if (!ReadBlock(*f->source, d, kMaxFormatBytes * 16, &s.super_index)) s.super_index.clear();
        } else if (d.id == FourCC("strn") && ReadBlock(*f->source, d, 1024, &b)) {
          // Copies at most one byte less than the name field holds, so the field's last byte is
          // never written.
          std::memcpy(s.info.name, b.data(), std::min<size_t>(b.size(), sizeof s.info.name - 1));
        }
      }
      if (!have_header) return false;
      f->streams.push_back(std::move(s));
    }
  }
  return !f->streams.empty();
}

// Gives the bytes per sample used to count samples. Only audio counts by bytes: it takes the
// format's block alignment at offset 12 when that is nonzero, and the header's sample size
// otherwise. Example: an alignment of 4 makes a 4096-byte chunk count as 1024 samples.
uint32_t BlockOf(const ReadStream& s) {
  if (s.info.type != kStreamAudio) return 0;
  uint32_t block = s.info.sample_size;
  if (s.format.size() >= 14) {
    const uint16_t align = load_le16(&s.format[12]);
    if (align) block = align;
  }
  return block;
}

// Ignores ids that name no declared stream. A palette change is tied to the count reached so far,
// so it applies from the next frame. Other chunks record their first sample, then advance the
// count by size/block, dropping leftover bytes, or by 1. Chunks must arrive in file order for
// first_sample to rise, which the binary search in AVIStreamRead relies on.
void AddChunk(ReadFile* f, uint32_t id, uint64_t offset, uint32_t size, bool key) {
  uint32_t n = 0;
  if (!StreamOfChunk(id, &n) || n >= f->streams.size()) return;
  ReadStream& s = f->streams[n];
  if (IsPaletteChange(id)) {
    s.palette_changes.push_back(PaletteChange{s.samples, offset, size});
    return;
  }
  s.chunks.push_back(SampleChunk{offset, size, key, s.samples});
  s.samples += s.block ? size / s.block : 1;
}

// idx1 offsets count from the 'movi' list type, or (in some writers' files) from the file's start.
bool UseIdx1(ReadFile* f, const std::vector<uint8_t>& idx, uint64_t movi_type) {
  // Each idx1 entry has 16 bytes: id, flags, offset and size.
  const size_t n = idx.size() / 16;
  if (n == 0) return false;
  uint64_t base = movi_type;
  // Tries the 'movi' base first, then the file start. A base is accepted only if the chunk header
  // at the first entry's offset carries that entry's id; if neither base matches, idx1 is
  // rejected.
  for (int attempt = 0; attempt < 2; ++attempt, base = 0) {
    uint8_t head[8];
    const uint64_t at = base + load_le32(&idx[8]);
    if (f->source->ReadAt(at, head, 8) && load_le32(head) == load_le32(&idx[0])) break;
    if (attempt == 1) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &idx[16 * i];
    // The +8 steps over the chunk's own id and size to reach its data.
    const uint64_t data = base + load_le32(e + 8) + 8;
    const uint32_t size = load_le32(e + 12);
    // Entries that reach past the source's end are dropped. Size is compared with the room left
    // after `data`, so the sum cannot wrap.
    if (data > f->source->Size() || size > f->source->Size() - data) continue;
    AddChunk(f, load_le32(e), data, size, (load_le32(e + 4) & kKeyFrame) != 0);
  }
  return true;
}

// The OpenDML indexes: each stream's super index names standard indexes of its chunks.
bool UseOpenDml(ReadFile* f) {
  // True only when at least one chunk was added from a standard index.
  bool any = false;
  for (size_t n = 0; n < f->streams.size(); ++n) {
    const std::vector<uint8_t>& sup = f->streams[n].super_index;
    // Only super indexes with 4-dword entries and index type 0 are used. Each 16-byte entry starts
    // with the 64-bit offset of a standard index chunk.
    if (sup.size() < 24 || sup[3] != 0 /* index of indexes */ || load_le16(&sup[0]) != 4) continue;
    // The entry count is clamped to what the loaded bytes hold.
    const uint32_t entries = std::min<uint32_t>(load_le32(&sup[4]), uint32_t((sup.size() - 24) / 16));
    for (uint32_t i = 0; i < entries; ++i) {
      const uint64_t at = load_le32(&sup[24 + 16 * i]) | uint64_t(load_le32(&sup[28 + 16 * i])) << 32;
      uint8_t head[8];
      if (!f->source->ReadAt(at, head, 8)) continue;
      // The walker is bounded to that one chunk: its size field plus 8.
      media::RiffWalker w(*f->source, at, at + 8 + uint64_t(load_le32(head + 4)));
      RiffChunk c;
      std::vector<uint8_t> ix;
      // A standard index must have 2-dword entries and index type 1.
      if (!w.Next(&c) || !ReadBlock(*f->source, c, kMaxIndexBytes, &ix) || ix.size() < 24 || ix[3] != 1 ||
          load_le16(&ix[0]) != 2)
        continue;
      const uint32_t count = std::min<uint32_t>(load_le32(&ix[4]), uint32_t((ix.size() - 24) / 8));
      const uint32_t id = load_le32(&ix[8]);
      // Entry offsets count from this 64-bit base and already point at chunk data, so unlike idx1
      // no 8 is added.
      const uint64_t base = load_le32(&ix[12]) | uint64_t(load_le32(&ix[16])) << 32;
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t data = base + load_le32(&ix[24 + 8 * k]);
        const uint32_t raw = load_le32(&ix[28 + 8 * k]);
        // The top bit of the size marks a frame that is not a key frame, and the low 31 bits are
        // the size.
        const uint32_t size = raw & 0x7FFFFFFF;
        if (data > f->source->Size() || size > f->source->Size() - data) continue;
        AddChunk(f, id, data, size, (raw & 0x80000000u) == 0);
        any = true;
      }
    }
  }
  return any;
}

// Used when no index gave chunks: every chunk counts as a key frame, 'rec ' lists are entered
// recursively and other lists are skipped. The size check keeps the cast to 32 bits exact.
void ScanMovi(ReadFile* f, RiffWalker w) {
  RiffChunk c;
  while (w.Next(&c)) {
    if (c.IsList()) {
      if (c.form == FourCC("rec ")) ScanMovi(f, w.Inside(c));
    } else if (c.size <= 0xFFFFFFFFu) {
      AddChunk(f, c.id, c.data, uint32_t(c.size), true);
    }
  }
}

// A failed index pass may already have added chunks. Samples must restart at 0 because
// first_sample is taken from that count.
void ClearChunks(ReadFile* f) {
  for (ReadStream& s : f->streams) {
    s.chunks.clear();
    s.palette_changes.clear();
    s.samples = 0;
  }
}

// Collects hdrl, every 'movi' list and idx1 from the first RIFF, then the 'movi' lists of any AVIX
// RIFFs that follow. It then parses the headers and fills each stream's chunks. Returns null
// unless the file is RIFF 'AVI ' with a usable hdrl.
std::shared_ptr<ReadFile> Parse(std::unique_ptr<media::ByteSource> source) {
  auto f = std::make_shared<ReadFile>();
  f->source = std::move(source);
  RiffWalker top(*f->source, 0, f->source->Size());
  RiffChunk riff;
  if (!top.Next(&riff) || riff.id != FourCC("RIFF") || riff.form != FourCC("AVI ")) return nullptr;
  std::vector<RiffChunk> movis;
  RiffChunk hdrl, c;
  bool have_hdrl = false;
  std::vector<uint8_t> idx1;
  RiffWalker first = top.Inside(riff);
  while (first.Next(&c)) {
    if (c.IsList() && c.form == FourCC("hdrl")) {
      hdrl = c;
      have_hdrl = true;
    } else if (c.IsList() && c.form == FourCC("movi")) {
      movis.push_back(c);
    } else if (c.id == FourCC("idx1") && !ReadBlock(*f->source, c, kMaxIndexBytes, &idx1)) {
      idx1.clear();
    }
  }
  // The extensions of an OpenDML file.
  while (top.Next(&c)) {
    if (c.id != FourCC("RIFF") || c.form != FourCC("AVIX")) continue;
    RiffWalker ext = top.Inside(c);
    RiffChunk m;
    while (ext.Next(&m))
      if (m.IsList() && m.form == FourCC("movi")) movis.push_back(m);
  }
  if (!have_hdrl || !ParseHeaders(f.get(), hdrl)) return nullptr;
  for (ReadStream& s : f->streams) {
    s.block = BlockOf(s);
    // Some writers leave the frame rectangle empty; the bitmap header knows the size.
    if (s.info.type == kStreamVideo && (s.info.right <= s.info.left || s.info.bottom <= s.info.top) &&
        s.format.size() >= 12) {
      const auto w = int32_t(load_le32(&s.format[4])), h = int32_t(load_le32(&s.format[8]));
      // The bitmap header holds the width at 4 and the height at 8. A negative height marks a
      // top-down bitmap, so its magnitude is used; a width of 1..32767 and a nonzero height within
      // ±32767 are accepted.
      if (w > 0 && w <= 32767 && h != 0 && h >= -32767 && h <= 32767) {
        s.info.left = s.info.top = 0;
        s.info.right = w;
        s.info.bottom = h < 0 ? -h : h;
      }
    }
  }
  // The OpenDML indexes are tried only when the source reaches the configured threshold or there
  // is no idx1. idx1 comes next, and a scan of the 'movi' lists is last.
  const bool large = f->source->Size() >= avi_test_settings().odml_threshold;
  bool indexed = false;
  if (large || idx1.empty()) indexed = UseOpenDml(f.get());
  if (!indexed && !movis.empty() && !idx1.empty()) {
    ClearChunks(f.get());
    // The first 'movi' list's type FourCC sits 4 bytes before its data, and idx1 offsets normally
    // count from there.
    indexed = UseIdx1(f.get(), idx1, movis[0].data - 4);
  }
  if (!indexed) {
    ClearChunks(f.get());
    for (const RiffChunk& m : movis) ScanMovi(f.get(), RiffWalker(*f->source, m.data, m.data + m.size));
  }
  // The header's length is replaced by the counted samples, capped so that AVIStreamLength's int32
  // stays non-negative.
  for (ReadStream& s : f->streams) s.info.length = uint32_t(std::min<uint64_t>(s.samples, 0x7FFFFFFF));
  return f;
}

// Picks the number-th stream of `type`, counting from 0. The handle shares ownership of the
// ReadFile, so the parsed data lives as long as any handle. A null file or a stream that isn't
// there gives null, and the ReadFile is then freed here.
AviStream* OpenStream(std::shared_ptr<ReadFile> f, uint32_t type, uint32_t number) {
  if (!f) return nullptr;
  for (size_t i = 0; i < f->streams.size(); ++i) {
    if (f->streams[i].info.type != type) continue;
    if (number-- == 0) {
      auto* s = new AviStream;
      s->file = std::move(f);
      s->index = i;
      return s;
    }
  }
  return nullptr;
}

std::unique_ptr<media::ByteSource> OpenSource(const char* name) {
  if (!name) return nullptr;
  auto s = std::make_unique<media::FileSource>(plat::FileOpen(name, plat::FileAccess::kRead));
  if (!s->ok()) return nullptr;
  return s;
}

}  // namespace

// A function-local static: one settings object for the process, created on first use.
AviTestSettings& avi_test_settings() {
  static AviTestSettings settings;
  return settings;
}

void AVIFileInit() {}

AviStream* AVIStreamOpenFromFile(const char* name, uint32_t type, uint32_t number) {
  auto source = OpenSource(name);
  return source ? OpenStream(Parse(std::move(source)), type, number) : nullptr;
}

AviStream* AVIStreamOpenFromMemory(const uint8_t* data, size_t size, uint32_t type, uint32_t number) {
  return OpenStream(Parse(std::make_unique<media::MemorySource>(data, size)), type, number);
}

AviFile* AVIFileOpenRead(const char* name) {
  auto source = OpenSource(name);
  if (!source) return nullptr;
  auto f = Parse(std::move(source));
  if (!f) return nullptr;
  auto* file = new AviFile;
  file->read = std::move(f);
  return file;
}

// Reports only for files opened to read. Scale, rate and length come from the first video stream,
// or else from the first audio stream with a format of at least 8 bytes.
bool AVIFileInfo(AviFile* file, AviFileInfo* info) {
  if (!file || !file->read) return false;
  const ReadFile& f = *file->read;
  *info = AviFileInfo{};
  info->max_bytes_per_second = f.max_bytes_per_second;
  info->flags = f.main_flags;
  info->streams = uint32_t(f.streams.size());
  info->suggested_buffer = f.suggested_buffer;
  info->width = f.main_width;
  info->height = f.main_height;
  const ReadStream* video = nullptr;
  const ReadStream* audio = nullptr;
  for (const ReadStream& s : f.streams) {
    if (s.info.type == kStreamVideo && !video) video = &s;
    if (s.info.type == kStreamAudio && !audio) audio = &s;
  }
  if (video) {
    info->scale = video->info.scale;
    info->rate = video->info.rate;
    info->length = video->info.length;
  } else if (audio && audio->format.size() >= 8) {
    // Without video the file runs at its sound's sample rate.
    info->scale = 1;
    // Offset 4 of a wave format holds samples per second.
    info->rate = load_le32(&audio->format[4]);
    info->length = audio->info.length;
  }
  std::strcpy(info->type, "AVI");
  return true;
}

// Streams being written have no ReadFile, so they report false.
bool AVIStreamInfo(AviStream* stream, AviStreamInfo* info) {
  if (!stream) return false;
  if (stream->file) {
    *info = stream->file->streams[stream->index].info;
    return true;
  }
  return false;
}

int32_t AVIStreamStart(AviStream* stream) {
  AviStreamInfo i;
  // Clamps the start so it stays non-negative as int32.
  return AVIStreamInfo(stream, &i) ? int32_t(std::min<uint32_t>(i.start, 0x7FFFFFFF)) : 0;
}

int32_t AVIStreamLength(AviStream* stream) {
  AviStreamInfo i;
  return AVIStreamInfo(stream, &i) ? int32_t(i.length) : 0;
}

// With a null buffer only the format's size is reported. Otherwise *size goes in as the buffer's
// capacity and comes out as the bytes copied, which truncates a larger format. The position
// argument is ignored.
bool AVIStreamReadFormat(AviStream* stream, int32_t, void* buffer, uint32_t* size) {
  if (!stream || !stream->file || !size) return false;
  const std::vector<uint8_t>& format = stream->file->streams[stream->index].format;
  if (!buffer) {
    *size = uint32_t(format.size());
    return true;
  }
  *size = std::min<uint32_t>(*size, uint32_t(format.size()));
  if (*size) std::memcpy(buffer, format.data(), *size);
  return true;
}

// Reads from stream position `start` across chunks; a null buffer only counts. Video takes whole
// chunks at one sample each, and audio takes whole blocks until the buffer is full. Succeeds if
// any sample was read, or if zero samples were asked for at a valid position.
bool AVIStreamRead(AviStream* stream, int32_t start, int32_t samples, void* buffer, uint32_t buffer_size,
                   uint32_t* bytes_read, uint32_t* samples_read) {
  uint32_t dummy_bytes = 0, dummy_samples = 0;
  if (!bytes_read) bytes_read = &dummy_bytes;
  if (!samples_read) samples_read = &dummy_samples;
  *bytes_read = *samples_read = 0;
  if (!stream || !stream->file || samples < 0) return false;
  ReadFile& f = *stream->file;
  const ReadStream& s = f.streams[stream->index];
  // Example: with info.start 10, a start of 12 reads the stream's sample 2.
  const int64_t first = int64_t(start) - int64_t(s.info.start);
  if (first < 0 || uint64_t(first) >= s.samples) return false;
  // The chunk that holds the first sample.
  auto it = std::upper_bound(s.chunks.begin(), s.chunks.end(), uint64_t(first),
                             [](uint64_t v, const SampleChunk& c) { return v < c.first_sample; });
  if (it == s.chunks.begin()) return false;
  --it;
  uint64_t sample = uint64_t(first);
  uint32_t left = uint32_t(samples);
  auto* out = static_cast<uint8_t*>(buffer);
  for (; it != s.chunks.end() && left > 0; ++it) {
    uint64_t skip = 0, take = 0, count = 0;
    if (s.block) {
      // Example: with block 4, a chunk that begins at sample 1000 and a read from 1010 skips 40
      // bytes. A 4096-byte chunk then yields (4096-40)/4 = 1014 samples.
      skip = (sample - it->first_sample) * s.block;
      const uint64_t in_chunk = (it->size - skip) / s.block;
      count = std::min<uint64_t>(in_chunk, left);
      // With a buffer, the count is also capped to the whole blocks still free in it.
      if (buffer) count = std::min<uint64_t>(count, (buffer_size - *bytes_read) / s.block);
      take = count * s.block;
    } else {
      count = 1;
      take = it->size;
      // A frame that does not fit ends the read, and what was read so far is kept.
      if (buffer && take > buffer_size - *bytes_read) break;
    }
    // A zero count, from a full buffer or a chunk with no whole block left, ends the loop.
    if (count == 0) break;
    // A zero-size video chunk, such as a dropped frame, counts as one sample with no bytes read.
    if (buffer && take && !f.source->ReadAt(it->offset + skip, out + *bytes_read, size_t(take))) return false;
    *bytes_read += uint32_t(take);
    *samples_read += uint32_t(count);
    sample += count;
    left -= uint32_t(count);
  }
  return *samples_read > 0 || samples == 0;
}

}  // namespace avi
