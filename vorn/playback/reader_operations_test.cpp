#include "vorn/playback/reader_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/coded_movie.h"
#include "testing/fuzz_seeds.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "testing/vorn_writer.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/file_reader.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/sound_track.h"
#include "vorn/present/copy_flags.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::CodedMovieRecipe;
using testing_support::CodedTrack;
using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::SyntheticTrack;
using testing_support::TempDir;
using testing_support::VornTestFile;
using testing_support::VornTestFrame;
using testing_support::VornTestTrack;

// The current frame copied whole, 32-bit with alpha, into a fresh buffer.
std::vector<uint32_t> WholePicture(VornMovie* m) {
  std::vector<uint32_t> px(size_t(m->shown_width) * m->shown_height, 0xA5A5A5A5u);
  VornCopyWholeFrame(m, FmtRgba32, reinterpret_cast<uint8_t*>(px.data()), ptrdiff_t(m->shown_width) * 4,
                     m->shown_height, 0, 0);
  return px;
}

// The planes of the current set.
std::vector<std::vector<uint8_t>> CurrentPlanes(const VornMovie* m) {
  std::vector<std::vector<uint8_t>> out;
  const VornFramePlanes& p = *m->planes;
  for (uint32_t i = 0; i < 4; ++i) {
    const VornPlaneSlot& s = p.sets[p.current][i];
    const uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? p.chroma_height : p.luma_height;
    out.emplace_back(s.pixels, s.pixels ? s.pixels + size_t(s.pitch) * rows : nullptr);
  }
  return out;
}

// Every key-frame flag of a movie, frame 1 first, as index words.
std::vector<uint32_t> IndexOf(const std::string& keys) {
  std::vector<uint32_t> index;
  for (size_t i = 0; i < keys.size(); ++i) index.push_back(uint32_t(16 * (i + 1)) | (keys[i] == 'K' ? 1u : 0u));
  index.push_back(uint32_t(16 * (keys.size() + 1)));
  return index;
}

TEST(LocateKeyFrame, AnswersFromTheKeyFlagsOfTheIndexAndNeverLooksOutsideIt) {
  struct Row {
    const char* keys;  // K: a key frame
    uint32_t n, mode, expected;
  } rows[] = {
      // Previous: the frame itself unless "not itself"; else the last key frame from n - 1 down
      // to 2, else frame 1.
      {"K...K.....", 5, kVornKeyPrevious, 5},
      {"K...K.....", 5, kVornKeyPrevious | kVornKeyNotItself, 1},
      {"K...K.....", 8, kVornKeyPrevious, 5},
      {"K...K.....", 6, kVornKeyPrevious | kVornKeyNotItself, 5},
      {"..........", 7, kVornKeyPrevious, 1},
      {"K.........", 1, kVornKeyPrevious, 1},
      {"K.........", 1, kVornKeyPrevious | kVornKeyNotItself, 0},
      // Next: the first key frame after n, else 0.
      {"K...K....K", 2, kVornKeyNext, 5},
      {"K...K....K", 5, kVornKeyNext, 5},
      {"K...K....K", 5, kVornKeyNext | kVornKeyNotItself, 10},
      {"K...K.....", 6, kVornKeyNext, 0},
      {"K...K.....", 10, kVornKeyNext | kVornKeyNotItself, 0},
      // Nearest: back first, then ahead, one frame further each time; frames outside the movie
      // are passed over.
      {"K....K.......K......", 10, kVornKeyNearest, 6},
      {"K....K.......K......", 11, kVornKeyNearest, 14},
      {"K....K.......K......", 6, kVornKeyNearest | kVornKeyNotItself, 1},
      {"...K......", 1, kVornKeyNearest, 4},
      {"......K...", 10, kVornKeyNearest, 7},
      {"..........", 5, kVornKeyNearest, 0},
      {"K", 1, kVornKeyNearest | kVornKeyNotItself, 0},
      // Other modes answer 0, unless n is a key frame itself.
      {"K..K", 2, 3, 0},
      {"K..K", 4, 5, 4},
      {"K..K", 4, 5 | kVornKeyNotItself, 0},
      // Frames outside 1 to the frame count: 0, except that the previous key frame of a frame
      // past the end is that of the last frame.
      {"K...K", 0, kVornKeyPrevious, 0},
      {"K...K", 0, kVornKeyNearest, 0},
      {"K...K", 0, kVornKeyNext, 0},
      {"K..K.", 9, kVornKeyPrevious, 4},
      {"K...K", 0xFFFFFFFF, kVornKeyPrevious, 5},
      {"K...K", 6, kVornKeyNext, 0},
      {"K...K", 6, kVornKeyNearest, 0},
      {"K...K", 0xFFFFFFFF, kVornKeyNearest, 0},
  };
  for (const Row& r : rows) {
    // The index words just past the frames claim key frames: a search that strays there shows.
    std::vector<uint32_t> index = IndexOf(r.keys);
    const uint32_t frames = uint32_t(index.size() - 1);
    index.back() |= 1;
    index.insert(index.end(), 4, 0x10001u);
    EXPECT_EQ(VornLocateKeyFrameIn(index.data(), frames, r.n, r.mode), r.expected)
        << r.keys << " n " << r.n << " mode " << r.mode;
  }
  EXPECT_EQ(VornLocateKeyFrame(1, kVornKeyPrevious, nullptr), 0u);
  EXPECT_EQ(VornLocateKeyFrameIn(nullptr, 5, 1, kVornKeyPrevious), 0u);
}

// --- Movies for the frame operations ---------------------------------------------------------

constexpr uint32_t kFrames = 40, kKeyInterval = 8;  // key frames 1, 9, 17, 25, 33

// How a movie is opened.
enum class Form { kRing, kInline, kImage };

class ReaderOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A compressor's movie too large to be loaded whole at open: its frames come through the
    // read-ahead ring.
    dir_ = new TempDir;
    coded_path_ = new std::string(dir_->file("coded.vrn"));
    CodedMovieRecipe recipe;
    recipe.width = 160;
    recipe.height = 96;
    recipe.frames = kFrames;
    recipe.key_interval = kKeyInterval;
    recipe.mode = 1000;  // alpha
    recipe.noise_percent = 30;
    recipe.target_bytes = 16000;
    recipe.maximum_bytes = 24000;
    recipe.tracks = {CodedTrack{0, 22050, 16, 2, true}};
    std::string error;
    ASSERT_TRUE(testing_support::MakeCodedMovie(*coded_path_, recipe, &error)) << error;
    coded_ = new std::vector<uint8_t>(testing_support::ReadFileBytes(*coded_path_));

    SyntheticMovieOptions o;
    o.width = 56;
    o.height = 40;
    o.frames = kFrames;
    o.key_interval = kKeyInterval;
    o.revision = 'h';
    o.alpha = true;
    o.still_percent = 50;
    o.tracks = {SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}};
    synthetic_ = new std::vector<uint8_t>(SyntheticMovie(o).build());
  }
  static void TearDownTestSuite() {
    delete coded_path_;
    delete coded_;
    delete synthetic_;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    VornResetOpenSettings();
    VornResetSoundSystem();
  }
  void TearDown() override {
    VornStopDecodeWorkers();
    VornStopAllServiceThreads();
  }

  // The compressor's movie in one of the forms, or the synthetic one as an image.
  struct Source {
    const char* name;
    Form form;
    bool coded;
  };
  static std::vector<Source> Sources() {
    return {{"compressor, read ahead", Form::kRing, true},
            {"compressor, inline reading", Form::kInline, true},
            {"compressor, image", Form::kImage, true},
            {"synthetic revision h with alpha, image", Form::kImage, false}};
  }
  static VornMovie* Open(const Source& s, uint32_t extra = 0) {
    const uint32_t flags = VornOpenDecodeAlpha | extra;
    if (s.form != Form::kImage)
      return VornOpenMovie(coded_path_->c_str(), flags | (s.form == Form::kInline ? VornOpenInlineReading : 0));
    const std::vector<uint8_t>& bytes = s.coded ? *coded_ : *synthetic_;
    VornOpenSource source;
    source.image = bytes.data();
    source.image_bytes = bytes.size();
    return VornOpenMovieFrom(source, flags | VornOpenMemoryImage);
  }
  // Every frame decoded in turn from frame 1 on the calling thread, copied whole.
  static std::vector<std::vector<uint32_t>> Reference(const Source& s) {
    VornMovie* m = Open(s);
    std::vector<std::vector<uint32_t>> pictures(1);  // frame numbers from 1
    for (uint32_t f = 1; m && f <= m->frames; ++f) {
      VornDecodeWholeFrame(m);
      pictures.push_back(WholePicture(m));
      VornAdvanceFrame(m);
    }
    VornCloseMovie(m);
    return pictures;
  }

  static TempDir* dir_;
  static std::string* coded_path_;
  static std::vector<uint8_t>* coded_;
  static std::vector<uint8_t>* synthetic_;
};
TempDir* ReaderOperations::dir_ = nullptr;
std::string* ReaderOperations::coded_path_ = nullptr;
std::vector<uint8_t>* ReaderOperations::coded_ = nullptr;
std::vector<uint8_t>* ReaderOperations::synthetic_ = nullptr;

TEST_F(ReaderOperations, TheCompressorsMovieIsReadThroughTheRingUnlessInMemory) {
  for (const Source& s : Sources()) {
    VornMovie* m = Open(s);
    ASSERT_NE(m, nullptr) << s.name << ": " << VornErrorText;
    EXPECT_EQ(m->frames, kFrames);
    EXPECT_EQ(m->image == nullptr, s.form != Form::kImage) << s.name;
    EXPECT_TRUE(m->planes->sets[0][VornPlaneAlpha].wanted) << s.name;
    VornCloseMovie(m);
  }
}

// The threaded engine decodes each frame on two workers and copies it as a player does, the
// changed blocks only into the same surface; the frame decoded on the calling thread and copied
// whole into a fresh buffer shows the same picture.
TEST_F(ReaderOperations, FramesDecodedOnTheCallersThreadShowWhatTheThreadedEngineShows) {
  ASSERT_EQ(VornLaunchDecodeWorker(0), 1u);
  ASSERT_EQ(VornLaunchDecodeWorker(1), 1u);
  for (const Source& s : Sources()) {
    SCOPED_TRACE(s.name);
    VornMovie* threaded = Open(s);
    VornMovie* here = Open(s);
    ASSERT_NE(threaded, nullptr);
    ASSERT_NE(here, nullptr);
    const uint32_t w = here->shown_width, h = here->shown_height;
    std::vector<uint32_t> surface(size_t(w) * h, 0);
    for (uint32_t f = 1; f <= kFrames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      ASSERT_EQ(VornQueueFrameDecode(threaded, 1), 1u);
      ASSERT_EQ(VornCollectFrameDecode(threaded, 0), 1u);
      VornCopyFrameRect(threaded, reinterpret_cast<uint8_t*>(surface.data()), ptrdiff_t(w) * 4, h, 0, 0, 0, 0, w, h,
                        FmtRgba32);
      VornDecodeWholeFrame(here);
      EXPECT_EQ(here->frames_played, f);
      EXPECT_EQ(here->last_frame_ended, f);
      ASSERT_TRUE(WholePicture(here) == surface);
      // A frame decoded already is not decoded again.
      VornDecodeWholeFrame(here);
      EXPECT_EQ(here->frames_played, f);
      VornAdvanceFrame(threaded);
      VornAdvanceFrame(here);
    }
    EXPECT_GT(threaded->change_percent, 0u);
    VornCloseMovie(threaded);
    VornCloseMovie(here);
  }
}

// With inline reading and no first fill, only the frame operations fill the read buffer: the
// decode gives it a read-ahead step when it runs low, as the copy does.
TEST_F(ReaderOperations, TheDecodeReadsAheadWhenTheBufferRunsLow) {
  const Source inline_source{"inline", Form::kInline, true};
  VornMovie* m = Open(inline_source, VornOpenSkipInitialRead);
  ASSERT_NE(m, nullptr) << VornErrorText;
  ASSERT_EQ(VornReaderFilled(&m->reader), 0u);
  VornDecodeFrameHere(m);
  EXPECT_EQ(VornReaderFilled(&m->reader), 0u) << "the worker's decode leaves the reader alone";
  VornAdvanceFrame(m);
  VornDecodeWholeFrame(m);
  EXPECT_GT(VornReaderFilled(&m->reader), 0u);
  // Without video decoding there is no picture to read ahead for.
  VornCloseMovie(m);
  m = Open(inline_source, VornOpenSkipInitialRead);
  ASSERT_NE(m, nullptr);
  m->video_decoding = 0;
  VornDecodeWholeFrame(m);
  EXPECT_EQ(m->frames_played, 1u);
  EXPECT_EQ(VornReaderFilled(&m->reader), 0u);
  VornCloseMovie(m);
}

// Every copy converts the whole picture at its place in the buffer, also for a frame whose
// blocks mostly did not change, which a player's copy would leave as they were.
TEST_F(ReaderOperations, WholeFrameCopiesConvertEveryBlockAtTheirPlace) {
  const Source s{"synthetic", Form::kImage, false};
  VornMovie* m = Open(s);
  ASSERT_NE(m, nullptr);
  const uint32_t w = m->shown_width, h = m->shown_height;
  struct Place {
    uint32_t extra_width, extra_rows, x, y;
    bool bottom_up;
  } places[] = {{0, 0, 0, 0, false}, {9, 5, 7, 3, false}, {4, 6, 2, 6, true}};
  for (uint32_t f = 1; f <= 3; ++f) {
    VornDecodeWholeFrame(m);
    if (f > 1) {
      EXPECT_LT(m->change_percent, kVornWholeCopyPercent);
    }
    std::vector<uint32_t> whole(size_t(w) * h);
    m->frame_state = VornFrameUndecided;
    VornCopyFrameRectUnder(VornCopyRules{true}, m, reinterpret_cast<uint8_t*>(whole.data()), ptrdiff_t(w) * 4, h, 0, 0,
                           0, 0, w, h, FmtRgba32 | VornCopyEveryBlock);
    for (const Place& p : places) {
      SCOPED_TRACE("frame " + std::to_string(f) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
      const uint32_t sw = w + p.extra_width, rows = h + p.extra_rows;
      std::vector<uint32_t> surface(size_t(sw) * rows, 0xA5A5A5A5u);
      uint8_t* bytes = reinterpret_cast<uint8_t*>(surface.data());
      const ptrdiff_t pitch = ptrdiff_t(sw) * 4;
      EXPECT_EQ(VornCopyWholeFrame(m, FmtRgba32, bytes, p.bottom_up ? -pitch : pitch, rows, p.x, p.y), 0u);
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
          const bool inside = x >= p.x && x < p.x + w && y >= p.y && y < p.y + h;
          const uint32_t want = inside ? whole[size_t(y - p.y) * w + (x - p.x)] : 0xA5A5A5A5u;
          const uint32_t row = p.bottom_up ? rows - 1 - y : y;
          ASSERT_EQ(surface[size_t(row) * sw + x], want) << x << "," << y;
        }
    }
    VornAdvanceFrame(m);
  }
  EXPECT_EQ(m->mask_blocks[0], nullptr) << "whole copies keep no change masks";
  EXPECT_EQ(VornCopyWholeFrame(nullptr, FmtRgba32, nullptr, 0, 0, 0, 0), 0u);
  VornCloseMovie(m);
}

// Seeks in one movie one after another, forwards and backwards, to key frames and others, from
// a decoded frame or not; after each, the frame and the one after it decode to the pictures
// that decoding from frame 1 gives. `decoded` is how many frames the seek itself decodes.
TEST_F(ReaderOperations, SeekingThenDecodingShowsWhatDecodingFromTheStartShows) {
  struct Step {
    uint32_t n, flags;
    uint32_t advance_first;  // frames stepped over without decoding before the seek
    uint32_t frame, decoded;
  } steps[] = {
      {20, 0, 0, 20, 3},                                    // from the start: key frame 17 on
      {22, 0, 0, 22, 0},                                    // already current
      {30, 0, 0, 30, 5},                                    // past the next key frame: 25 on
      {27, 0, 0, 27, 2},                                    // back to key frame 25
      {33, kVornSeekKeyFrame, 0, 33, 0},                    // a key frame, loaded
      {5, 0, 0, 5, 4},                                      // back to frame 1
      {40, 0, 0, 40, 7},                                    // the last frame
      {1, kVornSeekKeyFrame, 0, 1, 0},                      // from frame 40 frame 1 is only loaded
      {9, kVornSeekKeyFrame | kVornSeekNoLeadIn, 0, 9, 0},  // only loaded
      {0, 0, 0, 1, 0},                                      // 0 is frame 1
      {1000, 0, 0, 40, 7},                                  // past the end is the last frame
      {38, kVornSeekNoLeadIn, 0, 38, 5},                    // back from the last frame
      {40, 0, 0, 40, 0},                                    // current, undecoded
      {35, 0, 0, 35, 2},                                    // back from a decoded last frame
      {39, 0, 0, 39, 2},                                    // on from frame 37
      {3, 0, 0, 3, 2},                                      // after looping to frame 1
      {8, 0, 2, 8, 7},                                      // frames 5 and 6 stepped over
      {30, 0, 2, 30, 5},                                    // ... and 10 and 11
  };
  for (const Source& s : Sources()) {
    SCOPED_TRACE(s.name);
    const std::vector<std::vector<uint32_t>> reference = Reference(s);
    ASSERT_EQ(reference.size(), kFrames + 1);
    VornMovie* m = Open(s);
    ASSERT_NE(m, nullptr);
    for (const Step& st : steps) {
      SCOPED_TRACE("seek to " + std::to_string(st.n) + " with flags " + std::to_string(st.flags));
      for (uint32_t i = 0; i < st.advance_first; ++i) VornAdvanceFrame(m);
      const uint32_t played = m->frames_played;
      VornSeekToFrame(st.n, m, st.flags);
      EXPECT_EQ(m->current_frame, st.frame);
      EXPECT_EQ(m->frames_played - played, st.decoded);
      EXPECT_EQ(m->seeking, 0u);
      EXPECT_EQ(m->video_decoding, 1u);
      VornDecodeWholeFrame(m);
      ASSERT_TRUE(WholePicture(m) == reference[st.frame]);
      if (st.frame < kFrames) {
        VornAdvanceFrame(m);
        VornDecodeWholeFrame(m);
        ASSERT_TRUE(WholePicture(m) == reference[st.frame + 1]);
        VornAdvanceFrame(m);
      }
    }
    VornCloseMovie(m);
  }
}

// --- Seeking with sound ----------------------------------------------------------------------

// What the engine did while a movie with a played track was decoded: each frame whose sound
// was decoded, whether its picture was decoded too, and what held meanwhile.
struct DecodedFrame {
  uint32_t frame, video, sound_on, reader_locked;
  bool operator==(const DecodedFrame&) const = default;
};
struct SoundRecord {
  std::vector<uint8_t> ring_bytes = std::vector<uint8_t>(1 << 16);
  VornSoundRing ring{};
  VornAudioDecoder* decoder = nullptr;
  uint32_t locked = 0;
  std::vector<DecodedFrame> decoded;
  std::vector<uint32_t> switches;  // the sound switch, in order
  ~SoundRecord() { VornAudioDecoderFree(decoder); }
};
std::map<const VornMovie*, SoundRecord*> g_sound;

const VornEngineLinks kRecordingLinks = [] {
  VornEngineLinks l{};
  l.track_ring = [](VornMovie* m, uint32_t) {
    SoundRecord* r = g_sound.at(m);
    r->decoded.push_back({m->current_frame, m->video_decoding, m->sound_on, r->locked});
    r->ring.read = r->ring.write;
    return &r->ring;
  };
  l.track_decoder = [](VornMovie* m, uint32_t) { return g_sound.at(m)->decoder; };
  l.enable_sound = [](VornMovie* m, uint32_t on) {
    g_sound.at(m)->switches.push_back(on);
    m->sound_on = on;
    return on;
  };
  l.lock_reader = [](VornMovie* m) { g_sound.at(m)->locked += 1; };
  l.unlock_reader = [](VornMovie* m) { g_sound.at(m)->locked -= 1; };
  return l;
}();

// A movie of 110 frames at 25 frames per second whose key frames are 1 and 90, playing its
// one track.
struct SoundMovie {
  static std::vector<uint8_t> Bytes() {
    SyntheticMovieOptions o;
    o.width = 32;
    o.height = 24;
    o.frames = 110;
    o.key_interval = 89;
    o.tracks = {SyntheticTrack{11025 | VornTrackDct | VornTrack16Bit, 0}};
    return SyntheticMovie(o).build();
  }
  PlaybackMovie pm;
  SoundRecord record;
  explicit SoundMovie(const std::vector<uint8_t>& bytes) : pm(bytes) {
    record.ring = {record.ring_bytes.data(), uint32_t(record.ring_bytes.size()), 0, 0};
    record.decoder = VornAudioDecoderCreateForTrack(pm->track_formats[0]);
    pm.play_tracks({0});
    pm->links = &kRecordingLinks;
    pm->sound_on = 1;
    g_sound[pm.get()] = &record;
    VornLoadFrame(pm.get(), 1);
  }
  ~SoundMovie() { g_sound.erase(pm.get()); }
  VornMovie* get() { return pm.get(); }
};

TEST(SeekWithSound, DecodesOneSecondBeforeTheFrameAndItsPicturesFromTheKeyFrameOn) {
  const std::vector<uint8_t> bytes = SoundMovie::Bytes();
  ASSERT_TRUE(VornIndexIsKey(load_le32(bytes.data() + VornFrameIndexOffset(1) + 4 * 89)));
  // The planes of every frame, decoded from frame 1 without sound.
  std::vector<std::vector<std::vector<uint8_t>>> reference(1);
  {
    PlaybackMovie plain(bytes);
    VornLoadFrame(plain.get(), 1);
    for (uint32_t f = 1; f <= plain->frames; ++f) {
      VornDecodeWholeFrame(plain.get());
      reference.push_back(CurrentPlanes(plain.get()));
      VornAdvanceFrame(plain.get());
    }
  }
  struct Row {
    const char* name;
    uint32_t decode_first;  // frames decoded in turn before the seek
    uint32_t sound_on;
    uint32_t n, flags;
    uint32_t first, video_from;  // the frames the seek decodes: first to n - 1, pictures from video_from
  } rows[] = {
      {"from the start", 0, 1, 100, 0, 75, 90},
      {"without the lead-in", 0, 1, 100, kVornSeekNoLeadIn, 90, 90},
      {"from past the key frame, within the lead-in", 94, 1, 100, 0, 95, 95},
      {"back, from frame 101", 100, 1, 95, 0, 70, 90},
      {"near the start", 0, 1, 20, 0, 1, 1},
      {"at a frame said to be a key frame", 0, 1, 90, kVornSeekKeyFrame, 65, 90},
      {"with the sound off", 0, 0, 100, 0, 75, 90},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SoundMovie sm(bytes);
    VornMovie* m = sm.get();
    m->sound_on = r.sound_on;
    for (uint32_t i = 0; i < r.decode_first; ++i) {
      VornDecodeWholeFrame(m);
      VornAdvanceFrame(m);
    }
    sm.record.decoded.clear();
    m->skipped_copies = 3;
    VornSeekToFrame(r.n, m, r.flags);
    std::vector<DecodedFrame> expected;
    for (uint32_t f = r.first; f < r.n; ++f) expected.push_back({f, f >= r.video_from ? 1u : 0u, 0, 1});
    EXPECT_TRUE(sm.record.decoded == expected);
    const std::vector<uint32_t> switches = r.sound_on ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{};
    EXPECT_EQ(sm.record.switches, switches);
    EXPECT_EQ(sm.record.locked, 0u);
    EXPECT_EQ(m->sound_on, r.sound_on);
    EXPECT_EQ(m->current_frame, r.n);
    EXPECT_EQ(m->video_decoding, 1u);
    EXPECT_EQ(m->skipped_copies, 0u);
    VornDecodeWholeFrame(m);
    EXPECT_TRUE(CurrentPlanes(m) == reference[r.n]);
    VornFreeChangeMasks(m);
  }
}

// --- Track readers ---------------------------------------------------------------------------

// Every kind of track: 8 and 16 bits, mono and stereo, either transform.
std::vector<CodedTrack> EveryKindOfTrack() {
  std::vector<CodedTrack> tracks;
  const uint32_t rates[] = {22050, 11025, 44100, 8000, 32000, 22050, 16000, 44100};
  for (uint32_t i = 0; i < 8; ++i)
    tracks.push_back(
        CodedTrack{10 + i, rates[i], (i & 1) ? 8u : 16u, (i & 2) ? 2u : 1u, (i & 4) == 0,
                   (i & 1) ? testing_support::AudioSignal::kSpeechLike : testing_support::AudioSignal::kSineSweep});
  return tracks;
}

uint32_t FormatOf(const CodedTrack& t) {
  return t.rate | (t.dct ? VornTrackDct : VornTrackRdft) | (t.channels == 2 ? VornTrackStereo : 0) |
         (t.bits == 16 ? VornTrack16Bit : 0);
}

// The engine decodes each played track's sound into a ring as it decodes the frame.
struct EngineTracks {
  std::vector<std::vector<uint8_t>> memory;
  std::vector<VornSoundRing> rings;
  std::vector<VornAudioDecoder*> decoders;
  ~EngineTracks() {
    for (VornAudioDecoder* d : decoders) VornAudioDecoderFree(d);
  }
  // What track k's ring received since the last call.
  std::vector<uint8_t> take(uint32_t k) {
    VornSoundRing& r = rings[k];
    std::vector<uint8_t> bytes;
    for (uint32_t at = r.read; at != r.write; at = (at + 1) % r.size) bytes.push_back(r.bytes[at]);
    r.read = r.write;
    return bytes;
  }
};
std::map<const VornMovie*, EngineTracks*> g_engine;
const VornEngineLinks kEngineTrackLinks = [] {
  VornEngineLinks l{};
  l.track_ring = [](VornMovie* m, uint32_t k) { return &g_engine.at(m)->rings[k]; };
  l.track_decoder = [](VornMovie* m, uint32_t k) { return g_engine.at(m)->decoders[k]; };
  return l;
}();

// 16-bit samples as the 8-bit samples of a track without 16-bit output.
std::vector<uint8_t> As8Bit(const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < samples.size(); i += 2) out.push_back(uint8_t(samples[i + 1] ^ 0x80));
  return out;
}

TEST(TrackReader, ReadsEveryTracksSoundFrameByFrameAsTheEngineDecodesIt) {
  TempDir dir;
  const std::vector<CodedTrack> kinds = EveryKindOfTrack();
  CodedMovieRecipe recipe;
  recipe.frames = 30;
  recipe.target_bytes = 30000;
  recipe.maximum_bytes = 60000;
  recipe.tracks = kinds;
  const std::string path = dir.file("tracks.vrn");
  std::string error;
  ASSERT_TRUE(testing_support::MakeCodedMovie(path, recipe, &error)) << error;
  SyntheticMovieOptions o;
  o.frames = 12;
  for (const CodedTrack& t : kinds) o.tracks.push_back(SyntheticTrack{FormatOf(t), t.id});
  struct Movie {
    const char* name;
    std::vector<uint8_t> bytes;
  } movies[] = {{"compressor", testing_support::ReadFileBytes(path)}, {"seeded blocks", SyntheticMovie(o).build()}};
  o.frames = 2;
  testing_support::WriteFuzzSeed("movie_open_fuzz", "every_kind_of_track", SyntheticMovie(o).build());
  for (const Movie& mv : movies) {
    SCOPED_TRACE(mv.name);
    PlaybackMovie pm(mv.bytes);
    VornMovie* m = pm.get();
    ASSERT_EQ(m->tracks, kinds.size());
    EngineTracks engine;
    std::vector<uint32_t> played;
    for (uint32_t t = 0; t < m->tracks; ++t) {
      EXPECT_EQ(m->track_formats[t], FormatOf(kinds[t]));
      played.push_back(t);
      engine.memory.emplace_back(1 << 20);
      engine.rings.push_back({engine.memory.back().data(), 1 << 20, 0, 0});
      engine.decoders.push_back(VornAudioDecoderCreateForTrack(m->track_formats[t]));
    }
    pm.play_tracks(played);
    m->links = &kEngineTrackLinks;
    g_engine[m] = &engine;

    // Each track's reader, and one reading the same packets at the other width.
    std::vector<VornTrackReader*> readers, others;
    const uint32_t allocated = m->allocated_bytes;
    for (uint32_t t = 0; t < m->tracks; ++t) {
      VornTrackReader* r = VornTrackReaderOpen(m, t);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->rate, kinds[t].rate);
      EXPECT_EQ(r->bits, kinds[t].bits);
      EXPECT_EQ(r->channels, kinds[t].channels);
      EXPECT_EQ(r->largest_block_bytes, (m->track_sizes[t] + 3) / 4 * 4 / (kinds[t].bits == 16 ? 1 : 2));
      EXPECT_EQ(r->track, t);
      readers.push_back(r);
      pm.track_formats[t] ^= VornTrack16Bit;
      others.push_back(VornTrackReaderOpen(m, t));
      pm.track_formats[t] ^= VornTrack16Bit;
    }
    EXPECT_GT(m->allocated_bytes, allocated + 16 * sizeof(VornTrackReader));

    std::vector<uint64_t> totals(m->tracks);
    VornLoadFrame(m, 1);
    for (uint32_t f = 1; f <= m->frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      ASSERT_EQ(VornDecodeFrameHere(m), 1u);
      for (uint32_t t = 0; t < m->tracks; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const std::vector<uint8_t> decoded = engine.take(t);
        std::vector<uint8_t> out(readers[t]->largest_block_bytes + 16, 0xEE);
        std::vector<uint8_t> other(others[t]->largest_block_bytes + 16, 0xEE);
        const uint32_t got = VornTrackReaderRead(readers[t], out.data());
        const uint32_t got_other = VornTrackReaderRead(others[t], other.data());
        ASSERT_LE(got, readers[t]->largest_block_bytes);
        EXPECT_EQ(out[got], 0xEE);
        out.resize(got);
        other.resize(got_other);
        const bool wide = kinds[t].bits == 16;
        EXPECT_TRUE(out == (wide ? decoded : As8Bit(decoded)));
        // The same packet read 8-bit gives half the bytes.
        EXPECT_TRUE((wide ? As8Bit(out) : out) == (wide ? other : As8Bit(other)));
        totals[t] += got;
      }
      VornAdvanceFrame(m);
    }
    for (uint32_t t = 0; t < m->tracks; ++t) {
      const uint64_t stream = testing_support::DecodedTrackStream(mv.bytes, t).size();
      EXPECT_EQ(totals[t], kinds[t].bits == 16 ? stream : stream / 2) << "track " << t;
      EXPECT_GT(totals[t], 0u);
      VornTrackReaderClose(readers[t]);
      VornTrackReaderClose(others[t]);
    }
    g_engine.erase(m);
    VornFreeChangeMasks(m);
  }
}

TEST(TrackReader, OpensForTracksWithATransformCoderOnly) {
  struct Row {
    uint32_t format, largest;
    bool opens;
    uint32_t largest_block_bytes;
  } rows[] = {
      {22050 | VornTrackDct | VornTrack16Bit, 1001, true, 1004},
      {22050 | VornTrackRdft | VornTrackStereo, 1001, true, 502},
      {22050 | VornTrackRdft | VornTrackDct, 8, true, 4},  // the engine's real DFT
      {22050 | VornTrack16Bit | VornTrackStereo, 1000, false, 0},
      {0, 1000, false, 0},
      {44100 | VornTrackDct | VornTrack16Bit, 0xFFFFFFFF, false, 0},  // no block holds that
      {44100 | VornTrackDct, 0xFFFFFFFF, true, 0x80000000u},
  };
  VornTestFile f;
  for (const Row& r : rows) f.tracks.push_back(VornTestTrack{r.largest, r.format, 0});
  f.frames.resize(1);
  PlaybackMovie pm(f.build());
  VornMovie* m = pm.get();
  for (uint32_t t = 0; t < m->tracks; ++t) {
    SCOPED_TRACE(t);
    const uint32_t allocated = m->allocated_bytes;
    VornTrackReader* r = VornTrackReaderOpen(m, t);
    EXPECT_EQ(r != nullptr, rows[t].opens);
    if (!r) {
      EXPECT_EQ(m->allocated_bytes, allocated);
      continue;
    }
    EXPECT_EQ(r->largest_block_bytes, rows[t].largest_block_bytes);
    EXPECT_EQ(r->decoder->geometry.dct, (rows[t].format & VornTrackRdft) == 0);
    EXPECT_GE(m->allocated_bytes - allocated, sizeof(VornTrackReader) + r->decoder->geometry.block_bytes);
    VornTrackReaderClose(r);
  }
  EXPECT_EQ(VornTrackReaderOpen(m, m->tracks), nullptr);
  EXPECT_EQ(VornTrackReaderOpen(nullptr, 0), nullptr);
  VornTrackReaderClose(nullptr);
  EXPECT_EQ(VornTrackReaderRead(nullptr, nullptr), 0u);
}

// Packets that lie about their size or their place: a read never writes more than the largest
// block, always whole sample frames, and nothing for a packet outside its frame.
TEST(TrackReader, DamagedPacketsNeverWritePastTheLargestBlock) {
  auto packet = [](uint32_t count, size_t blocks) {
    std::vector<uint8_t> p;
    testing_support::PutLe32(p, count);
    for (size_t i = 0; i < blocks; ++i) p.push_back(uint8_t(i * 37 + 11));
    return p;
  };
  VornTestFile f;
  f.tracks = {VornTestTrack{300, 11025 | VornTrackRdft, 0},                                      // 8-bit mono
              VornTestTrack{1000, 22050 | VornTrackDct | VornTrackStereo | VornTrack16Bit, 1}};  // 16-bit stereo
  struct Row {
    const char* name;
    std::vector<uint8_t> first, second;
    uint32_t first_bytes, second_bytes;  // what each read writes
  } rows[] = {
      {"counts far beyond the largest packet", packet(0xFFFFFFFF, 64), packet(0xFFFFFFFF, 64), 150, 1000},
      {"counts of a part of a sample frame", packet(299, 64), packet(998, 64), 149, 996},
      {"counts that fit", packet(100, 64), packet(400, 64), 50, 400},
      {"shorter than a count, and a count of 0", {1, 2, 3}, packet(0, 64), 0, 0},
      {"no packet, and a count without blocks", {}, packet(600, 0), 0, 600},
      {"a first packet running past the frame's end", packet(100, 200), packet(100, 64), 0, 0},
  };
  for (const Row& r : rows) {
    VornTestFrame frame;
    frame.audio = {r.first, r.second};
    frame.video = {1, 2, 3, 4};
    f.frames.push_back(frame);
  }
  // The last frame ends inside its first packet.
  f.edit_index = [](std::vector<uint32_t>& index) { index[6] = index[5] + 4 + 100; };
  const std::vector<uint8_t> bytes = f.build();
  testing_support::WriteFuzzSeed("movie_open_fuzz", "damaged_track_packets", bytes);
  PlaybackMovie pm(bytes);
  VornMovie* m = pm.get();
  VornTrackReader* readers[2] = {VornTrackReaderOpen(m, 0), VornTrackReaderOpen(m, 1)};
  ASSERT_NE(readers[0], nullptr);
  ASSERT_NE(readers[1], nullptr);
  EXPECT_EQ(readers[0]->largest_block_bytes, 150u);
  EXPECT_EQ(readers[1]->largest_block_bytes, 1000u);
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(rows[i].name);
    VornLoadFrame(m, i + 1);
    for (uint32_t t = 0; t < 2; ++t) {
      const uint32_t largest = readers[t]->largest_block_bytes;
      std::unique_ptr<uint8_t[]> out(new uint8_t[largest + 64]);
      std::memset(out.get(), 0xEE, largest + 64);
      EXPECT_EQ(VornTrackReaderRead(readers[t], out.get()), t ? rows[i].second_bytes : rows[i].first_bytes);
      for (uint32_t k = largest; k < largest + 64; ++k) ASSERT_EQ(out[k], 0xEE) << "track " << t;
    }
  }
  // A frame that could not be read has no packets.
  m->frame_data = nullptr;
  uint8_t out[1000];
  EXPECT_EQ(VornTrackReaderRead(readers[1], out), 0u);
  EXPECT_EQ(VornTrackReaderRead(readers[1], nullptr), 0u);
  VornTrackReaderClose(readers[0]);
  VornTrackReaderClose(readers[1]);
}

}  // namespace
