// CSFile through its exported routines: the coding and quantiser each quality and format
// choose, delta blocks decoded back by the Gorvel sound decoder (exact at the lossless rows,
// within the limit at the coarse ones), transform blocks through the audio decoder, stored
// PCM, the bits of small delta blocks, the lead-in, cut, padding, repeat and start-over of
// the output, the command line and failed opens.
#include "media/output/csfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "gorvel/gorvel_audio.h"
#include "media/input/sound_file.h"
#include "media/output/csfile_layout_fields.h"
#include "testing/audio_round_trip.h"
#include "testing/bit_writer.h"
#include "testing/record_layout.h"
#include "testing/sound_files.h"
#include "testing/status_reports.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/audioenc/audio_encoder.h"
#include "vorn/decode/audio_decoder.h"

extern "C" const size_t csfile_layout_c[];
extern "C" const size_t csfile_layout_c_count;

namespace {

using testing_support::AudioCodedTrack;
using testing_support::AudioSnr;
using testing_support::BitWriter;
using testing_support::CountingPcm;
using testing_support::DecodeAudioTrack;
using testing_support::EncodeAudioTrack;
using testing_support::Pcm16;
using testing_support::ReadFileBytes;
using testing_support::StatusReportEntry;
using testing_support::StatusReports;
using testing_support::TempDir;
using testing_support::WavSpec;
using testing_support::WriteFileBytes;
using testing_support::WriteWavFile;
using Bytes = std::vector<uint8_t>;

struct CSFileCloser {
  void operator()(CSFile* c) const { CSFileClose(c); }
};
using Writer = std::unique_ptr<CSFile, CSFileCloser>;

enum class Coding { kDelta, kTransform, kStored };

Coding CodingOf(const CSFile& c) {
  if (c.audio_encoder) return Coding::kTransform;
  return c.stored ? Coding::kStored : Coding::kDelta;
}

// A stream written by CSFilePut calls and what the record said after each.
struct Written {
  Bytes stream;
  std::vector<uint32_t> block_bytes, block_decoded;
};

// One sine (or two, one per channel) at `amplitude` as 16-bit PCM.
Bytes Sine16(uint32_t rate, uint32_t channels, uint32_t frames, double hz, double amplitude) {
  std::vector<int16_t> s;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c)
      s.push_back(int16_t(std::lround(amplitude * std::sin(6.283185307179586 * hz * (c + 1) * f / rate))));
  return Pcm16(s);
}

// A sine with noise on it as 8-bit samples.
Bytes Wobble8(uint32_t samples) {
  Bytes b;
  uint32_t seed = 7;
  for (uint32_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    b.push_back(uint8_t(128 + std::lround(100 * std::sin(i * 0.05)) + int(seed >> 28) - 8));
  }
  return b;
}

class CSFileTest : public ::testing::Test {
 protected:
  std::string Wav(const std::string& name, uint32_t rate, uint16_t bits, uint16_t channels, const Bytes& pcm) {
    const std::string path = dir.file(name);
    WriteWavFile(path, WavSpec(rate, bits, channels, pcm));
    return path;
  }

  struct Options {
    int32_t quality = 0;
    uint32_t repeat = 0, loop = 0, lead_in = 0, length = 0;
    uint32_t raw_format = 0, raw_offset = 0;
  };
  Writer Open(const std::string& name, const Options& o) {
    return Writer(CSFileOpen(name.c_str(), o.quality, o.repeat, o.loop, o.lead_in, o.length, 0, 0, 0, 0, 0, 0,
                             o.raw_format, o.raw_offset, StatusReports::Callback));
  }

  // CSFilePut of `piece` bytes until a call writes nothing or `most` calls are made.
  Written Write(CSFile* c, uint32_t piece, int most = 100000) {
    const std::string path = dir.file("out.cs");
    QELFile* out = QELFileCreate(0, path.c_str());
    EXPECT_NE(out, nullptr);
    QELFilePut32(out, 0xC0DEC0DE);  // the stream starts where the caller has put the file
    CSFileSetOutput(c, out);
    const uint64_t written_before = c->written_total;
    Written w;
    for (int i = 0; i < most; ++i) {
      CSFilePut(c, piece);
      if (c->block_bytes == 0) break;
      w.block_bytes.push_back(c->block_bytes);
      w.block_decoded.push_back(c->block_decoded_bytes);
    }
    CSFileSetOutput(c, nullptr);
    QELFileClose(out);
    w.stream = ReadFileBytes(path);
    EXPECT_GE(w.stream.size(), 4u);
    w.stream.erase(w.stream.begin(), w.stream.begin() + 4);
    EXPECT_EQ(w.stream.size(), c->written_total - written_before);
    return w;
  }

  // The PCM the stream's blocks stand for, decoded as a reader of the stream would, after
  // checking each block's length against the record.
  Bytes Decode(const Written& w, const CSFile& c) {
    const SFile& s = *c.source;
    const Coding coding = CodingOf(c);
    VornAudioDecoder* decoder = nullptr;
    if (coding == Coding::kTransform)
      decoder = VornAudioDecoderCreate(s.output_rate, s.output_channels, c.audio_encoder->transform_kind);
    Bytes pcm;
    size_t at = 0;
    for (size_t k = 0; k < w.block_bytes.size(); ++k) {
      EXPECT_LE(at + 8, w.stream.size());
      if (at + 8 > w.stream.size()) break;
      const uint8_t* block = &w.stream[at];
      const uint32_t length = load_le32(block);
      EXPECT_EQ(length, w.block_bytes[k]) << k;
      EXPECT_EQ(length % 4, 0u) << k;
      EXPECT_LE(at + length, w.stream.size());
      const uint32_t decoded = w.block_decoded[k];
      Bytes out(decoded);
      if (coding == Coding::kStored) {
        EXPECT_GE(length - 4, decoded);
        EXPECT_LT(length - 4 - decoded, 4u);
        std::memcpy(out.data(), block + 4, decoded);
      } else {
        EXPECT_EQ(load_le32(block + 4), decoded) << k;
        if (coding == Coding::kDelta) {
          EXPECT_EQ(GorvDecodeAudioChunk(block + 8, length - 8, decoded, out.data(), out.size(), s.output_bits == 16),
                    decoded);
        } else {
          const VornAudioPacketOutput o = VornAudioDecodePacket(decoder, block + 4, length - 4, out.data(), out.size());
          EXPECT_EQ(o.written_bytes, decoded);
        }
      }
      pcm.insert(pcm.end(), out.begin(), out.end());
      at += length;
    }
    EXPECT_EQ(at, w.stream.size());
    EXPECT_EQ(pcm.size(), c.decoded_total);
    VornAudioDecoderFree(decoder);
    return pcm;
  }

  TempDir dir;
  StatusReports reports;
};

TEST(CSFileRecord, CFrontEndsSeeTheSameLayout) {
#define CSFILE_CXX_OFFSET(field) offsetof(CSFile, field),
  testing_support::ExpectSameRecordLayout({sizeof(CSFile), CSFILE_LAYOUT_FIELDS(CSFILE_CXX_OFFSET)}, csfile_layout_c,
                                          csfile_layout_c_count, offsetof(CSFile, written_total) + sizeof(uint64_t),
                                          alignof(CSFile));
#undef CSFILE_CXX_OFFSET
}

TEST(CSFileQuantiser, RowsAndStepsOfTheQuality) {
  struct Row {
    int32_t quality;
    uint32_t bits;
    int32_t mask, limit;
  } rows[] = {
      {0, 8, 0xFF, 0},       {0, 16, 0xFFFF, 0},     {104, 8, 0xFF, 0},    {15, 8, -2, 1},
      {37, 16, -16, 49},     {37, 8, -4, 2},         {45, 8, -4, 4},       {99, 8, -32, 31},
      {99, 16, -2048, 2969}, {180, 16, -1024, 1024}, {250, 16, -128, 128}, {-15, 16, 0xFFFF, 0},
  };
  for (const Row& r : rows) {
    const CSFileQuantiser q = CSFileQuantiserFor(r.quality, r.bits);
    EXPECT_EQ(q.mask, r.mask) << r.quality << " " << r.bits;
    EXPECT_EQ(q.limit, r.limit) << r.quality << " " << r.bits;
  }
  // 16-bit rows drop exactly the bits their limit allows; every row's limit grows with it.
  for (int32_t row = 1; row <= 9; ++row) {
    EXPECT_EQ(CSFileQuantiserFor(row * 10, 16).mask, -CSFileQuantiserFor(row * 10, 16).limit) << row;
    for (uint32_t bits : {8u, 16u})
      EXPECT_LE(CSFileQuantiserFor(row * 10 - 1, bits).limit, CSFileQuantiserFor(row * 10, bits).limit) << row;
  }
}

TEST_F(CSFileTest, QualityAndFormatChooseTheCoding) {
  const std::string hi16 = Wav("a.wav", 44100, 16, 2, Sine16(44100, 2, 100, 440, 1000));
  const std::string lo16 = Wav("b.wav", 11025, 16, 1, Sine16(11025, 1, 100, 440, 1000));
  const std::string hi8 = Wav("c.wav", 44100, 8, 1, Wobble8(100));
  const std::string raw = dir.file("d.raw");
  WriteFileBytes(raw, CountingPcm(100, 4));
  struct Row {
    std::string name;
    int32_t quality;
    uint32_t raw_format;
    Coding coding;
    uint32_t transform_kind, level;
    int32_t mask, limit;
    uint32_t silence;
  } rows[] = {
      {hi16, 104, 0, Coding::kTransform, 1, 4, 0, 0, 0},
      {hi16, 204, 0, Coding::kTransform, 0, 4, 0, 0, 0},
      {hi16, 37, 0, Coding::kDelta, 0, 37, -16, 49, 0},
      {hi16, -15, 0, Coding::kDelta, 0, 0, 0xFFFF, 0, 0},
      {lo16, 104, 0, Coding::kDelta, 0, 4, 0xFFFF, 1, 0},
      {hi8, 104, 0, Coding::kDelta, 0, 4, 0xFF, 0, 0x80808080},
      {raw, 104, 22050 * 8 + 3, Coding::kStored, 0, 4, 0xFFFF, 1, 0},
  };
  for (const Row& r : rows) {
    Options o;
    o.quality = r.quality;
    o.raw_format = r.raw_format;
    Writer c = Open(r.name, o);
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_EQ(CodingOf(*c), r.coding) << r.name << " " << r.quality;
    EXPECT_EQ(c->level, r.level) << r.quality;
    EXPECT_EQ(c->silence, r.silence) << r.name;
    if (r.coding == Coding::kTransform) {
      EXPECT_EQ(c->audio_encoder->transform_kind & 1, r.transform_kind) << r.quality;
      EXPECT_EQ(c->huffman[0], nullptr);
    } else {
      EXPECT_EQ(c->mask, r.mask) << r.quality;
      EXPECT_EQ(c->limit, r.limit) << r.quality;
      EXPECT_NE(c->huffman[3], nullptr);
    }
  }
  // Headerless PCM is delivered at the raw word's rate, in the file's own bits and channels.
  Writer c(CSFileOpen(raw.c_str(), 0, 0, 0, 0, 0, 8000, 8, 1, 0, 0, 0, 22050 * 8 + 3, 0, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->source->output_rate, 22050u);
  EXPECT_EQ(c->source->output_bits, 16u);
  EXPECT_EQ(c->source->output_channels, 2u);
}

TEST_F(CSFileTest, LosslessDeltaBlocksDecodeToTheSource) {
  struct Row {
    uint16_t bits, channels;
    int32_t quality;
    uint32_t piece;  // bytes asked per block
  } rows[] = {
      {8, 1, 0, 1000}, {8, 2, 104, 998}, {16, 1, 0, 2002}, {16, 2, 0, 4000},
      {16, 2, 104, 4}, {8, 1, 0, 1},     {8, 2, 5, 2},     {16, 1, 100, 100000},
  };
  for (const Row& r : rows) {
    const uint32_t block = r.bits / 8u * r.channels;
    const Bytes pcm = r.bits == 8 ? Wobble8(3001 * r.channels) : Sine16(11025, r.channels, 3001, 300, 20000);
    Writer c = Open(Wav("s.wav", 11025, r.bits, r.channels, pcm), {.quality = r.quality});
    ASSERT_NE(c, nullptr);
    const Written w = Write(c.get(), r.piece);
    EXPECT_EQ(Decode(w, *c), pcm) << r.bits << " " << r.channels << " piece " << r.piece;
    const uint32_t per_block = r.piece / block * block;
    EXPECT_EQ(w.block_decoded.front(), std::min<uint32_t>(per_block, uint32_t(pcm.size())));
    EXPECT_EQ(c->decoded_total, pcm.size());
  }
}

TEST_F(CSFileTest, ALongDeltaBlockIsCutWhereItsCodesStayShortEnough) {
  // Noise in every byte: one block of more frames than the cap would need no long code, but
  // the cap holds for any sound.
  Bytes pcm(kCSFileMostDeltaFrames + 1000);
  uint32_t seed = 1;
  for (uint8_t& b : pcm) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  Writer c = Open(Wav("s.wav", 8000, 8, 1, pcm), {});
  ASSERT_NE(c, nullptr);
  const Written w = Write(c.get(), uint32_t(pcm.size()));
  EXPECT_EQ(w.block_decoded, (std::vector<uint32_t>{kCSFileMostDeltaFrames, 1000}));
  EXPECT_EQ(Decode(w, *c), pcm);
}

TEST_F(CSFileTest, CoarseDeltaBlocksStayWithinTheLimitAndShrink) {
  struct Row {
    uint16_t bits, channels;
    int32_t quality;
  } rows[] = {{16, 1, 37}, {16, 2, 59}, {16, 1, 99}, {8, 1, 45}, {8, 2, 99}, {8, 1, 99}};
  for (const Row& r : rows) {
    const Bytes pcm = r.bits == 8 ? Wobble8(4000 * r.channels) : Sine16(22050, r.channels, 4000, 200, 30000);
    const std::string name = Wav("s.wav", 22050, r.bits, r.channels, pcm);
    Writer exact = Open(name, {});
    ASSERT_NE(exact, nullptr);
    const size_t exact_size = Write(exact.get(), 4096).stream.size();
    Writer c = Open(name, {.quality = r.quality});
    ASSERT_NE(c, nullptr);
    const Written w = Write(c.get(), 4096);
    const Bytes decoded = Decode(w, *c);
    ASSERT_EQ(decoded.size(), pcm.size());
    int32_t worst = 0;
    for (size_t i = 0; i < pcm.size(); i += r.bits / 8u) {
      const int32_t a = r.bits == 8 ? pcm[i] : int16_t(pcm[i] | pcm[i + 1] << 8);
      const int32_t b = r.bits == 8 ? decoded[i] : int16_t(decoded[i] | decoded[i + 1] << 8);
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, c->limit) << r.bits << " " << r.channels << " q" << r.quality;
    EXPECT_GT(worst, 0) << "the coarse row dropped no bits";
    EXPECT_LT(w.stream.size(), exact_size) << r.bits << " " << r.channels << " q" << r.quality;
  }
}

// The bits of a block, built by hand: kind, one-leaf trees ("1, 0, value, 0"), the first frame.
TEST_F(CSFileTest, SmallDeltaBlocksHaveTheKindTreesAndFirstFrameInStreamOrder) {
  // Two 8-bit stereo frames (L0, R0), (L1, R1): each channel's tree holds its one delta.
  Writer stereo = Open(Wav("a.wav", 8000, 8, 2, {10, 200, 13, 190}), {});
  ASSERT_NE(stereo, nullptr);
  const Written a = Write(stereo.get(), 4);
  BitWriter bits;
  bits.put(3, 3).put(1, 1).put(0, 1).put(3, 8).put(0, 1).put(1, 1).put(0, 1).put(246, 8).put(0, 1);
  bits.put(200, 8).put(10, 8);
  Bytes expected = {16, 0, 0, 0, 4, 0, 0, 0};
  const Bytes coded = bits.bytes();
  expected.insert(expected.end(), coded.begin(), coded.begin() + 6);
  expected.resize(16, 0);
  EXPECT_EQ(a.stream, expected);

  // A block of one 16-bit mono frame still describes its trees (a leaf of 0 each), then the
  // sample high byte first; so does the next one-frame block, on its own.
  Writer mono = Open(Wav("b.wav", 8000, 16, 1, Pcm16({0x1234, -2})), {});
  ASSERT_NE(mono, nullptr);
  const Written b = Write(mono.get(), 2);
  ASSERT_EQ(b.block_bytes.size(), 2u);
  for (uint16_t sample : {uint16_t(0x1234), uint16_t(0xFFFE)}) {
    BitWriter m;
    m.put(5, 3).put(1, 1).put(0, 1).put(0, 8).put(0, 1).put(1, 1).put(0, 1).put(0, 8).put(0, 1);
    m.put(sample >> 8, 8).put(sample & 0xFF, 8);
    Bytes one = {16, 0, 0, 0, 2, 0, 0, 0};
    const Bytes mb = m.bytes();
    one.insert(one.end(), mb.begin(), mb.begin() + 6);
    one.resize(16, 0);
    const size_t at = sample == 0x1234 ? 0 : 16;
    EXPECT_EQ(Bytes(b.stream.begin() + at, b.stream.begin() + at + 16), one) << sample;
  }
  EXPECT_EQ(Decode(b, *mono), Pcm16({0x1234, -2}));
}

TEST_F(CSFileTest, TransformBlocksDecodeThroughTheAudioDecoder) {
  struct Row {
    uint32_t rate;
    uint16_t channels;
    int32_t quality;
    uint32_t piece;
    double snr;  // least SNR in dB of a sine (measured, less 1.5 dB)
  } rows[] = {
      {44100, 1, 104, 20000, 22},
      {44100, 2, 104, 8000, 20.5},
      {22050, 2, 200, 30000, 25.5},
      {16000, 1, 110, 3000, 10},
  };
  for (const Row& r : rows) {
    const uint32_t frames = r.rate / 2;
    const Bytes pcm = Sine16(r.rate, r.channels, frames, 441, 12000);
    Writer c = Open(Wav("s.wav", r.rate, 16, r.channels, pcm), {.quality = r.quality});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(CodingOf(*c), Coding::kTransform);
    const Written w = Write(c.get(), r.piece);
    const Bytes decoded = Decode(w, *c);
    // The blocks stand for the whole sound, the encoder's held-back end included.
    ASSERT_EQ(decoded.size(), pcm.size()) << r.rate << " " << r.channels;
    std::vector<int16_t> source(pcm.size() / 2), sound(pcm.size() / 2);
    std::memcpy(source.data(), pcm.data(), pcm.size());
    std::memcpy(sound.data(), decoded.data(), decoded.size());
    EXPECT_GE(AudioSnr(source, sound), r.snr) << r.rate << " " << r.channels << " q" << r.quality;
    // Block for block what the compressor's track coding gives.
    const bool dct = r.quality / 100 == 1;
    AudioCodedTrack track;
    ASSERT_TRUE(EncodeAudioTrack(source, r.rate, r.channels, dct, uint32_t(r.quality % 100), &track));
    EXPECT_EQ(sound, DecodeAudioTrack(track, r.rate, r.channels, dct, source.size()));
    for (size_t k = 0; k + 1 < w.block_decoded.size(); ++k)
      EXPECT_GE(w.block_decoded[k], r.piece / (2u * r.channels) * (2u * r.channels));
    EXPECT_LT(w.stream.size(), pcm.size() / 2);
  }
}

TEST_F(CSFileTest, StoredBlocksHoldTheRawBytes) {
  const Bytes raw = CountingPcm(2501, 1, 3);
  const std::string name = dir.file("s.raw");
  WriteFileBytes(name, raw);
  // 8-bit mono at 8000 Hz (a /Y5 word); asked in pieces of 1001 bytes, every block but the
  // last holds whole 4-byte words, so that none but the last has padding.
  Writer c = Open(name, {.length = 10, .raw_format = 8000 * 8 + 4});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CodingOf(*c), Coding::kStored);
  EXPECT_EQ(c->total, raw.size()) << "stored PCM ignores the length";
  const Written w = Write(c.get(), 1001);
  EXPECT_EQ(w.block_decoded, (std::vector<uint32_t>{1000, 1000, 501}));
  EXPECT_EQ(Decode(w, *c), raw);
  EXPECT_EQ(w.block_bytes.back(), 4u + 504u);
}

TEST_F(CSFileTest, LeadInLengthRepeatAndPaddingShapeTheOutput) {
  // A source of 2 s, 8-bit mono at 8000 Hz, written losslessly.
  const Bytes two_s = Wobble8(16000);
  const std::string name = Wav("s.wav", 8000, 8, 1, two_s);
  const Bytes empty_name_pcm;
  const std::string empty = Wav("e.wav", 8000, 8, 1, empty_name_pcm);
  auto seq = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Bytes half(two_s.begin(), two_s.begin() + 8000);
  const Bytes silence_3s(24000, 0x80), lead(800, 0x80);
  struct Row {
    const char* what;
    std::string name;
    Options options;
    Bytes expected;
  } rows[] = {
      {"as long as the source", name, {}, two_s},
      {"repeated to 5 s", name, {.repeat = 1, .length = 5000}, seq({two_s, two_s, half})},
      {"padded to 5 s", name, {.length = 5000}, seq({two_s, silence_3s})},
      {"cut to 1 s", name, {.repeat = 1, .length = 1000}, half},
      {"lead-in, padded", name, {.lead_in = 100, .length = 2200}, seq({lead, two_s, Bytes(800, 0x80)})},
      {"lead-in within the source's length",
       name,
       {.lead_in = 100},
       seq({lead, Bytes(two_s.begin(), two_s.end() - 800)})},
      {"an empty source repeated", empty, {.repeat = 1, .length = 500}, Bytes(4000, 0x80)},
      {"an empty source", empty, {.loop = 1}, {}},
  };
  for (const Row& r : rows) {
    Writer c = Open(r.name, r.options);
    ASSERT_NE(c, nullptr) << r.what;
    EXPECT_EQ(c->total, r.expected.size()) << r.what;
    const Written w = Write(c.get(), 3000, 50);
    EXPECT_EQ(Decode(w, *c), r.expected) << r.what;
    EXPECT_EQ(c->bytes_left, 0u) << r.what;
    EXPECT_EQ(Write(c.get(), 3000).stream, Bytes()) << r.what << ": a used-up output writes nothing";
  }
  // 100 ms at 22050 Hz, 16-bit mono: a tenth of a second of zeros in front.
  const Bytes pcm16 = Sine16(22050, 1, 100, 300, 5000);
  Writer c = Open(Wav("t.wav", 22050, 16, 1, pcm16), {.lead_in = 100, .length = 200});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lead_in, 4410u);
  EXPECT_EQ(Decode(Write(c.get(), 4096), *c), seq({Bytes(4410, 0), pcm16, Bytes(8820 - 4410 - 200, 0)}));
}

TEST_F(CSFileTest, LoopStartsTheWholeOutputAgain) {
  const Bytes pcm = Wobble8(1000);
  Writer c = Open(Wav("s.wav", 8000, 8, 1, pcm), {.loop = 1, .lead_in = 25});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->total, pcm.size());
  Bytes once(200, 0x80);
  once.insert(once.end(), pcm.begin(), pcm.end() - 200);
  // Blocks of 700 bytes over a total of 1000: the output runs on across each start-over.
  const Written w = Write(c.get(), 700, 5);
  Bytes expected;
  while (expected.size() < 3500) expected.insert(expected.end(), once.begin(), once.end());
  expected.resize(3500);
  EXPECT_EQ(Decode(w, *c), expected);
  // One block asked for more than the total still stands for all it asked.
  EXPECT_EQ(Write(c.get(), 2500, 1).block_decoded, std::vector<uint32_t>{2500});
}

TEST_F(CSFileTest, TransformSilenceIsSilentAfterSound) {
  // A loud sine between lead-ins (loop) and padding: the encoder's input must be silent there,
  // not what the block before left in it.
  const uint32_t rate = 22050;
  const Bytes pcm = Sine16(rate, 1, rate / 2, 500, 20000);
  Writer c = Open(Wav("s.wav", rate, 16, 1, pcm), {.quality = 104, .loop = 1, .lead_in = 500, .length = 1500});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CodingOf(*c), Coding::kTransform);
  const uint64_t period = c->total;  // 0.5 s lead-in, 0.5 s sine, 0.5 s padding
  ASSERT_EQ(period, uint64_t(rate) * 3);
  const Written w = Write(c.get(), 8192, 20);
  const Bytes decoded = Decode(w, *c);
  ASSERT_GT(decoded.size(), period * 2);
  auto loudest = [&](uint64_t from, uint64_t to) {
    int32_t most = 0;
    for (uint64_t i = from; i < to; i += 2)
      most = std::max(most, std::abs(int32_t(int16_t(decoded[i] | decoded[i + 1] << 8))));
    return most;
  };
  const uint64_t third = period / 3, margin = 4096;
  EXPECT_GT(loudest(third + margin, 2 * third - margin), 15000);
  EXPECT_LT(loudest(2 * third + margin, period - margin), 200) << "padding";
  EXPECT_LT(loudest(period + margin, period + third - margin), 200) << "the lead-in of the second pass";
}

TEST_F(CSFileTest, AnEmptyOutputWithLoopWritesNothing) {
  for (int32_t quality : {0, 104}) {
    Writer c = Open(Wav("e.wav", 44100, 16, 2, {}), {.quality = quality, .loop = 1});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->total, 0u);
    EXPECT_EQ(Write(c.get(), 4096, 3).stream, Bytes()) << quality;
  }
}

TEST_F(CSFileTest, FailedOpensReportThroughTheSource) {
  EXPECT_EQ(Open(dir.file("missing.wav"), {}), nullptr);
  EXPECT_EQ(reports.OfType(StatusError), (std::vector<StatusReportEntry>{{kSFileOpenFailed, StatusError}}));
  reports.clear();
  EXPECT_EQ(CSFileOpen(dir.file("missing.wav").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(reports.entries().empty());
  // A writer without an output file writes nothing; null records are ignored.
  Writer c = Open(Wav("s.wav", 8000, 8, 1, Wobble8(100)), {});
  ASSERT_NE(c, nullptr);
  CSFilePut(c.get(), 100);
  EXPECT_EQ(c->block_bytes, 0u);
  EXPECT_EQ(c->bytes_left, 100u);
  CSFilePut(nullptr, 100);
  CSFileSetOutput(nullptr, nullptr);
  CSFileClose(nullptr);
}

TEST(CSFileCommandline, TakesQualityAndFlagThenTheSoundSwitches) {
  struct Row {
    const char* line;
    int32_t quality;
    uint32_t flag, rate, bits, raw_format;
    const char* rest;
  } rows[] = {
      {"in.wav", 104, 0, 0, 0, 0, "in.wav"},
      {"in.wav /L37 /P /R22050 /B8", 37, 1, 22050, 8, 0, "in.wav"},
      {"/p in.raw /y3 /d8000 /l210", 210, 1, 0, 0, 8000 * 8 + 2, "in.raw"},
      {"\"a /L5 b.wav\" /L-15", -15, 0, 0, 0, 0, "\"a /L5 b.wav\""},
  };
  for (const Row& r : rows) {
    std::string text = r.line;
    int32_t quality = -1, start = -1, end = -1;
    uint32_t flag = 9, rate = 1, bits = 1, channels = 1, track = 1, raw_format = 1, raw_offset = 1;
    CSFileCommandline(text.data(), &quality, &flag, &rate, &bits, &channels, &start, &end, &track, &raw_format,
                      &raw_offset);
    EXPECT_EQ(quality, r.quality) << r.line;
    EXPECT_EQ(flag, r.flag) << r.line;
    EXPECT_EQ(rate, r.rate) << r.line;
    EXPECT_EQ(bits, r.bits) << r.line;
    EXPECT_EQ(raw_format, r.raw_format) << r.line;
    EXPECT_EQ(channels, 0u);
    EXPECT_EQ(start, 0);
    std::string rest = text.c_str();
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    EXPECT_EQ(rest, r.rest) << r.line;
  }
}

}  // namespace
