// The compression session: the record VornMake creates and every part of the compressor
// works on, and the operations the session's parts share (status reports, the file's writer
// and rewriter exclusion, failing the session).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "util/qel_file.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/bandwidth.h"
#include "vorn/make/make_records.h"
#include "vorn/make/make_workers.h"
#include "vorn/make/plane_encoder.h"
#include "vorn/make/rate_control.h"

constexpr uint32_t kMakeMaxLookAhead = 64;
constexpr uint32_t kMakeMinLookAhead = 2;
constexpr uint32_t kMakeMaxThreads = 32;
// The widest padded luma plane whose segment counts still fit their fields.
constexpr uint32_t kMakeMaxPaddedWidth = 4032;
constexpr uint32_t kMakeMaxSampleRate = 65535;
constexpr uint32_t kMakeFileBuffer = 128 * 1024;
// A frame packet must end within the 32-bit offsets of the index.
constexpr uint64_t kMakeMaxFileBytes = 0xFFFFFFFFull;

// Texts the callback receives.
inline constexpr char kMakeTextCreateFailed[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) compressing to a read-only drive (like a CD-ROM),\n"
    "  2) compressing to a drive that is full (out of disk space), or\n"
    "  3) compressing multiple files to the same Vorn output filename.";
inline constexpr char kMakeTextOutOfMemory[] = "Out of memory!";
inline constexpr char kMakeTextRenameFailed[] = "Vorn couldn't rename the temporary file.";
inline constexpr char kMakeTextOverwriteFailed[] =
    "Vorn couldn't overwrite, '%s', so the new Vorn file is called: '%s'.";
inline constexpr char kMakeTextCompressing[] = "Compressing";

// Hooks for tests: called, when set, at points of the session's life.
struct MakeSessionHooks {
  // After frame `frame` (from 0) is written; the session's reconstruction set `toggle` then
  // holds the decoder's view of it.
  void (*frame_written)(const MakeSession* session, uint32_t frame, void* context) = nullptr;
  // After each batch, with the sum of the targets of the frames the batch looked at.
  void (*batch_done)(const MakeSession* session, uint64_t window_targets, void* context) = nullptr;
  // Just before the close moves the temporary file to the target name.
  void (*before_rename)(const MakeSession* session, void* context) = nullptr;
  void* context = nullptr;
  // The size a movie may not pass (lowered by tests to reach the limit without 4 GiB).
  uint64_t largest_file = kMakeMaxFileBytes;
};
MakeSessionHooks& MakeSessionTestHooks();

struct MakeSession {
  std::atomic<bool> failed{false};  // also set by VornMakeFlush on another thread
  uint32_t planned = 0;             // frames the caller plans to put
  uint32_t written = 0;             // frames in the file
  uint64_t output_size = 0;
  int32_t progress_frame = 0;
  char target[kQELFileNameRoom] = {};
  char temp[kQELFileNameRoom] = {};
  uint32_t width = 0, height = 0;
  uint32_t rate_numerator = 0, rate_denominator = 0;
  uint32_t header_flags = 0;
  uint32_t* index = nullptr;               // planned + 1 words
  uint32_t* error_sums = nullptr;          // planned + 1 words
  uint32_t index_dirty_from = UINT32_MAX;  // first index word not yet rewritten on disk
  ptrdiff_t pitch = 0;
  uint32_t look_ahead = 0;
  uint32_t luma_width = 0, luma_height = 0;  // padded
  uint32_t chroma_width = 0, chroma_height = 0;
  MakeAudioTrack* tracks = nullptr;
  uint32_t track_count = 0;
  uint32_t key_interval = 0;
  int64_t key_countdown = 0;
  uint32_t scale_mode = 0;
  QELFile* file = nullptr;

  // The look-ahead batch.
  uint32_t targets[kMakeMaxLookAhead] = {};
  uint32_t maxima[kMakeMaxLookAhead] = {};
  bool keys[kMakeMaxLookAhead] = {};
  int64_t carry = 0;
  uint32_t queued = 0;
  uint8_t* source[4][kMakeMaxLookAhead] = {};  // by plane, by slot; null for an absent plane
  uint8_t* previous[4] = {};                   // the source planes of the frame before the batch
  // Each queued frame's complexity, measured once, as the frame is put.
  uint64_t complexity[kMakeMaxLookAhead] = {};
  // The first queued frame's colour changes, when the frame put last, whose batch follows at
  // once, counted them with its conversion; by present plane.
  MakeCountJob colour_jobs[4] = {};
  bool colour_counted = false;
  MakeCountRanges count_ranges;

  uint32_t toggle = 0;
  uint8_t* reconstruction[2][4] = {};  // set `toggle`: the decoder's view of the last frame
  uint8_t* bitstream[4] = {};
  size_t bitstream_bytes[4] = {};
  uint32_t largest_frame = 0;
  bool cancel = false;
  MakeRateModel models[4];
  MakeCallback callback = nullptr;
  uint64_t next_rewrite_size = 0;
  uint32_t next_rewrite_time = 0;
  bool rewritten_once = false;

  // Frame writing (the writer) and header rewrites (the rewriter) take turns on the file.
  std::mutex file_lock;
  MakeWorkerPool pool;
  MakePlaneWork plane_work[4];
  MakeAllocationWork allocation_work;
  std::vector<uint16_t> motion_squares[4];  // by plane: the reference's square sums, for inter frames
  // The analysis records of one frame, kept for the session: the 8x8 blocks and the 16x16
  // areas of the present planes, plane after plane.
  MakeBlockAnalysis* blocks = nullptr;
  MakeBlockAnalysis* areas = nullptr;
  uint32_t block_count = 0, area_count = 0;
  // By area, while a frame's areas are analysed: whether it is analysed and whether it has
  // been offered its keep-four point.
  std::unique_ptr<std::atomic<uint8_t>[]> area_states;
  // The one mapping the plane buffers and the records are cut from.
  uint8_t* planes_memory = nullptr;
  size_t planes_memory_bytes = 0;

  uint32_t plane_width(uint32_t p) const { return p == 1 || p == 2 ? chroma_width : luma_width; }
  uint32_t plane_height(uint32_t p) const { return p == 1 || p == 2 ? chroma_height : luma_height; }
  size_t plane_bytes(uint32_t p) const { return size_t(plane_width(p)) * plane_height(p); }
  bool gray() const { return (header_flags & VornHeaderGray) != 0; }
  bool alpha() const { return (header_flags & VornHeaderAlpha) != 0; }
  // Luma, then Cr and Cb unless gray, then alpha when present.
  uint32_t present_planes(uint32_t out[4]) const;
};

// Sends a progress status; a nonzero answer cancels the session.
void ReportStatus(MakeSession* session, int32_t progress_frame, const char* text);
// Sends an error (kind 2); the answer is ignored.
void ReportError(MakeSession* session, const char* text);
// Marks the session failed and says why, once.
void FailSession(MakeSession* session, const char* text);

// The temporary-file protocol of every new movie: it is written under "<target>.tmp", made
// only when nothing has that name, and moved to its name only after a complete write.
// False when the temporary name does not fit `temp` (kQELFileNameRoom bytes).
bool MovieTemporaryName(const char* target, char* temp);
// Moves a finished movie to its name, never over a file that appeared there meanwhile: when
// an older file cannot be deleted the movie keeps its temporary name; when the rename fails
// the temporary file is deleted. `before_rename`, when given, runs just before the rename.
// Null when the movie has its name, else the text to report (in `text` or a constant).
const char* MoveMovieIntoPlace(const char* temp, const char* target, char* text, size_t room,
                               void (*before_rename)(void* context) = nullptr, void* context = nullptr);

// The process-wide limit on analysis threads (1 to 32), set up on first use.
uint32_t MakeThreadMaximum();
// Back to the unset state, for tests.
void MakeResetThreadMaximum();
