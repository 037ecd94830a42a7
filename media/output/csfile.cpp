// The compressed-sound writer: sound from an SFile, block by block, as delta-coded (DPCM with
// per-block Huffman trees), transform-coded or stored PCM into the caller's QELFile.
#include "media/output/csfile.h"

#include <cstring>

#include "media/input/sound_file.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"
#include "vorn/audioenc/audio_encoder.h"

namespace {

// Quality rows: the mask of each row and the limit at each row's start (the limit of a step
// lies between a row's and the next row's).
constexpr int32_t kMasks8[10] = {0xFF, -2, -2, -4, -4, -8, -8, -16, -16, -32};
constexpr int32_t kLimits8[11] = {0, 1, 2, 2, 3, 6, 8, 12, 16, 24, 32};
constexpr int32_t kMasks16[10] = {0xFFFF, -4, -8, -16, -64, -128, -256, -512, -1024, -2048};
constexpr int32_t kLimits16[11] = {0, 4, 8, 16, 64, 128, 256, 512, 1024, 2048, 3072};

constexpr uint32_t kSilent16 = 0, kSilent8 = 0x80808080u;

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

uint64_t RoundUp(uint64_t v, uint64_t block) { return (v + block - 1) / block * block; }

// Output bytes of `milliseconds` at the source's output format, rounded up to whole frames.
uint64_t BytesOfMilliseconds(const SFile& s, uint32_t milliseconds) {
  const uint64_t per_second = uint64_t(s.output_block_size) * s.output_rate;
  return RoundUp(muldiv_u64(per_second, milliseconds, 1000), s.output_block_size);
}

void FillSilence(uint8_t* p, uint64_t bytes, uint32_t pattern) { std::memset(p, int(pattern & 0xFF), size_t(bytes)); }

uint32_t TreeCount(const SFile& s) { return s.output_channels * (s.output_bits == 16 ? 2 : 1); }

// --- Delta coding --------------------------------------------------------------------------

struct DeltaLayout {
  uint32_t kind;  // 1, 3, 5 or 7
  uint32_t channels;
  bool sixteen;
};

int32_t SampleAt(const uint8_t* pcm, const DeltaLayout& d, uint32_t frame, uint32_t channel) {
  const size_t i = size_t(frame) * d.channels + channel;
  if (!d.sixteen) return pcm[i];
  return int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
}

int32_t Magnitude(int32_t v) { return v < 0 ? -v : v; }

// The coded delta from `previous` to `x`: the delta with the mask's bits only, or the exact
// delta where that would leave an error above the limit. `previous` follows what a decoder
// rebuilds.
uint32_t CodeDelta(int32_t* previous, int32_t x, const DeltaLayout& d, const CSFile& c) {
  if (!d.sixteen) {
    const uint32_t delta = uint32_t(x - *previous) & 0xFF;
    uint32_t coded = delta & uint32_t(c.mask) & 0xFF;
    // 8-bit mono checks the rebuilt sample as a decoder wraps it, 8-bit stereo the sum
    // unwrapped (every downward step of stereo sound is then coded exactly).
    int32_t rebuilt = *previous + int32_t(coded);
    if (d.kind == 1) rebuilt &= 0xFF;
    if (Magnitude(rebuilt - x) > c.limit) coded = delta;
    *previous = int32_t((uint32_t(*previous) + coded) & 0xFF);
    return coded;
  }
  const uint32_t delta = uint32_t(x - *previous) & 0xFFFF;
  uint32_t coded = delta & uint32_t(c.mask) & 0xFFFF;
  if (Magnitude(int16_t(uint16_t(uint32_t(*previous) + coded)) - x) > c.limit) coded = delta;
  *previous = int16_t(uint16_t(uint32_t(*previous) + coded));
  return coded;
}

// Runs over every sample after the first frame in stream order and hands each coded byte to
// `put` with its tree.
template <class Put>
void DeltaPass(const uint8_t* pcm, uint32_t frames, const DeltaLayout& d, const CSFile& c, Put&& put) {
  int32_t previous[2] = {SampleAt(pcm, d, 0, 0), d.channels > 1 ? SampleAt(pcm, d, 0, 1) : 0};
  for (uint32_t f = 1; f < frames; ++f) {
    for (uint32_t ch = 0; ch < d.channels; ++ch) {
      const uint32_t coded = CodeDelta(&previous[ch], SampleAt(pcm, d, f, ch), d, c);
      if (d.sixteen) {
        put(c.huffman[2 * ch], coded & 0xFF);
        put(c.huffman[2 * ch + 1], coded >> 8);
      } else {
        put(c.huffman[ch], coded);
      }
    }
  }
}

// --- Writing blocks -----------------------------------------------------------------------

// Zero bytes up to a multiple of 4 from the block's start, then the block's length (and for
// transform blocks its decoded bytes) written in front of it.
void FinishBlock(CSFile* c, uint64_t start, bool with_decoded_bytes) {
  QELFile* out = c->output;
  while ((QELFileGetPos(out) - start) % 4 != 0) QELFilePut8(out, 0);
  const uint64_t end = QELFileGetPos(out);
  c->block_bytes = uint32_t(end - start);
  c->written_total += c->block_bytes;
  QELFileSetPos(out, start);
  QELFilePut32(out, c->block_bytes);
  if (with_decoded_bytes) QELFilePut32(out, c->block_decoded_bytes);
  QELFileSetPos(out, end);
}

// CSFileRead until `bytes` are delivered or nothing more comes.
uint32_t ReadFully(CSFile* c, uint8_t* buffer, uint32_t bytes) {
  uint32_t got = 0;
  while (got < bytes) {
    const uint32_t n = CSFileRead(c, buffer + got, bytes - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void PutTransformBlock(CSFile* c, uint32_t count) {
  VornAudioEncoder* e = c->audio_encoder;
  const uint32_t frame = c->source->output_block_size;
  const uint64_t start = QELFileGetPos(c->output);
  QELFilePut32(c->output, 0);
  QELFilePut32(c->output, 0);
  for (;;) {
    const VornAudioInputArea area = VornAudioEncoderInput(e);
    const uint32_t delivered = ReadFully(c, area.bytes, area.size / frame * frame);
    uint32_t coded = 0, consumed = 0;
    const uint8_t* packet = EncodeAudioPacket(e, delivered, c->level, &coded, &consumed);
    QELFilePut(c->output, packet, coded);
    c->block_decoded_bytes += consumed;
    c->decoded_total += consumed;
    // A packet that stands for nothing ends the block: there is no sound left to code.
    if (consumed == 0 || consumed >= count) break;
    count -= consumed;
  }
  FinishBlock(c, start, true);
}

void PutPcmBlock(CSFile* c, uint32_t count) {
  const SFile& s = *c->source;
  if (c->stored) {
    // Whole multiples of 4 bytes (and so of the frame of 1, 2 or 4 bytes) unless the block is
    // the output's last, so that no other stored block holds padding a reader could take for
    // samples.
    if (count >= 4 && count < c->bytes_left) count = count / 4 * 4;
  } else if (count / s.output_block_size > kCSFileMostDeltaFrames) {
    count = kCSFileMostDeltaFrames * s.output_block_size;
  }
  auto* buffer = static_cast<uint8_t*>(AlignedAlloc(count));
  if (!buffer) return;
  // CSFileRead writes every byte it delivers (silence included); only those are used.
  const uint32_t n = ReadFully(c, buffer, count);
  if (n == 0) {
    AlignedFree(buffer);
    return;
  }
  const uint64_t start = QELFileGetPos(c->output);
  QELFilePut32(c->output, 0);
  bool ok = true;
  if (c->stored) {
    QELFilePut(c->output, buffer, n);
  } else {
    QELFilePut32(c->output, n);
    ok = CSFileEncodeBlock(c, buffer, n);
  }
  AlignedFree(buffer);
  if (!ok) {
    // Nothing of a block that could not be coded stays in the stream.
    QELFileSetPos(c->output, start);
    return;
  }
  c->block_decoded_bytes = n;
  c->decoded_total += n;
  FinishBlock(c, start, false);
}

void CloseCoders(CSFile* c) {
  CloseAudioEncoder(c->audio_encoder);
  c->audio_encoder = nullptr;
  for (HuffEncoder*& h : c->huffman) {
    HuffClose(h);
    h = nullptr;
  }
}

}  // namespace

CSFileQuantiser CSFileQuantiserFor(int32_t quality, uint32_t bits) {
  const int32_t q = quality < 0 ? 0 : quality % 100;
  const int32_t row = q / 10, step = q % 10;
  const int32_t* masks = bits == 16 ? kMasks16 : kMasks8;
  const int32_t* limits = bits == 16 ? kLimits16 : kLimits8;
  return {masks[row], limits[row] + (limits[row + 1] - limits[row]) * step / 10};
}

uint32_t CSFileRead(CSFile* c, uint8_t* buffer, uint32_t bytes) {
  SFile* s = c->source;
  uint32_t delivered = 0;
  bool started_over = false;
  for (;;) {
    // The lead-in: silence, counted towards the total.
    const uint64_t lead = Min(Min(c->lead_in_left, bytes - delivered), c->bytes_left);
    FillSilence(buffer + delivered, lead, c->silence);
    delivered += uint32_t(lead);
    c->lead_in_left -= lead;
    c->bytes_left -= lead;
    bool reset_unanswered = false;  // the source was started again and has given nothing since
    while (delivered < bytes && c->bytes_left > 0) {
      const uint32_t want = uint32_t(Min(bytes - delivered, c->bytes_left));
      const uint32_t got = SFileGet(s, buffer + delivered, want);
      if (got > 0) {
        delivered += got;
        c->bytes_left -= got;
        reset_unanswered = false;
        continue;
      }
      if (c->repeat && !reset_unanswered) {
        SFileReset(s);
        reset_unanswered = true;
        continue;
      }
      // The source has ended (or gives nothing even from its start): silence up to the total.
      const uint64_t pad = Min(bytes - delivered, c->bytes_left);
      FillSilence(buffer + delivered, pad, c->silence);
      delivered += uint32_t(pad);
      c->bytes_left -= pad;
    }
    if (c->bytes_left > 0 || delivered >= bytes || !c->loop || c->total == 0 || started_over) return delivered;
    // Asked past the total: the whole output again, for at most the total.
    SFileReset(s);
    c->lead_in_left = c->lead_in;
    c->bytes_left = c->total;
    started_over = true;
    const uint32_t frame = s->output_block_size;
    const uint64_t rest = Min((bytes - delivered) / frame * frame, c->total);
    bytes = delivered + uint32_t(rest);
  }
}

bool CSFileEncodeBlock(CSFile* c, const uint8_t* pcm, uint32_t bytes) {
  const SFile& s = *c->source;
  const DeltaLayout d{(s.output_channels == 2 ? 2u : 0u) + (s.output_bits == 16 ? 4u : 0u) + 1u, s.output_channels,
                      s.output_bits == 16};
  const uint32_t frames = bytes / s.output_block_size;
  const uint32_t trees = TreeCount(s);
  for (uint32_t t = 0; t < trees; ++t) HuffInitStats(c->huffman[t]);
  DeltaPass(pcm, frames, d, *c, [](HuffEncoder* h, uint32_t v) { HuffAddStat(h, uint16_t(v)); });
  // A block of one frame has no deltas; a one-leaf tree still describes each tree, as every
  // reader of the stream expects a tree there.
  if (frames == 1)
    for (uint32_t t = 0; t < trees; ++t) HuffAddStat(c->huffman[t], 0);
  QELFilePutBits(c->output, d.kind, 3);
  for (uint32_t t = 0; t < trees; ++t)
    if (HuffStartEncode(c->huffman[t]) < 0) return false;
  for (uint32_t ch = d.channels; ch-- > 0;) {
    const uint32_t x = uint32_t(SampleAt(pcm, d, 0, ch));
    if (d.sixteen) QELFilePutBits(c->output, (x >> 8) & 0xFF, 8);
    QELFilePutBits(c->output, x & 0xFF, 8);
  }
  DeltaPass(pcm, frames, d, *c, [](HuffEncoder* h, uint32_t v) { HuffEncode(h, uint16_t(v)); });
  QELFileByteAlign(c->output);
  return true;
}

extern "C" {

CSFile* CSFileOpen(const char* name, int32_t quality, uint32_t repeat, uint32_t loop, uint32_t lead_in, uint32_t length,
                   uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end, uint32_t track,
                   uint32_t raw_format, uint32_t raw_offset, StatusCallback callback) {
  if (quality < 0) quality = 0;
  auto* c = static_cast<CSFile*>(AlignedAlloc(sizeof(CSFile)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  if (raw_format != 0) {
    rate = raw_format >> SFileRawRateShift;
    bits = channels = 0;
    c->stored = raw_format >= 4 ? 1 : 0;
  }
  c->source = SFileOpen(name, rate, bits, channels, start, end, track, raw_format, raw_offset, 0, callback);
  if (!c->source) {
    AlignedFree(c);
    return nullptr;
  }
  const SFile& s = *c->source;
  if (!c->stored && quality / 100 >= 1 && s.output_bits == 16 && s.output_rate >= 16000)
    c->audio_encoder = OpenAudioEncoder(s.output_rate, s.output_channels, quality / 100 == 1);
  if (!c->audio_encoder) {
    for (HuffEncoder*& h : c->huffman) {
      h = HuffOpen(1);
      if (!h) {
        CSFileClose(c);
        return nullptr;
      }
    }
  }
  c->silence = s.output_bits == 16 ? kSilent16 : kSilent8;
  c->lead_in = c->lead_in_left = BytesOfMilliseconds(s, lead_in);
  c->repeat = repeat;
  c->loop = loop;
  if (length == 0 || c->stored) {
    const uint64_t bytes = SFileEntryOutputBytes(s, s.output_rate, s.output_block_size);
    c->total = bytes / s.output_block_size * s.output_block_size;
  } else {
    c->total = BytesOfMilliseconds(s, length);
  }
  c->bytes_left = c->total;
  c->level = uint32_t(quality % 100);
  const CSFileQuantiser q = CSFileQuantiserFor(quality, s.output_bits);
  c->mask = q.mask;
  c->limit = q.limit;
  return c;
}

void CSFileSetOutput(CSFile* c, QELFile* output) {
  if (!c) return;
  c->output = output;
  for (HuffEncoder* h : c->huffman)
    if (h) HuffSetOutput(h, output);
}

void CSFilePut(CSFile* c, uint32_t bytes) {
  if (!c) return;
  const uint32_t frame = c->source->output_block_size;
  uint32_t count = bytes / frame * frame;
  c->block_decoded_bytes = c->block_bytes = 0;
  if (!c->loop) {
    // What the transform encoder has taken in but its blocks do not stand for yet still
    // belongs to the output: its last block codes it.
    uint64_t left = c->bytes_left;
    if (c->audio_encoder) left += c->audio_encoder->bytes_received - c->audio_encoder->bytes_consumed;
    count = uint32_t(Min(count, left));
  }
  // An output of no bytes at all has nothing to write, however often it starts over.
  if (count == 0 || c->total == 0 || !c->output) return;
  if (c->audio_encoder)
    PutTransformBlock(c, count);
  else
    PutPcmBlock(c, count);
}

void CSFileClose(CSFile* c) {
  if (!c) return;
  SFileClose(c->source);
  CloseCoders(c);
  std::memset(c, 0, sizeof *c);
  AlignedFree(c);
}

void CSFileCommandline(char* line, int32_t* quality, uint32_t* flag, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                       int32_t* start, int32_t* end, uint32_t* track, uint32_t* raw_format, uint32_t* raw_offset) {
  if (!line) return;
  if (quality) *quality = GetSwitchNum(line, 'L', 104);
  if (flag) *flag = GetSwitch(line, 'P');
  SFileCommandLine(line, rate, bits, channels, start, end, track, raw_format, raw_offset);
}

}  // extern "C"
