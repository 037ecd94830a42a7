// OGFile's AVI output: the file with its video stream (compressed when the user chose a
// compressor that could be set up, else plain), the frame bitmap the frames are drawn into,
// and a PCM sound track made on the first sound amount and paced by the frames. Every call
// into the AVI service runs in a guard: a call that throws is reported and the output goes on,
// or fails, in order.
#include <algorithm>
#include <cstring>

#include "media/output/ogfile.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"
#include "util/crash_guard.h"
#include "util/status_report.h"
#include "util/ui/file_messages.h"

namespace {

constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr uint32_t kColourTableBytes = 256 * 4;
constexpr uint32_t kSoundFormatBytes = 18;
constexpr uint32_t kDialogQuality = 9999;
// The Video 1 codec's code, which the video stream is announced with.
constexpr uint32_t kVideoHandler = media::FourCC("MSVC");

struct Warnings {
  OncePerProcess frame_crash, sound_crash;
};
Warnings& warnings() {
  static Warnings w;
  return w;
}

void Report(const OGFile& file, uint32_t type, const char* text) {
  StatusReport(file.status_callback, type, "%s", text);
}

// A crash while writing: a warning box once per process, a progress line every time.
void ReportWriteCrash(OGFile* file, OncePerProcess& warning, const char* text) {
  file->write_error = 1;
  if (warning.Claim()) Report(*file, StatusWarning, text);
  Report(*file, StatusProgress, kOGFileWriteErrorLine);
}

avi::AviStream* Stream(OGFileAviStream* s) { return OGFileAviStreamOf(s); }

uint32_t ImageBytes(const OGFile& file) { return load_le32(file.dib_header + 20); }
uint32_t ColoursUsed(const OGFile& file) { return load_le32(file.dib_header + 32); }

// A creation that failed after the file was made: the file released (with its streams) and
// removed, the bitmap freed.
void AbandonFile(OGFile* file) {
  avi::AviFile* avi_file = OGFileAviFileOf(*file);
  if (avi_file) RunGuarded([&] { avi::AVIFileRelease(avi_file); });
  file->avi_file = nullptr;
  file->video_stream = file->plain_video_stream = nullptr;
  QELFileErase(file->name);
  AlignedFree(file->dib_header);
  file->dib_header = file->dib_first_row = file->dib_colours = nullptr;
}

// The frame bitmap: a bitmap header (bottom-up rows), the colour table of 8-bit frames, rows.
bool MakeFrameBitmap(OGFile* file) {
  const uint64_t row = ((uint64_t(file->output_bits) * file->width + 31) >> 5) << 2;
  const uint64_t colours = file->output_bits == 8 ? kColourTableBytes : 0;
  uint64_t image = 0;
  if (!checked_mul(row, file->height, &image) || image > kMaxBlockBytes - kBitmapHeaderBytes - kColourTableBytes ||
      file->width > uint32_t(INT32_MAX) || file->height > uint32_t(INT32_MAX))
    return false;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size_t(kBitmapHeaderBytes + colours + image)));
  if (!block) return false;
  std::memset(block, 0, size_t(kBitmapHeaderBytes + colours + image));
  store_le32(block, kBitmapHeaderBytes);
  store_le32(block + 4, file->width);
  store_le32(block + 8, file->height);  // positive: bottom-up
  store_le16(block + 12, 1);
  store_le16(block + 14, uint16_t(file->output_bits));
  store_le32(block + 20, uint32_t(image));
  store_le32(block + 32, colours ? 256 : 0);
  file->dib_header = block;
  file->dib_colours = colours ? block + kBitmapHeaderBytes : nullptr;
  uint8_t* pixels = block + kBitmapHeaderBytes + colours;
  file->dib_first_row = pixels + row * (file->height ? file->height - 1 : 0);
  file->dib_row_step = -int32_t(row);
  return true;
}

void StoreSoundFormat(const OGFileSoundFormat& f, uint8_t (&out)[kSoundFormatBytes]) {
  store_le16(out, f.format_tag);
  store_le16(out + 2, f.channels);
  store_le32(out + 4, f.rate);
  store_le32(out + 8, f.bytes_per_second);
  store_le16(out + 12, f.block_size);
  store_le16(out + 14, f.bits);
  store_le16(out + 16, f.extra_size);
}

// The sound track of whole-byte PCM samples; false for formats a track cannot hold.
bool MakeSoundTrack(OGFile* file, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (rate == 0 || channels == 0 || bits == 0 || bits % 8 || bits > 32 || channels > 0xFFFF) return false;
  const uint64_t block = uint64_t(bits / 8) * channels;
  const uint64_t bytes_per_second = block * rate;
  if (block > 0xFFFF || bytes_per_second > UINT32_MAX) return false;
  const uint64_t initial_frames = (uint64_t(rate) * 3 / 4 + 3) & ~uint64_t(3);
  avi::AviStreamInfo info;
  info.type = avi::kStreamAudio;
  info.scale = uint32_t(block);
  info.rate = uint32_t(bytes_per_second);
  info.sample_size = uint32_t(block);
  info.initial_frames = uint32_t(initial_frames);
  avi::AviStream* stream = nullptr;
  if (!RunGuarded([&] { stream = avi::AVIFileCreateStream(OGFileAviFileOf(*file), info); }) || !stream) return false;
  file->sound_stream = OGFileAviStreamHandle(stream);
  file->sound_lead = uint32_t(initial_frames * block);
  OGFileSoundFormat& f = file->sound_format;
  f.format_tag = 1;
  f.channels = uint16_t(channels);
  f.rate = rate;
  f.bytes_per_second = uint32_t(bytes_per_second);
  f.block_size = uint16_t(block);
  f.bits = uint16_t(bits);
  f.extra_size = 0;
  // The whole track in 32 bits, in whole blocks.
  const uint64_t total = OGFileSoundBytesForFrames(*file, file->frame_count, f.bytes_per_second, f.block_size);
  file->sound_total = file->sound_left = uint32_t(std::min<uint64_t>(total, UINT32_MAX - UINT32_MAX % block));
  return true;
}

}  // namespace

void OGFileResetWarnings() {
  warnings().frame_crash.Reset();
  warnings().sound_crash.Reset();
}

bool OGFileAviCreate(OGFile* file, uint32_t owner, uint32_t flags) {
  if (!OGFileAskOverwrite(*file, file->name, flags)) return false;
  // A stage that failed: its own report (a crash's), the failure, and nothing left behind.
  const auto fail = [file](const char* first) {
    if (first) Report(*file, StatusError, first);
    Report(*file, StatusError, kOGFileAviErrorMessage);
    AbandonFile(file);
    return false;
  };
  avi::AviFile* avi_file = nullptr;
  if (!RunGuarded([&] {
        QELAVIInit();
        QELFileErase(file->name);
        avi_file = avi::AVIFileCreate(file->name);
      }))
    return fail(kOGFileAviSystemCrashMessage);
  if (!avi_file) return fail(nullptr);
  file->avi_file = reinterpret_cast<OGFileAviFile*>(avi_file);
  if (!MakeFrameBitmap(file)) {
    Report(*file, StatusError, kOGFileOutOfMemoryMessage);
    AbandonFile(file);
    return false;
  }

  avi::AviStreamInfo info;
  info.type = avi::kStreamVideo;
  info.handler = kVideoHandler;
  info.scale = file->rate_denominator;
  info.rate = file->rate_numerator;
  info.suggested_buffer = ImageBytes(*file);
  info.right = int32_t(file->width);
  info.bottom = int32_t(file->height);
  avi::AviStream* video = nullptr;
  if (!RunGuarded([&] { video = avi::AVIFileCreateStream(avi_file, info); })) return fail(kOGFileAviSystemCrashMessage);
  if (!video) return fail(nullptr);
  file->video_stream = OGFileAviStreamHandle(video);

  avi::AviCompressOptions options;
  options.quality = kDialogQuality;
  bool confirmed = false;
  avi::AviStream* compressed = nullptr;
  if (!RunGuarded([&] {
        confirmed = avi::AVISaveOptions(owner, 0, &video, 1, &options);
        if (confirmed) compressed = avi::AVIMakeCompressedStream(video, options);
      }))
    return fail(kOGFileAviCodecCrashMessage);
  if (!confirmed) return fail(nullptr);
  // Without a compressor the plain stream is written.
  if (compressed) {
    file->plain_video_stream = file->video_stream;
    file->video_stream = OGFileAviStreamHandle(compressed);
  }
  file->compression_chosen = 1;
  std::memcpy(file->written, file->name, sizeof file->written);
  return true;
}

void OGFileAviPut(OGFile* file, const uint8_t* pixels, const uint8_t* palette) {
  OGFileDrawFrame(*file, pixels, palette, file->dib_first_row, file->dib_row_step, file->output_bits,
                  file->dib_colours);
  avi::AviStream* video = Stream(file->video_stream);
  const uint32_t format_bytes = kBitmapHeaderBytes + ColoursUsed(*file) * 4;
  const uint8_t* frame = file->dib_header + format_bytes;
  const bool ran = RunGuarded([&] {
    // A format that is refused skips the frame, and its number is not used up.
    if (!avi::AVIStreamSetFormat(video, int32_t(file->frame_number), file->dib_header, format_bytes)) {
      file->write_error = 1;
      return;
    }
    const uint32_t number = file->frame_number++;
    int32_t bytes = 0;
    if (!avi::AVIStreamWrite(video, int32_t(number), 1, frame, ImageBytes(*file), avi::kKeyFrame, nullptr, &bytes))
      file->write_error = 1;
    file->bytes_written += uint64_t(std::max(bytes, 0));
  });
  if (!ran) ReportWriteCrash(file, warnings().frame_crash, kOGFileFrameCrashMessage);
}

uint64_t OGFileSoundBytesForFrames(const OGFile& file, uint64_t frames, uint32_t bytes_per_second, uint32_t block) {
  if (file.rate_numerator == 0 || block == 0) return 0;
  const uint64_t bytes = muldiv_u64(bytes_per_second, frames * file.rate_denominator, file.rate_numerator);
  return bytes - bytes % block;
}

uint32_t OGFileSoundDue(const OGFile& file) {
  const uint32_t block = file.sound_format.block_size;
  if (file.rate_numerator == 0 || block == 0) return 0;
  const uint64_t passed = muldiv_u64(file.sound_format.bytes_per_second,
                                     uint64_t(file.sound_writes) * file.rate_denominator, file.rate_numerator);
  const uint64_t ahead = passed + file.sound_lead;
  if (ahead <= file.sound_written) return 0;
  // Whole blocks only: a part of a block waits for the next frame, so the track never drifts
  // from the frames and never splits a sample.
  const uint64_t due = std::min<uint64_t>(ahead - file.sound_written, file.sound_left);
  return uint32_t(due - due % block);
}

uint32_t OGFileAviSoundAmount(OGFile* file, uint32_t rate, uint32_t bits, uint32_t channels) {
  OGFileState& state = OGFileStateOf(file);
  if (!state.sound_asked) {
    state.sound_asked = true;
    if (!MakeSoundTrack(file, rate, bits, channels)) {
      Report(*file, StatusError, kOGFileSoundErrorMessage);
      return 0;
    }
  }
  return file->sound_stream ? OGFileSoundDue(*file) : 0;
}

uint32_t OGFileAviPutSound(OGFile* file, const void* data, uint32_t bytes) {
  ++file->sound_writes;
  // Without a track (it could not be made, and that was reported) there is nothing to write.
  if (!file->sound_stream) return 0;
  const uint32_t block = file->sound_format.block_size;
  const uint32_t samples = bytes / block;
  const uint32_t whole = samples * block;
  int32_t samples_written = 0, bytes_written = 0;
  if (samples) {
    avi::AviStream* sound = Stream(file->sound_stream);
    uint8_t format[kSoundFormatBytes];
    StoreSoundFormat(file->sound_format, format);
    const bool ran = RunGuarded([&] {
      if (!avi::AVIStreamSetFormat(sound, int32_t(file->sound_position), format, kSoundFormatBytes)) {
        file->write_error = 1;
        return;
      }
      if (!avi::AVIStreamWrite(sound, int32_t(file->sound_position), int32_t(samples), data, whole, 0, &samples_written,
                               &bytes_written))
        file->write_error = 1;
      file->bytes_written += uint64_t(std::max(bytes_written, 0));
    });
    if (!ran) {
      samples_written = bytes_written = 0;
      ReportWriteCrash(file, warnings().sound_crash, kOGFileSoundCrashMessage);
    }
  }
  // The position follows the stream, which has no gaps; the pacing counts what was passed, so
  // that sound that could not be written is skipped rather than asked for again.
  file->sound_position += uint32_t(std::max(samples_written, 0));
  file->sound_written = uint32_t(std::min<uint64_t>(uint64_t(file->sound_written) + whole, UINT32_MAX));
  file->sound_left -= std::min(file->sound_left, whole);
  return uint32_t(std::max(bytes_written, 0));
}

uint64_t OGFileAviClose(OGFile* file) {
  bool finished = false;
  // One guard: after a crash the remaining releases are skipped.
  const bool ran = RunGuarded([&] {
    avi::AVIStreamRelease(Stream(file->video_stream));
    file->video_stream = nullptr;
    if (file->plain_video_stream) avi::AVIStreamRelease(Stream(file->plain_video_stream));
    file->plain_video_stream = nullptr;
    if (file->sound_stream) avi::AVIStreamRelease(Stream(file->sound_stream));
    file->sound_stream = nullptr;
    finished = avi::AVIFileRelease(OGFileAviFileOf(*file));
    file->avi_file = nullptr;
  });
  // Headers and index that did not reach the file leave it damaged.
  if (!ran || !finished) file->write_error = 1;
  AlignedFree(file->dib_header);
  file->dib_header = file->dib_first_row = file->dib_colours = nullptr;
  return qelfilesize(file->name);
}
