/*
 * Builds inputs for GFile tests and reads back what GFile produced. Raw frame files are assembled
 * byte by byte. AVI files go through the avi stream calls. The open call is wrapped, and the
 * finished canvas is unpacked. WriteGFileSamples writes one small file of each reader kind, each
 * with the frames a reader should deliver. Those frames come either from the data written or from
 * reading the file back with the matching library reader. The per-kind helpers share
 * g_movie_frames, which WriteGFileSamples sets before calling any of them. They also share one
 * GFileSample that each helper overwrites and the caller copies only on success.
 */
#include "testing/gfile_fixtures.h"

#include <cstring>
#include <filesystem>
#include <random>

#include "gorvel/gorvel_movie.h"
#include "media/input/flic_reader.h"
#include "media/input/pixel_fetch.h"
#include "media/input/raw_frame_file.h"
#include "platform/media/avi.h"
#include "platform/media/image.h"
#include "testing/coded_movie.h"
#include "testing/flic_files.h"
#include "testing/gorvel_writer.h"
#include "testing/rla_writer.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/reader_operations.h"
#include "vorn/playback/service_threads.h"
#include "vorn/present/surface_types.h"

namespace testing_support {

namespace {

// Appends v as four little-endian bytes.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  uint8_t w[4];
  store_le32(w, v);
  b->insert(b->end(), w, w + 4);
}

}  // namespace

// The layout is the 4-byte signature, then count, width, height and rate code as 32-bit words.
// Then comes each frame in turn: an optional palette tag with its bytes, then the pixels tag with
// the frame's indices.
std::vector<uint8_t> RawFrameBytes(const RawFrameSpec& spec) {
  std::vector<uint8_t> b(kRawFrameSignature, kRawFrameSignature + 4);
  // A negative declared count stands for the number of frames stored. Any other value is written
  // as given, so a header can disagree with the frames that follow.
  Put32(&b, spec.declared_frames < 0 ? uint32_t(spec.frames.size()) : uint32_t(spec.declared_frames));
  Put32(&b, spec.width);
  Put32(&b, spec.height);
  Put32(&b, uint32_t(spec.rate_code));
  for (size_t i = 0; i < spec.frames.size(); ++i) {
    // Missing or empty palette entries add nothing. Palette and frame bytes are copied as given,
    // with no check of their length against 768 or width x height.
    if (i < spec.palettes.size() && !spec.palettes[i].empty()) {
      Put32(&b, kRawFrameTagPalette);
      b.insert(b.end(), spec.palettes[i].begin(), spec.palettes[i].end());
    }
    Put32(&b, kRawFrameTagPixels);
    b.insert(b.end(), spec.frames[i].begin(), spec.frames[i].end());
  }
  return b;
}

// Entry k is (k, 255 - k, k / 2), so entry 10 is (10, 245, 5).
std::vector<uint8_t> NumberedRawPalette() {
  std::vector<uint8_t> p(768);
  for (uint32_t k = 0; k < 256; ++k) {
    p[k * 3] = uint8_t(k);
    p[k * 3 + 1] = uint8_t(255 - k);
    p[k * 3 + 2] = uint8_t(k / 2);
  }
  return p;
}

// Packs the same triple with red in bits 16-23, green in bits 8-15 and blue in bits 0-7. k is
// taken mod 256, so k = 258 gives (2, 253, 1), which is 0x02FD01.
uint32_t NumberedRawColour(uint32_t k) { return (k & 255) << 16 | (255 - (k & 255)) << 8 | (k & 255) / 2; }

RawFrameSpec NumberedRawFrames(uint32_t count, uint32_t width, uint32_t height, int32_t rate_code) {
  RawFrameSpec s;
  s.width = width;
  s.height = height;
  s.rate_code = rate_code;
  // Every index of frame i is i truncated to a byte. The single palette entry means only the first
  // frame carries a palette.
  for (uint32_t i = 0; i < count; ++i) s.frames.emplace_back(size_t(width) * height, uint8_t(i));
  s.palettes = {NumberedRawPalette()};
  return s;
}

// Creates one video stream with a 40-byte bitmap header: size, width, height, one plane and bit
// depth. An 8-bit movie also gets a colour count of 256 and its palette. An optional PCM stream
// follows, then every frame as a key frame. Streams are released before the file.
bool WriteAviMovie(const std::string& path, const AviMovieSpec& spec) {
  avi::AviFile* file = avi::AVIFileCreate(path.c_str());
  if (!file) return false;
  avi::AviStreamInfo info;
  info.type = avi::kStreamVideo;
  info.handler = media::FourCC("DIB ");
  info.scale = spec.scale;
  info.rate = spec.rate;
  info.right = int32_t(spec.width);
  info.bottom = int32_t(spec.height);
  avi::AviStream* video = avi::AVIFileCreateStream(file, info);
  std::vector<uint8_t> format(40, 0);
  store_le32(&format[0], 40);
  store_le32(&format[4], spec.width);
  store_le32(&format[8], spec.height);
  store_le16(&format[12], 1);
  store_le16(&format[14], spec.bits);
  if (spec.bits == 8) {
    store_le32(&format[32], 256);
    format.insert(format.end(), spec.palette.begin(), spec.palette.end());
    // Cuts or zero-pads the palette so the format holds exactly 256 four-byte entries.
    format.resize(40 + 1024);
  }
  // If stream creation or the format fails, ok is false, so sound and frames are skipped but the
  // file is still released.
  bool ok = video && avi::AVIStreamSetFormat(video, 0, format.data(), uint32_t(format.size()));
  avi::AviStream* sound = nullptr;
  if (ok && spec.sound) {
    avi::AviStreamInfo s;
    // The block is bytes per sample frame: two channels of 16 bits give 4. rate / scale then comes
    // out to sound_rate sample frames a second.
    const uint32_t block = spec.sound_channels * spec.sound_bits / 8u;
    s.type = avi::kStreamAudio;
    s.scale = block;
    s.rate = spec.sound_rate * block;
    s.sample_size = block;
    sound = avi::AVIFileCreateStream(file, s);
    // The 16-byte PCM format is tag 1, channels, sample rate, bytes a second, block align and
    // bits.
    std::vector<uint8_t> pcm(16, 0);
    store_le16(&pcm[0], 1);
    store_le16(&pcm[2], spec.sound_channels);
    store_le32(&pcm[4], spec.sound_rate);
    store_le32(&pcm[8], spec.sound_rate * block);
    store_le16(&pcm[12], uint16_t(block));
    store_le16(&pcm[14], spec.sound_bits);
    ok = sound && avi::AVIStreamSetFormat(sound, 0, pcm.data(), uint32_t(pcm.size()));
    const std::vector<uint8_t> samples(size_t(spec.sound_samples) * block, 0x40);
    ok = ok && avi::AVIStreamWrite(sound, 0, int32_t(spec.sound_samples), samples.data(), uint32_t(samples.size()), 0,
                                   nullptr, nullptr);
  }
  // Frame n goes at stream position n, and the loop stops at the first failed write.
  for (size_t n = 0; ok && n < spec.frames.size(); ++n)
    ok = avi::AVIStreamWrite(video, int32_t(n), 1, spec.frames[n].data(), uint32_t(spec.frames[n].size()),
                             avi::kKeyFrame, nullptr, nullptr);
  if (video) avi::AVIStreamRelease(video);
  if (sound) avi::AVIStreamRelease(sound);
  // The file is released even after an earlier failure, and the result needs both the release and
  // every earlier step to succeed.
  return avi::AVIFileRelease(file) && ok;
}

GFile* OpenGFile(const GFileOpenArguments& a) {
  return GFileOpen(a.name, a.flags, a.source_rate_numerator, a.source_rate_denominator, a.output_rate_numerator,
                   a.output_rate_denominator, a.width_request, a.height_request, a.x, a.y, a.canvas_width,
                   a.canvas_height, a.start_frame, a.end_frame, a.frames_to_analyse, a.palette_first, a.palette_count,
                   a.palette_shift, a.static_colour_mode, a.smoothing_mode, a.palette_file, a.status_prefix,
                   a.status_callback);
}

GFileOpenArguments GFileArguments(const char* name, uint32_t flags) {
  GFileOpenArguments a;
  a.name = name;
  a.flags = flags;
  a.smoothing_mode = 2;
  a.status_callback = StatusReports::Callback;
  return a;
}

void GFileCloser::operator()(GFile* file) const { GFileClose(file); }

bool GetGFileFrame(GFile* file) { return GFileGet(file, 0, 0, 0, 100, 1.0f, 0) != 0; }

// On a duplicate label the first match wins. A missing label records a non-fatal test failure and
// returns a static empty sample, so the caller still gets a valid reference.
const GFileSample& FindGFileSample(const std::vector<GFileSample>& samples, const std::string& label) {
  for (const GFileSample& s : samples)
    if (s.label == label) return s;
  static const GFileSample none{};
  ADD_FAILURE() << "no sample " << label;
  return none;
}

void StopReaderThreads() {
  VornStopDecodeWorkers();
  VornStopAllServiceThreads();
}

// Empty when there is no buffer or the canvas is 8-bit. Pixel (x, y) is read little-endian at y *
// pitch + x * 4, so row padding is skipped: with pitch 40 and width 8, bytes 32-39 of each row are
// never read.
std::vector<uint32_t> OutputPixels(const GFile& f) {
  std::vector<uint32_t> out;
  if (!f.output_buffer || !f.output_is_32bit) return out;
  for (uint32_t y = 0; y < f.canvas_height; ++y)
    for (uint32_t x = 0; x < f.canvas_width; ++x)
      out.push_back(load_le32(f.output_buffer + size_t(y) * f.output_pitch + size_t(x) * 4));
  return out;
}

// Empty when there is no buffer or the canvas is 32-bit. Each row contributes exactly canvas_width
// bytes, which drops any pitch padding.
std::vector<uint8_t> OutputIndices(const GFile& f) {
  std::vector<uint8_t> out;
  if (!f.output_buffer || f.output_is_32bit) return out;
  for (uint32_t y = 0; y < f.canvas_height; ++y) {
    const uint8_t* row = f.output_buffer + size_t(y) * f.output_pitch;
    out.insert(out.end(), row, row + f.canvas_width);
  }
  return out;
}

// --- Samples of every kind --------------------------------------------------------------------

namespace {

// The default size of every sample; VornSample replaces it with 48 x 32.
constexpr uint32_t kSampleWidth = 8, kSampleHeight = 4;
// Frames of the movie kinds: what the running WriteGFileSamples was asked for.
uint32_t g_movie_frames = 3;

// The palette holds 3-byte triples, so index 5 reads bytes 15, 16 and 17, with alpha 0.
uint32_t PaletteColour(const std::vector<uint8_t>& palette, uint8_t index) {
  return MakePixel(palette[index * 3u], palette[index * 3u + 1], palette[index * 3u + 2], 0);
}

// A palette sample's frames as pixels.
void AddPaletteFrame(GFileSample* s, std::vector<uint8_t> indices, std::vector<uint8_t> palette) {
  // Pixels, indices and palette are pushed together, so the three vectors stay aligned frame by
  // frame.
  std::vector<uint32_t> px;
  for (uint8_t i : indices) px.push_back(PaletteColour(palette, i));
  s->frames.push_back(std::move(px));
  s->indices.push_back(std::move(indices));
  s->palettes.push_back(std::move(palette));
}

// Creates root/label. The throwing overload of create_directories turns a failure into an
// exception rather than a false return.
std::string Folder(const std::string& root, const std::string& label) {
  const std::string dir = root + "/" + label;
  std::filesystem::create_directories(dir);
  return dir;
}

// Resets every field. The movie helpers overwrite the still rate set here, and VornSample
// overwrites the size.
GFileSample Sample(const std::string& root, const std::string& label, const std::string& extension, uint32_t kind,
                   uint32_t bits) {
  GFileSample s;
  s.label = label;
  s.path = Folder(root, label) + "/sample" + extension;
  s.kind = kind;
  s.width = kSampleWidth;
  s.height = kSampleHeight;
  s.bits = bits;
  s.rate = {kGFileStillRate, 1};
  return s;
}

// Keeps the low byte of each draw, so a given seed always yields the same bytes.
std::vector<uint8_t> SeededBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (uint8_t& v : b) v = uint8_t(rng());
  return b;
}

// The indices are replaced with i * 5 + f * 31 mod 256 so they vary within a frame; pixel 2 of
// frame 1 is 41. Only the first frame carries the palette, so every frame is expected with it.
bool RawSample(const std::string& root, GFileSample* s) {
  *s = Sample(root, "raw", ".raw", GFileKindRawFrames, 8);
  RawFrameSpec spec = NumberedRawFrames(g_movie_frames, s->width, s->height, -40);
  for (uint32_t f = 0; f < g_movie_frames; ++f)
    for (uint32_t i = 0; i < s->width * s->height; ++i) spec.frames[f][i] = uint8_t(i * 5 + f * 31);
  WriteFileBytes(s->path, RawFrameBytes(spec));
  // Matches the -40 rate code given above.
  s->rate = {25, 1};
  for (uint32_t f = 0; f < g_movie_frames; ++f) AddPaletteFrame(s, spec.frames[f], NumberedRawPalette());
  return true;
}

// Expected frames, palettes and rate are whatever FlicReadFrames reads back from the written file,
// not the animation that was written.
bool FlicSample(const std::string& root, GFileSample* s) {
  *s = Sample(root, "flic", ".flc", GFileKindFlic, 8);
  const FlicAnimation animation = MakeFlicAnimation(s->width, s->height, g_movie_frames, 7, false);
  if (!WriteFlicAnimation(s->path, animation, -4000)) return false;
  FlicDecoded decoded;
  if (!FlicReadFrames(s->path, &decoded, g_movie_frames)) return false;
  s->rate = GFileRateOfSpeed(decoded.rate_code);
  for (uint32_t f = 0; f < g_movie_frames; ++f) AddPaletteFrame(s, decoded.pictures[f], decoded.palettes[f]);
  return true;
}

// Indices stay within 0-15. The expected pictures and palettes come from decoding the written file
// with the Gorv reader itself.
bool GorvelSample(const std::string& root, GFileSample* s) {
  *s = Sample(root, "gorvel", ".grv", GFileKindGorvel, 8);
  GorvelMovieSpec spec;
  spec.width = s->width;
  spec.height = s->height;
  spec.rate_code = 40;
  for (uint32_t f = 0; f < g_movie_frames; ++f) {
    GorvelFrame frame;
    for (uint32_t i = 0; i < s->width * s->height; ++i) frame.picture.push_back(uint8_t((i * 3 + f * 5) % 16));
    // Only frames 0 and 2 carry palette commands; with fewer than three frames only frame 0 does.
    if (f == 0 || f == 2) {
      // Sixteen new colours (6-bit red, green, blue each), different in each chunk.
      for (uint32_t c = 0; c < 16; ++c) {
        // For c = 1 and f = 2 the triple is (6, 60, 25); the mask keeps every value within 6 bits.
        frame.palette_commands.push_back(uint8_t((c * 4 + f) & 63));
        frame.palette_commands.push_back(uint8_t((63 - c * 3) & 63));
        frame.palette_commands.push_back(uint8_t((c * 7 + 9 * f) & 63));
      }
    }
    spec.frames.push_back(frame);
  }
  if (!WriteGorvelMovie(s->path, spec).ok) return false;
  GorvMovie* m = GorvOpen(s->path.c_str(), 0, 0);
  if (!m) return false;
  std::vector<uint8_t> picture(size_t(s->width) * s->height);
  GorvSetOutputBuffer(m, 0, 0, int32_t(s->width), s->height, picture.data(), 0);
  // Each frame is decoded into picture and copied with the current 768-byte palette before
  // advancing, so the sample holds the palette in force at that frame.
  for (uint32_t f = 0; f < g_movie_frames; ++f) {
    GorvDecodeFrame(m);
    AddPaletteFrame(s, picture, std::vector<uint8_t>(m->palette, m->palette + 768));
    GorvAdvanceFrame(m);
  }
  GorvClose(m);
  s->rate = {25, 1};
  return true;
}

// error is passed on so that MakeCodedMovie can report its own reason. An open failure returns
// false without a message, and the caller then adds a generic one.
bool VornSample(const std::string& root, GFileSample* s, std::string* error) {
  *s = Sample(root, "vorn", ".vrn", GFileKindVorn, 32);
  CodedMovieRecipe recipe;
  recipe.width = s->width = 48;
  recipe.height = s->height = 32;
  recipe.frames = g_movie_frames;
  recipe.rate_numerator = 25;
  recipe.mode = 1000;  // with alpha
  if (!MakeCodedMovie(s->path, recipe, error)) return false;
  VornMovie* m = VornOpenMovie(s->path.c_str(), 0x8104000);
  if (!m) return false;
  for (uint32_t f = 0; f < g_movie_frames; ++f) {
    std::vector<uint32_t> px(size_t(s->width) * s->height);
    VornDecodeWholeFrame(m);
    // Each decoded frame is copied as 32-bit pixels with a pitch of width * 4, so rows are packed.
    VornCopyWholeFrame(m, FmtRgba32, reinterpret_cast<uint8_t*>(px.data()), ptrdiff_t(s->width) * 4, s->height, 0, 0);
    s->frames.push_back(px);
    VornAdvanceFrame(m);
  }
  VornCloseMovie(m);
  s->rate = {25, 1};
  return true;
}

bool RlaSample(const std::string& root, GFileSample* s) {
  *s = Sample(root, "rla", ".rla", GFileKindRla, 32);
  // The fixed seed makes the four random planes the same on every run.
  std::mt19937 rng(3);
  RlaSpec spec;
  // The right and top edges are inclusive coordinates, hence width - 1 and height - 1.
  spec.right = int16_t(s->width - 1);
  spec.top = int16_t(s->height - 1);
  const size_t n = size_t(s->width) * s->height;
  for (int p = 0; p < 4; ++p) spec.planes.push_back(SeededBytes(rng, n));
  WriteFileBytes(s->path, WriteRla(spec).bytes);
  std::vector<uint32_t> px;
  for (size_t i = 0; i < n; ++i)
    px.push_back(MakePixel(spec.planes[0][i], spec.planes[1][i], spec.planes[2][i], spec.planes[3][i]));
  s->frames.push_back(px);
  return true;
}

// A still written by the image kit and read back by it for what the reader delivers.
bool StillSample(const std::string& root, GFileSample* s, const std::string& label, const std::string& extension,
                 uint32_t kind, kit::KitFormat format, uint32_t bits) {
  *s = Sample(root, label, extension, kind, bits);
  // The seed depends on kind and depth, so each still gets its own bytes.
  std::mt19937 rng(kind * 11 + bits);
  kit::KitImageDescriptor image;
  if (!kit::allocimage(&image, s->width, s->height, bits)) return false;
  for (uint32_t y = 0; y < s->height; ++y) {
    uint8_t* row = kit::ImageRowTopDown(image, y);
    // Each row is width * (bits / 8) bytes. 8-bit indices are kept within 0-63.
    for (uint32_t x = 0; x < s->width * (bits / 8); ++x) row[x] = bits == 8 ? uint8_t(rng() % 64) : uint8_t(rng());
  }
  // A palette is set up even for 24-bit images; every entry is (3i, 255 - i, 7i) in the kit's
  // 4-byte layout.
  for (uint32_t i = 0; i < 256; ++i) {
    image.colours[4 * i] = uint8_t(i * 3);
    image.colours[4 * i + 1] = uint8_t(255 - i);
    image.colours[4 * i + 2] = uint8_t(i * 7);
  }
  image.colour_count = 256;
  // JPEG is written at quality 95 and the other formats get 0. A return of 0 counts as written.
  const bool written = kit::KitWrite(format, s->path.c_str(), image, format == kit::KitFormat::kJpeg ? 95 : 0) == 0;
  kit::freeimage(&image);
  if (!written) return false;
  kit::KitImageDescriptor back;
  if (!kit::allocimage(&back, s->width, s->height, bits) || !kit::KitLoad(format, s->path.c_str(), &back, nullptr))
    return false;
  // The expectation is built from what the kit loads back, so lossy JPEG and any format conversion
  // are part of it.
  if (bits == 8) {
    std::vector<uint8_t> indices, palette(768, 0);
    for (uint32_t y = 0; y < s->height; ++y) {
      const uint8_t* row = kit::ImageRowTopDown(back, y);
      indices.insert(indices.end(), row, row + s->width);
    }
    for (uint32_t i = 0; i < 256; ++i) {
      // Bytes 0 and 2 of each kit entry are swapped to form the red, green, blue triple.
      palette[i * 3] = back.colours[4 * i + 2];
      palette[i * 3 + 1] = back.colours[4 * i + 1];
      palette[i * 3 + 2] = back.colours[4 * i];
    }
    AddPaletteFrame(s, indices, palette);
  } else {
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < s->height; ++y) {
      const uint8_t* row = kit::ImageRowTopDown(back, y);
      // Bytes 2, 1 and 0 of each 3-byte pixel go to MakePixel, with alpha 0.
      for (uint32_t x = 0; x < s->width; ++x) px.push_back(MakePixel(row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 0));
    }
    s->frames.push_back(px);
  }
  kit::freeimage(&back);
  return true;
}

bool AviSample(const std::string& root, GFileSample* s, const std::string& label, uint16_t bits) {
  *s = Sample(root, label, ".avi", GFileKindAvi, bits);
  // Seeded by depth, so the 8-bit and 24-bit movies differ.
  std::mt19937 rng(bits);
  AviMovieSpec spec;
  spec.width = s->width;
  spec.height = s->height;
  spec.bits = bits;
  spec.rate = 30;
  s->rate = {30, 1};
  // Rounds the row up to a multiple of 4. Eight 24-bit pixels give 24 bytes; five would give 15,
  // padded to 16.
  const uint32_t row = (s->width * bits / 8 + 3) & ~3u;
  std::vector<uint8_t> palette(768);
  if (bits == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      // The file entry is (i, 5i, 255 - i, 0), and the expected triple reverses it to (255 - i,
      // 5i, i).
      spec.palette.insert(spec.palette.end(), {uint8_t(i), uint8_t(i * 5), uint8_t(255 - i), 0});
      palette[i * 3] = uint8_t(255 - i);
      palette[i * 3 + 1] = uint8_t(i * 5);
      palette[i * 3 + 2] = uint8_t(i);
    }
  }
  for (uint32_t f = 0; f < g_movie_frames; ++f) {
    // Padding bytes are random too; the expectation below never reads them.
    std::vector<uint8_t> rows = SeededBytes(rng, size_t(row) * s->height);
    spec.frames.push_back(rows);
    std::vector<uint8_t> indices;
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < s->height; ++y) {
      // The file stores the bottom row first, so picture row y is stored row height - 1 - y.
      const uint8_t* r = rows.data() + size_t(s->height - 1 - y) * row;
      for (uint32_t x = 0; x < s->width; ++x) {
        if (bits == 8)
          indices.push_back(r[x]);
        else
          px.push_back(MakePixel(r[x * 3 + 2], r[x * 3 + 1], r[x * 3], 0));
      }
    }
    if (bits == 8)
      AddPaletteFrame(s, indices, palette);
    else
      s->frames.push_back(px);
  }
  // The expectations are already built, so a failed write only shows in the result; add then drops
  // the sample.
  return WriteAviMovie(s->path, spec);
}

}  // namespace

// g_movie_frames is set before any helper runs because the helpers read it. Every helper runs even
// after a failure. Each success appends a copy of the shared sample, and the result is true only
// when no error was recorded.
bool WriteGFileSamples(const std::string& folder, std::vector<GFileSample>* samples, std::string* error,
                       uint32_t frames) {
  g_movie_frames = frames;
  samples->clear();
  GFileSample s;
  const auto add = [&](bool made, const char* what) {
    // Only the first failure is reported, and a message VornSample already wrote is kept.
    if (!made && error->empty()) *error = std::string("could not make the ") + what + " sample";
    if (made) samples->push_back(s);
    return made;
  };
  // Cleared before the helpers run because VornSample may write into it.
  error->clear();
  add(RawSample(folder, &s), "raw");
  add(FlicSample(folder, &s), "FLIC");
  add(GorvelSample(folder, &s), "Gorvel");
  add(VornSample(folder, &s, error), "Vorn");
  add(RlaSample(folder, &s), "RLA");
  add(StillSample(folder, &s, "bmp24", ".bmp", GFileKindBmp, kit::KitFormat::kBmp, 24), "BMP");
  add(StillSample(folder, &s, "bmp8", ".bmp", GFileKindBmp, kit::KitFormat::kBmp, 8), "BMP");
  add(StillSample(folder, &s, "pcx", ".pcx", GFileKindPcx, kit::KitFormat::kPcx, 8), "PCX");
  add(StillSample(folder, &s, "tga", ".tga", GFileKindTga, kit::KitFormat::kTga, 24), "TGA");
  add(StillSample(folder, &s, "gif", ".gif", GFileKindGif, kit::KitFormat::kGif, 8), "GIF");
  add(StillSample(folder, &s, "tiff", ".tif", GFileKindTiff, kit::KitFormat::kTiff, 24), "TIFF");
  add(StillSample(folder, &s, "png24", ".png", GFileKindPng, kit::KitFormat::kPng, 24), "PNG");
  add(StillSample(folder, &s, "png8", ".png", GFileKindPng, kit::KitFormat::kPng, 8), "PNG");
  add(StillSample(folder, &s, "jpeg", ".jpg", GFileKindJpeg, kit::KitFormat::kJpeg, 24), "JPEG");
  add(AviSample(folder, &s, "avi24", 24), "AVI");
  add(AviSample(folder, &s, "avi8", 8), "AVI");
  return error->empty();
}

}  // namespace testing_support
