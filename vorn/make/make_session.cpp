/*
 * Runs a compression session from start to finish. VornMake checks the arguments and creates the
 * temporary file. It then builds the session, carves its buffers out of a single mapping, opens
 * the audio coders and writes the first header. VornMakePutVideo converts each frame into the next
 * look-ahead slot and counts its complexity in one spread phase, and hands a full window, or the
 * last planned frame, to CompressBatch. VornMakeFlush rewrites the header while the session runs.
 * VornMakeClose compresses what is still queued, finishes the header and either erases the
 * temporary file or moves it to the target name, then destroys the session. A process-wide thread
 * limit is shared by every session.
 */
#include "vorn/make/make_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "platform/heap.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include "platform/kernel.h"
#include "qelutil.h"
#include "util/aligned_alloc.h"
#include "util/cpu_features.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/colour_convert.h"
#include "vorn/make/container_writer.h"
#include "vorn/make/frame_compressor.h"
#include "vorn/make/make_audio.h"
#include "vorn/make/rate_control.h"

namespace {

// Read and filled in by MakeThreadMaximum and overridden by VornMakeSetMaxCPUs; every session in
// the process uses the same limit.
std::atomic<uint32_t> g_thread_maximum{0};  // 0: not set up yet

// Every buffer of a session, released with it.
void FreeBuffers(MakeSession* s) {
  AlignedFree(s->index);
  AlignedFree(s->error_sums);
  AlignedFree(s->tracks);
#if defined(__SANITIZE_ADDRESS__)
  // The gaps poisoned by MarkGap are cleared before the unmap, so that memory mapped later at the
  // same addresses is not reported as poisoned.
  if (s->planes_memory) ASAN_UNPOISON_MEMORY_REGION(s->planes_memory, s->planes_memory_bytes);
#endif
  plat::UnmapBlock(s->planes_memory, s->planes_memory_bytes);
}

// Zero-filled aligned memory; a failed allocation comes back as null without the memset.
void* Cleared(size_t bytes) {
  void* p = AlignedAlloc(bytes);
  if (p) std::memset(p, 0, bytes);
  return p;
}

// Under the address sanitizer a poisoned gap follows every buffer cut from the planes' mapping,
// so that running past one is caught as it is between separate blocks.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kBufferGap = 64;
void MarkGap(uint8_t* gap) { ASAN_POISON_MEMORY_REGION(gap, kBufferGap); }
#else
constexpr size_t kBufferGap = 0;
void MarkGap(uint8_t*) {}
#endif

// The buffers of the present planes (none for the alpha plane of a movie without one, nor for
// the chroma planes of a gray one) and the analysis records are cut from one mapping of zero
// bytes, whose large pages make their first use cheap. The first frame's complexity and
// prediction start from cleared planes.
bool AllocateBuffers(MakeSession* s) {
  // The value is a byte count: planned + 1 words of 4 bytes, so the index also has an entry past
  // the last frame. For example, 6 planned frames need 28 bytes.
  const size_t words = (size_t(s->planned) + 1) * 4;
  s->index = static_cast<uint32_t*>(Cleared(words));
  s->error_sums = static_cast<uint32_t*>(Cleared(words));
  if (!s->index || !s->error_sums) return false;
  // Without tracks the pointer stays null, and FreeCoders loops zero times.
  if (s->track_count) {
    s->tracks = static_cast<MakeAudioTrack*>(Cleared(sizeof(MakeAudioTrack) * s->track_count));
    if (!s->tracks) return false;
  }
  uint32_t planes[4];
  const uint32_t count = s->present_planes(planes);
  // Each buffer takes a whole number of 64-byte units, plus the gap. For example, 1000 bytes take
  // 1024, and 1088 under the address sanitizer.
  auto room = [](size_t bytes) { return (bytes + 63) / 64 * 64 + kBufferGap; };
  size_t total = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t p = planes[k], w = s->plane_width(p), h = s->plane_height(p);
    s->bitstream_bytes[p] = MakePlaneBufferBytes(w, h);
    // A zero size counts as a failure, which VornMake reports as out of memory.
    if (!s->bitstream_bytes[p]) return false;
    // The look-ahead's sources, the previous planes and the two reconstructions.
    total += room(s->plane_bytes(p)) * (s->look_ahead + 3) + room(s->bitstream_bytes[p]);
    s->block_count += MakeBlockCount(w, h);
    s->area_count += MakeAreaCount(w, h);
  }
  const size_t block_bytes = sizeof(MakeBlockAnalysis) * s->block_count;
  // The areas get at least one record, so this buffer and area_states below are never empty, even
  // when no plane has an area.
  const size_t area_bytes = sizeof(MakeBlockAnalysis) * std::max(s->area_count, 1u);
  total += room(block_bytes) + room(area_bytes);
  s->planes_memory = static_cast<uint8_t*>(plat::MapZeroedBlock(total));
  if (!s->planes_memory) return false;
  s->planes_memory_bytes = total;
  uint8_t* next = s->planes_memory;
  // Hands out the mapping's bytes front to back. The takes below must ask for exactly the sizes
  // totalled above, in any order, or they would run past the mapping. Each buffer starts a
  // multiple of 64 bytes from the mapping's start.
  auto take = [&](size_t bytes) {
    uint8_t* b = next;
    next += room(bytes);
    // The last kBufferGap bytes of each room are poisoned; without the address sanitizer this does
    // nothing.
    MarkGap(next - kBufferGap);
    return b;
  };
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t p = planes[k];
    const size_t bytes = s->plane_bytes(p);
    for (uint32_t i = 0; i < s->look_ahead; ++i) s->source[p][i] = take(bytes);
    s->previous[p] = take(bytes);
    for (uint32_t set = 0; set < 2; ++set) s->reconstruction[set][p] = take(bytes);
    s->bitstream[p] = take(s->bitstream_bytes[p]);
  }
  s->blocks = reinterpret_cast<MakeBlockAnalysis*>(take(block_bytes));
  s->areas = reinterpret_cast<MakeBlockAnalysis*>(take(area_bytes));
  // A failed allocation leaves area_states null, and the false reaches VornMake's give_up, which
  // frees what was already made.
  s->area_states.reset(new (std::nothrow) std::atomic<uint8_t>[std::max(s->area_count, 1u)]);
  return s->area_states != nullptr;
}

// The session was built with placement new on aligned memory, so its destructor runs by hand,
// after its buffers are freed and before the raw memory is returned.
void DestroySession(MakeSession* s) {
  FreeBuffers(s);
  s->~MakeSession();
  AlignedFree(s);
}

// Why a call's arguments cannot make a movie, or null when they can.
const char* Refusal(const char* target, uint32_t width, uint32_t height, uint32_t frames, uint32_t numerator,
                    uint32_t denominator, uint32_t track_count, const MakeTrackDesc* tracks, char* text, size_t room) {
  // The checks run in a fixed order, and the first one that fails gives the text. Texts with
  // numbers are formatted into `text`; the others are constants.
  if (!target || !*target) return "Vorn needs a name for the new movie.";
  char temp[kQELFileNameRoom];
  if (!MovieTemporaryName(target, temp)) {
    // MovieTemporaryName needs strlen + 4 below kQELFileNameRoom. With 256 bytes of room, for
    // example, names of up to 251 characters fit, which is kQELFileNameRoom - 5.
    std::snprintf(text, room, "The name of the new movie is too long (at most %zu characters).", kQELFileNameRoom - 5);
    return text;
  }
  if (numerator == 0 || denominator == 0) {
    std::snprintf(text, room, "Vorn can't make a movie at a frame rate of %u/%u.", numerator, denominator);
    return text;
  }
  if (width == 0 || height == 0 || width > kVornMaxDimension || height > kVornMaxDimension) {
    std::snprintf(text, room, "Vorn can't make a movie of %u x %u pixels: width and height must be 1 to %u.", width,
                  height, kVornMaxDimension);
    return text;
  }
  // A width inside the dimension limit can still be refused once padded.
  if (MakePaddedLuma(width) > kMakeMaxPaddedWidth) {
    std::snprintf(text, room, "Vorn can't make a movie wider than %u pixels.", kMakeMaxPaddedWidth);
    return text;
  }
  if (frames > kVornMaxIndexEntries) {
    std::snprintf(text, room, "Vorn can't make a movie of more than %u frames.", kVornMaxIndexEntries);
    return text;
  }
  if (track_count > kVornMaxTracks) {
    std::snprintf(text, room, "Vorn can't make a movie with more than %u audio tracks.", kVornMaxTracks);
    return text;
  }
  // A nonzero count with no array is refused before any track is read.
  if (track_count && !tracks) return "Vorn was given audio tracks without their descriptions.";
  for (uint32_t t = 0; t < track_count; ++t) {
    const MakeTrackDesc& d = tracks[t];
    if (d.sample_rate == 0 || d.sample_rate > kMakeMaxSampleRate) {
      std::snprintf(text, room, "Audio track %u: Vorn can't store a sample rate of %u Hz (1 to %u).", t + 1,
                    d.sample_rate, kMakeMaxSampleRate);
      return text;
    }
    if (d.channels != 1 && d.channels != 2) {
      std::snprintf(text, room, "Audio track %u: Vorn can only store mono or stereo sound, not %u channels.", t + 1,
                    d.channels);
      return text;
    }
    if (!d.read) {
      std::snprintf(text, room, "Audio track %u has no routine to read its sound from.", t + 1);
      return text;
    }
  }
  return nullptr;
}

// Takes the file as writer, closes it and tells whether every byte reached it.
uint64_t CloseFile(MakeSession* s, bool* failed) {
  // Holding the writer's lock keeps a header rewrite from VornMakeFlush on another thread off the
  // file while it is closed. The size is read before the close, and the pointer is cleared after
  // it.
  std::lock_guard<std::mutex> writer(s->file_lock);
  uint64_t size = QELFileSize(s->file);
  *failed = QELFileCloseChecked(s->file) != 0;
  s->file = nullptr;
  return size;
}

void FreeCoders(MakeSession* s) {
  for (uint32_t t = 0; t < s->track_count; ++t) CloseTrackCoder(&s->tracks[t]);
}

// Fits the test hook to the void* callback of MoveMovieIntoPlace; the context is the session.
void BeforeRename(void* session) {
  if (MakeSessionTestHooks().before_rename)
    MakeSessionTestHooks().before_rename(static_cast<const MakeSession*>(session), MakeSessionTestHooks().context);
}

}  // namespace

// Fills `out` in the fixed order given in the header and returns between 1 and 4. For example, a
// gray movie with alpha gives luma then alpha, and a count of 2.
uint32_t MakeSession::present_planes(uint32_t out[4]) const {
  uint32_t n = 0;
  out[n++] = MakePlaneLuma;
  if (!gray()) {
    out[n++] = MakePlaneCr;
    out[n++] = MakePlaneCb;
  }
  if (alpha()) out[n++] = MakePlaneAlpha;
  return n;
}

MakeSessionHooks& MakeSessionTestHooks() {
  // One set of hooks for the whole process; tests reset it by assigning a default
  // MakeSessionHooks.
  static MakeSessionHooks hooks;
  return hooks;
}

void ReportStatus(MakeSession* s, int32_t progress_frame, const char* text) {
  // progress_frame is stored before the callback runs. A nonzero answer sets cancel, after which
  // VornMakePutVideo ignores further frames and VornMakeClose drops the ones still queued.
  s->progress_frame = progress_frame;
  if (s->callback && s->callback(kMakeStatus, s, text) != 0) s->cancel = true;
}

void ReportError(MakeSession* s, const char* text) {
  if (s->callback) s->callback(kMakeError, s, text);
}

void FailSession(MakeSession* s, const char* text) {
  // The exchange makes only the first failure report, even when VornMakeFlush on another thread
  // fails at the same time as the writer.
  if (!s->failed.exchange(true)) ReportError(s, text);
}

bool MovieTemporaryName(const char* target, char* temp) {
  // The 4 bytes of ".tmp" and the terminator must fit in kQELFileNameRoom.
  if (std::strlen(target) + 4 >= kQELFileNameRoom) return false;
  std::snprintf(temp, kQELFileNameRoom, "%s.tmp", target);
  return true;
}

const char* MoveMovieIntoPlace(const char* temp, const char* target, char* text, size_t room,
                               void (*before_rename)(void*), void* context) {
  // A target that is absent, or that was erased, lets the move go on. Only a target that could not
  // be erased and still exists keeps the movie under its temporary name, with the formatted text.
  if (plat::FileErase(target) == plat::kFileOtherFailure && plat::PathExists(target) != plat::PathState::kAbsent) {
    std::snprintf(text, room, kMakeTextOverwriteFailed, target, temp);
    return text;
  }
  if (before_rename) before_rename(context);
  // When the rename fails, the temporary file is erased, so neither it nor a partial movie is left
  // behind.
  if (plat::FileRename(temp, target) != plat::kFileDone) {
    plat::FileErase(temp);
    return kMakeTextRenameFailed;
  }
  return nullptr;
}

uint32_t MakeThreadMaximum() {
  uint32_t m = g_thread_maximum.load(std::memory_order_relaxed);
  if (m) return m;
  // A count of 0 is treated as 1, and large counts are clamped, so 64 processors give 32.
  uint32_t n = plat::ProcessorCount();
  m = std::clamp<uint32_t>(n ? n : 1, 1, kMakeMaxThreads);
  uint32_t unset = 0;
  // Only the first store wins, whether it comes from this call or from VornMakeSetMaxCPUs. The
  // reload returns whichever value was stored.
  g_thread_maximum.compare_exchange_strong(unset, m, std::memory_order_relaxed);
  return g_thread_maximum.load(std::memory_order_relaxed);
}

void MakeResetThreadMaximum() { g_thread_maximum.store(0, std::memory_order_relaxed); }

extern "C" {

MakeSession* VornMake(const char* target, int32_t pitch, uint32_t width, uint32_t height, uint32_t frames,
                      uint32_t key_interval, uint32_t mode, uint32_t rate_numerator, uint32_t rate_denominator,
                      uint32_t track_count, const MakeTrackDesc* tracks, int32_t look_ahead, MakeCallback callback) {
  // Sets up the process-wide limit before the first frame's spread phase uses it.
  MakeThreadMaximum();
  // The colour conversion of the first frames put already takes the fast routines.
  CpuFeaturesSetUp();
  auto refuse = [&](const char* text) -> MakeSession* {
    if (callback) callback(kMakeError, nullptr, text);
    return nullptr;
  };
  // Room for a file name plus the longest of the messages formatted below.
  char text[kQELFileNameRoom + 160];
  if (const char* why = Refusal(target, width, height, frames, rate_numerator, rate_denominator, track_count, tracks,
                                text, sizeof text))
    return refuse(why);

  char temp[kQELFileNameRoom];
  // Refusal has already checked that the name fits, so the result is not checked here.
  MovieTemporaryName(target, temp);
  // Made only when nothing is there: a second session on the same name is refused.
  QELFile* file = QELFileCreateNew(temp, int32_t(kMakeFileBuffer));
  if (!file) return refuse(kMakeTextCreateFailed);

  void* memory = AlignedAlloc(sizeof(MakeSession));
  if (!memory) {
    QELFileClose(file);
    plat::FileErase(temp);
    return refuse(kMakeTextOutOfMemory);
  }
  MakeSession* s = new (memory) MakeSession;
  // Refusal limited the target to kQELFileNameRoom - 5 characters, so both copies fit their
  // arrays.
  std::strcpy(s->target, target);
  std::strcpy(s->temp, temp);
  s->file = file;
  s->planned = frames;
  s->width = width;
  s->height = height;
  s->rate_numerator = rate_numerator;
  s->rate_denominator = rate_denominator;
  GCDNums(&s->rate_numerator, &s->rate_denominator);
  // The last two decimal digits of `mode` give the scale mode, a nonzero hundreds digit makes the
  // movie gray, and any thousands make it carry alpha. For example, 1105 gives scale mode 5, gray
  // and alpha, and 1003 gives scale mode 3 and alpha.
  s->scale_mode = mode % 100;
  s->header_flags = (s->scale_mode << kVornHeaderScaleShift) | ((mode / 100) % 10 ? VornHeaderGray : 0) |
                    (mode / 1000 ? VornHeaderAlpha : 0);
  s->pitch = pitch;
  // The look-ahead is clamped to 2 through 64, so a value of 0 becomes 2 and 100 becomes 64. This
  // also keeps every slot inside the session's per-slot arrays.
  s->look_ahead = uint32_t(std::clamp<int32_t>(look_ahead, int32_t(kMakeMinLookAhead), int32_t(kMakeMaxLookAhead)));
  s->luma_width = MakePaddedLuma(width);
  s->luma_height = MakePaddedLuma(height);
  s->chroma_width = MakePaddedChroma(width);
  s->chroma_height = MakePaddedChroma(height);
  s->track_count = track_count;
  s->key_interval = key_interval;
  s->key_countdown = key_interval;
  s->callback = callback;

  // Undoes the setup in reverse: the coders, the file and its temporary name, then the session,
  // and only then tells the caller.
  auto give_up = [&](const char* why) -> MakeSession* {
    FreeCoders(s);
    QELFileClose(s->file);
    plat::FileErase(s->temp);
    DestroySession(s);
    return refuse(why);
  };
  if (!AllocateBuffers(s)) return give_up(kMakeTextOutOfMemory);
  for (uint32_t t = 0; t < track_count; ++t) {
    FillAudioTrack(tracks[t], frames, s->rate_numerator, s->rate_denominator, &s->tracks[t]);
    if (!OpenTrackCoder(&s->tracks[t], tracks[t].compression)) {
      std::snprintf(text, sizeof text, "Vorn couldn't set up the audio encoder for track %u.", t + 1);
      return give_up(text);
    }
  }
  // All four planes get a model, including planes the movie does not have.
  for (uint32_t p = 0; p < 4; ++p) s->models[p] = MakeDefaultRateModel(MakePlane(p));
  // The header is written at once and rewritten later by VornMakeFlush and VornMakeClose.
  WriteMovieHeader(s);
  return s;
}

void VornMakePutVideo(MakeSession* s, uint32_t target_bytes, uint32_t maximum_bytes, uint32_t key_request,
                      const void* pixels) {
  // After a failure nothing more is queued: the batch arrays hold only a window's frames.
  if (!s || !pixels || s->cancel || s->failed || s->written + s->queued >= s->planned) return;
  // The frame's place in the window, counted from the first frame not yet written.
  const uint32_t slot = s->queued;
  uint8_t *y = s->source[MakePlaneLuma][slot], *cr = s->source[MakePlaneCr][slot], *cb = s->source[MakePlaneCb][slot],
          *alpha = s->source[MakePlaneAlpha][slot];
  s->targets[slot] = target_bytes;
  s->maxima[slot] = maximum_bytes;
  // The first frame has nothing to be predicted from.
  bool key = key_request != 0 || s->written + s->queued == 0;
  // The countdown drops before it is checked, and any key frame, requested or not, restarts it.
  // With an interval of 3, frame 0 is a key as the first frame, and the countdown reaches 0 at
  // frame 3, so keys fall on 0, 3, 6 and so on. An interval of 1 makes every frame a key, and 0
  // makes only the first frame and requested frames keys.
  if (s->key_interval && --s->key_countdown <= 0) key = true;
  if (key) s->key_countdown = s->key_interval;
  s->keys[slot] = key;
  // `final` means this frame is the last planned one, and `full` means it fills the window; either
  // way CompressBatch follows at the end of this call.
  const bool final = slot + 1 + s->written == s->planned, full = slot + 1 == s->look_ahead;

  // One phase converts bands of row pairs (each writes only its rows; the last to finish fills
  // the planes' padding) and counts the frame's complexity and, when its batch follows, the
  // first queued frame's colour changes against the last frame written. The counts of the
  // frame's own planes wait for its conversion, so the items are taken in order.
  constexpr uint32_t kPairsPerBand = 16;
  // Each band covers up to 16 row pairs. For example, a height of 60 gives 30 pairs in 2 bands of
  // 16 and 14, and a height of 9 gives 5 pairs in 1 band.
  const uint32_t pairs = (s->height + 1) / 2, bands = (pairs + kPairsPerBand - 1) / kPairsPerBand;
  MakeCountJob jobs[8];
  // The colour jobs go at the front of `jobs` and this frame's complexity jobs after them, up to 8
  // in all.
  const uint32_t colour = final || full ? MakeColourCountJobs(s, 0, jobs) : 0;
  const uint32_t complexity = MakeComplexityJobs(s, slot, jobs + colour);
  MakeCountRanges& ranges = s->count_ranges;
  ranges.prepare(jobs, colour + complexity);
  // When this frame is in slot 0, the colour jobs compare it with the last frame written, so they
  // too must wait for its conversion. In a later slot they read slot 0's planes, which are already
  // finished, and can start at once.
  const uint32_t first_waiting = slot == 0 ? 0 : ranges.first_of(colour);
  // `converting` counts the bands still running, and `padding` stays 1 until the planes are
  // padded.
  std::atomic<uint32_t> converting{bands}, padding{1};
  // Items are claimed in index order, so every band is already held by a thread before any count
  // can wait on `padding`. Otherwise a waiting count could block a band that alone would clear it.
  MakeSpread{&s->pool, MakeThreadMaximum(), MakeClaims::in_order}(bands + ranges.size(), [&](uint32_t item) {
    if (item < bands) {
      ConvertFrameRows(y, cr, cb, alpha, static_cast<const uint8_t*>(pixels), s->pitch, s->width, s->height,
                       item * kPairsPerBand, std::min(pairs, (item + 1) * kPairsPerBand));
      // The band that brings the count to zero is the last one, so it pads the planes. The acq_rel
      // order lets it see the rows written by the other bands.
      if (converting.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ExtendFramePlanes(y, cr, cb, alpha, s->width, s->height);
        padding.store(0, std::memory_order_release);
      }
      return;
    }
    const uint32_t r = item - bands;
    if (r >= first_waiting) MakeWaitFor(padding);
    ranges.count(r);
  });
  // The counts from the ranges are gathered before the jobs are read below.
  ranges.add_up();
  s->complexity[slot] = MakeComplexity(jobs + colour, complexity, key);
  // Kept for CompressBatch, with colour_counted telling it that these counts are ready.
  std::copy(jobs, jobs + colour, s->colour_jobs);
  s->colour_counted = colour != 0;
  ++s->queued;
  // `queued` was raised first, so these checks match the `final` and `full` tests above.
  if (s->queued + s->written == s->planned)
    CompressBatch(s, true);
  else if (s->queued == s->look_ahead)
    CompressBatch(s, false);
}

uint32_t VornMakeFlush(MakeSession* s) {
  // Returns 0 for a null session or a failed header rewrite. A failed flush still returns 1, and
  // the failure reaches the caller through FailSession.
  if (!s || !RewriteMovieHeader(s)) return 0;
  if (!FlushMovieFile(s, true)) {
    char text[kQELFileNameRoom + 80];
    std::snprintf(text, sizeof text, "Vorn couldn't flush '%s' to disk (the disk may be full).", s->temp);
    FailSession(s, text);
  }
  return 1;
}

uint64_t VornMakeClose(MakeSession* s, uint32_t abort) {
  if (!s) return 0;
  bool discard = abort != 0 || s->failed;
  if (!discard) {
    // After a cancel, queued frames are dropped rather than compressed. A movie cancelled at its
    // fourth "Compressing" status keeps 4 frames.
    if (!s->cancel && s->queued) CompressBatch(s, true);
    discard = s->failed;
  }
  if (!discard) {
    // A movie closed short of its planned frames says so in its header, so that readers
    // take only the frames it has.
    uint32_t entries = s->written < s->planned ? std::max(s->written, 1u) : 0;
    while (!RewriteMovieHeader(s, entries)) {
    }
    if (!FlushMovieFile(s, true)) {
      char text[kQELFileNameRoom + 80];
      std::snprintf(text, sizeof text, "Vorn couldn't finish writing '%s' (the disk may be full).", s->temp);
      FailSession(s, text);
      discard = true;
    }
  }
  // The coders are closed before the file.
  FreeCoders(s);
  bool close_failed = false;
  // The size is returned even when the movie is discarded.
  const uint64_t size = CloseFile(s, &close_failed);
  // An earlier failure has already been reported, so a close failure adds an error only when the
  // movie was still going to be kept.
  if (close_failed && !discard) {
    char text[kQELFileNameRoom + 80];
    std::snprintf(text, sizeof text, "Vorn couldn't close '%s'; the movie was not kept.", s->temp);
    FailSession(s, text);
    discard = true;
  }
  if (discard) {
    plat::FileErase(s->temp);
  } else {
    char moved[2 * kQELFileNameRoom + 80];
    if (const char* why = MoveMovieIntoPlace(s->temp, s->target, moved, sizeof moved, BeforeRename, s))
      ReportError(s, why);
  }
  // The session is destroyed here, so the caller's pointer must not be used afterwards.
  DestroySession(s);
  return size;
}

uint32_t VornMakeSetMaxCPUs(uint32_t count) {
  uint32_t previous = MakeThreadMaximum();
  // A count of 0, or one above the maximum, leaves the limit unchanged, so VornMakeSetMaxCPUs(0)
  // just reads the current limit.
  if (count >= 1 && count <= kMakeMaxThreads) g_thread_maximum.store(count, std::memory_order_relaxed);
  return previous;
}

}  // extern "C"
