// The QuickTime readers on a scripted movie service: the connection, every way an open fails,
// the frame counts and rates, stepping through a movie's times, the sound exported in chunks
// and the silence after it.
#include "media/input/quicktime_readers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/quicktime.h"
#include "testing/fake_quicktime.h"

namespace {

using testing_support::FakeFrame;
using testing_support::FakeMovie;
using testing_support::FakeMovieService;
using testing_support::FakeMovieServiceScope;
using testing_support::FakeTrack;
using Calls = std::vector<std::string>;

// Compared character for character with what the picture reader sends when its open of a movie
// fails with the service's bad-name error, so it must stay identical to the reader's own text.
const char* const kBadFileNameText =
    "QuickTime couldn't open this file, probably because it was a\nlong filename or used unusual characters.\n\nYou "
    "might have to rename or move this file if you want QT\nto read it.\n\nYes, this is ridiculous.";
const char* const kNoExporterText =
    "QuickTime was not installed with authoring support!\n\nThis means you can't export the audio in your "
    "movies.\n\nPlease redownload and reinstall QuickTime and choose\nthe Full installation (or the Custom "
    "installation with\nauthoring support).";
// The reader's export-failure format filled in by its %i with -2019, the error the first-export
// row scripts for the exporter.
const char* const kExportFailedAtMinus2019Text =
    "QuickTime was not able to decompress the audio track (error -2019)!\n\nThis means either the full version of "
    "QuickTime isn't installed,\nor your input file uses an obscure or broken audio codec.\n\nIn either case, this "
    "means you can't export the audio in your movies.\n\nPlease try redownloading and reinstalling QuickTime and "
    "choose\nthe Full installation (sometimes uninstalling first helps).";

// Gives each picture a value of its own, so a test can tell which picture was drawn. For example,
// picture 0 is 0x01000000 and picture 3 is 0x04000003, so even picture 0 is never zero.
uint32_t Fill(uint32_t n) { return 0x01000000u * (n + 1) + n; }

// Every message a reader reported, with its type.
struct Messages {
  // Kept in a function-local static so the plain callback can reach it without a fixture; it is
  // shared by every test, and SetUp or the test clears it before an open.
  static std::vector<std::pair<std::string, uint32_t>>& Seen() {
    static std::vector<std::pair<std::string, uint32_t>> seen;
    return seen;
  }
  // Has the shape the readers call a StatusCallback with; it records each report with its type and
  // answers 0.
  static uint32_t Callback(const char* text, uint32_t type) {
    Seen().emplace_back(text, type);
    return 0;
  }
};

// The one message reported, as a warning in a box; none when `message` is null.
void ExpectReported(const char* message) {
  if (!message) {
    EXPECT_TRUE(Messages::Seen().empty());
    return;
  }
  // ASSERT rather than EXPECT, so the check stops before element 0 is read from an empty or longer
  // list.
  ASSERT_EQ(Messages::Seen().size(), 1u);
  EXPECT_EQ(Messages::Seen()[0].first, message);
  // 4 is the type the readers report their warnings with.
  EXPECT_EQ(Messages::Seen()[0].second, 4u);
}

// `video_media` decides whether the picture reader counts the track's samples or works frames out
// from the movie's time. A depth of 32 is what makes the reader report alpha.
FakeTrack VisualTrack(bool video_media, uint32_t samples, uint32_t depth = 24) {
  FakeTrack t;
  t.characteristic = qt::Characteristic::kVisual;
  t.video_media = video_media;
  t.sample_count = samples;
  t.depth = depth;
  return t;
}

// The rate goes into the 16.16 fixed-point field that the sound reader shifts right by 16. For
// example, 8000 becomes 8000 << 16.
FakeTrack SoundTrack(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t frames) {
  FakeTrack t;
  t.characteristic = qt::Characteristic::kAudible;
  t.sample_count = frames;
  t.sound = {channels, bits, rate << 16};
  return t;
}

// A 4 x 2 movie of `frames` pictures, one every 150 units at time scale 600; picture n fills
// every pixel with 0x01000000 x (n + 1) + n.
FakeMovie PictureMovie(uint32_t frames = 4) {
  FakeMovie m;
  m.time_scale = 600;
  // Duration 150 x frames at time scale 600: 4 pictures make 600 units, one second.
  m.duration = int32_t(150 * frames);
  m.tracks = {VisualTrack(true, frames)};
  for (uint32_t n = 0; n < frames; ++n) m.frames.push_back({int32_t(150 * n), Fill(n), {}});
  return m;
}

// `seconds` of sound whose bytes count up (each byte its index modulo 251), so that any skip
// or repeat shows.
FakeMovie SoundMovie(uint32_t rate, uint32_t bits, uint32_t channels, int32_t time_scale, double seconds) {
  FakeMovie m;
  m.time_scale = time_scale;
  // Both counts are truncated. For example, 8000 Hz, 16 bits, mono and 1.0 s at time scale 600
  // give duration 600, 8000 frames and 16000 bytes of PCM.
  m.duration = int32_t(seconds * time_scale);
  const uint32_t frames = uint32_t(seconds * rate);
  m.tracks = {SoundTrack(rate, bits, channels, frames)};
  m.pcm.resize(size_t(frames) * channels * bits / 8);
  for (size_t i = 0; i < m.pcm.size(); ++i) m.pcm[i] = uint8_t(i % 251);
  return m;
}

class QuickTimeReaders : public ::testing::Test {
 protected:
  // The connection state is a process-wide static in the reader, so a shutdown first keeps a
  // running or failed connection from an earlier test from carrying over. TakeCalls empties the
  // fake's call log.
  void SetUp() override {
    QELQTShutdown();
    fake.TakeCalls();
    Messages::Seen().clear();
  }
  // Every movie, exporter and attached frame buffer must be released by now, which catches a leak
  // on any success or failure path.
  void TearDown() override {
    QELQTShutdown();
    EXPECT_EQ(fake.live_movies, 0);
    EXPECT_EQ(fake.live_exporters, 0);
    EXPECT_EQ(fake.attached_buffers, 0);
  }
  // The calls of kind `kind` ("DrawAt", "Export"...) since the last look.
  Calls Taken(const std::string& kind) {
    // TakeCalls empties the log, so calls of other kinds are dropped too. A call is kept only when
    // it starts with the kind followed by a space: "Export 0 600" is kept for "Export".
    Calls kept;
    for (const std::string& c : fake.TakeCalls())
      if (c.compare(0, kind.size() + 1, kind + " ") == 0) kept.push_back(c);
    return kept;
  }
  // Reads `bytes` in pieces of the sizes given, in turn.
  std::vector<uint8_t> ReadSound(QTSFile* reader, size_t bytes, const std::vector<uint32_t>& pieces) {
    std::vector<uint8_t> got;
    // Cycles through the piece sizes and trims the last to what remains. For example, 2010 bytes
    // in pieces {1000, 7} are asked as 1000, 7, 1000 and 3.
    for (size_t i = 0; got.size() < bytes; ++i) {
      const uint32_t ask = uint32_t(std::min<size_t>(pieces[i % pieces.size()], bytes - got.size()));
      std::vector<uint8_t> piece(ask);
      const uint32_t n = QTSFileGet(reader, piece.data(), ask);
      EXPECT_EQ(n, ask) << "at byte " << got.size();
      // A short answer stops the loop before a part-filled piece is appended, so the mismatch
      // shows once rather than as garbage.
      if (n != ask) break;
      got.insert(got.end(), piece.begin(), piece.end());
    }
    return got;
  }

  FakeMovieService fake;
  // Declared after `fake`, so it is built after the fake and destroyed before it.
  FakeMovieServiceScope scope{&fake};
};

std::vector<uint32_t> Pixels(const QTFile* reader) {
  std::vector<uint32_t> seen;
  for (uint32_t y = 0; y < reader->height; ++y)
    for (uint32_t x = 0; x < reader->width; ++x) {
      uint32_t v;
      // Steps rows by the reader's pitch rather than width x 4, so padding past a row is never
      // read. memcpy reads the pixel without an aligned load.
      std::memcpy(&v, reader->pixels + size_t(y) * reader->pitch + size_t(x) * 4, 4);
      seen.push_back(v);
    }
  return seen;
}

bool AllPixelsAre(const QTFile* reader, uint32_t value) {
  for (uint32_t v : Pixels(reader))
    if (v != value) return false;
  return true;
}

// --- The connection ----------------------------------------------------------------------------

TEST_F(QuickTimeReaders, AFailedStartIsNotTriedAgainUntilAShutdown) {
  fake.movies["/m/a.mov"] = PictureMovie();
  // Initialise fails, so the reader marks the connection failed. It makes no Terminate call
  // because only a failed EnterMovieToolbox calls Terminate.
  fake.initialise_error = -1;
  EXPECT_EQ(QTFileOpen("/m/a.mov", 0, 0, nullptr), nullptr);
  EXPECT_EQ(fake.TakeCalls(), (Calls{"Initialise"}));
  // Even with Initialise fixed, the failed state holds, so neither reader calls the service at
  // all.
  fake.initialise_error = 0;
  EXPECT_EQ(QTFileOpen("/m/a.mov", 0, 0, nullptr), nullptr);
  EXPECT_EQ(QTSFileOpen("/m/a.mov", 0, nullptr), nullptr);
  EXPECT_TRUE(fake.TakeCalls().empty());
  // No connection was open: nothing to end, and the answer is 0.
  fake.terminate_answer = 5;
  // Nothing was running, so the shutdown answers 0 without calling Terminate. It still resets the
  // state, which lets the next open connect.
  EXPECT_EQ(QELQTShutdown(), 0);
  EXPECT_TRUE(fake.TakeCalls().empty());
  QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  const Calls calls = fake.TakeCalls();
  ASSERT_GE(calls.size(), 3u);
  // A fresh connection starts with these three calls in this order.
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 3), (Calls{"Initialise", "EnterMovieToolbox", "OpenMovie /m/a.mov"}));
  QTFileClose(reader);
}

TEST_F(QuickTimeReaders, AFailedEntryTerminatesTheServiceAgain) {
  fake.movies["/m/a.mov"] = PictureMovie();
  // EnterMovieToolbox fails after Initialise succeeded, so the reader terminates the service and
  // marks the connection failed. The later picture open then makes no calls.
  fake.enter_error = -2;
  EXPECT_EQ(QTSFileOpen("/m/a.mov", 0, nullptr), nullptr);
  EXPECT_EQ(fake.TakeCalls(), (Calls{"Initialise", "EnterMovieToolbox", "Terminate"}));
  EXPECT_EQ(QTFileOpen("/m/a.mov", 0, 0, nullptr), nullptr);
  EXPECT_TRUE(fake.TakeCalls().empty());
}

TEST_F(QuickTimeReaders, OneConnectionServesBothReadersUntilTheShutdownAnswersTheTermination) {
  fake.movies["/m/a.mov"] = PictureMovie();
  fake.movies["/m/s.mov"] = SoundMovie(8000, 16, 1, 600, 1.0);
  QTFile* pictures = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(pictures, nullptr);
  // Drops the picture open's calls, so the sound open's first call can be checked alone.
  fake.TakeCalls();
  QTSFile* sound = QTSFileOpen("/m/s.mov", 0, nullptr);
  ASSERT_NE(sound, nullptr);
  // The connection is already running, so the sound open goes straight to OpenMovie with no second
  // Initialise.
  EXPECT_EQ(fake.TakeCalls().front(), "OpenMovie /m/s.mov");
  QTFileClose(pictures);
  QTSFileClose(sound);
  fake.TakeCalls();
  fake.terminate_answer = 7;
  // The shutdown passes back whatever Terminate answers.
  EXPECT_EQ(QELQTShutdown(), 7);
  EXPECT_EQ(fake.TakeCalls(), (Calls{"LeaveMovieToolbox", "Terminate"}));
  // A second shutdown finds nothing running: it answers 0 and calls nothing.
  EXPECT_EQ(QELQTShutdown(), 0);
  EXPECT_TRUE(fake.TakeCalls().empty());
  // The next open connects anew.
  pictures = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(fake.TakeCalls().front(), "Initialise");
  QTFileClose(pictures);
}

// A plain test without the fixture: it swaps the installed service out for null, keeps the old one
// and restores it at the end.
TEST(QuickTimeProductionService, IsNotAvailableSoEveryOpenFailsWithoutAMessage) {
  qt::MovieService* installed = qt::SetMovieServiceForTesting(nullptr);
  // Resets the connection state first, so the opens below really try to connect.
  QELQTShutdown();
  Messages::Seen().clear();
  EXPECT_EQ(QTFileOpen("/m/a.mov", 0, 0, Messages::Callback), nullptr);
  EXPECT_EQ(QTSFileOpen("/m/a.mov", 0, Messages::Callback), nullptr);
  EXPECT_EQ(QTFileOpen("/m/a.mov", 30, 1, Messages::Callback), nullptr);
  EXPECT_TRUE(Messages::Seen().empty());
  EXPECT_EQ(QELQTShutdown(), 0);
  qt::SetMovieServiceForTesting(installed);
}

// --- Opening pictures --------------------------------------------------------------------------

TEST_F(QuickTimeReaders, PictureOpenFailsCleanlyInEveryWay) {
  // Each row scripts one failure. By default it uses the usual name and expects no message.
  struct Row {
    const char* what;
    std::function<void(FakeMovieService&, FakeMovie&)> script;
    std::string name = "/m/a.mov";
    const char* message = nullptr;
  } rows[] = {
      {"a name the service cannot take", [](FakeMovieService& s, FakeMovie&) { s.open_errors["/m/a.mov"] = -37; },
       "/m/a.mov", kBadFileNameText},
      {"a file that does not open", [](FakeMovieService&, FakeMovie&) {}, "/m/missing.mov"},
      {"a name longer than any path", [](FakeMovieService&, FakeMovie&) {}, "/m/" + std::string(800, 'n')},
      {"no visual track", [](FakeMovieService&, FakeMovie& m) { m.tracks = {SoundTrack(8000, 8, 1, 10)}; }},
      {"time scale 0", [](FakeMovieService&, FakeMovie& m) { m.time_scale = 0; }},
      {"duration 0", [](FakeMovieService&, FakeMovie& m) { m.duration = 0; }},
      {"no frames", [](FakeMovieService&, FakeMovie& m) { m.tracks = {VisualTrack(true, 0)}; }},
      {"no frames at the time's rate",
       [](FakeMovieService&, FakeMovie& m) {
         m.tracks = {VisualTrack(false, 5)};
         m.frames.clear();
         // The track is not video media and the frames are gone, so frames come from time: 30 x 15
         // / (600 x 1) = 0. The open fails on zero frames.
         m.duration = 30;  // a 20th of a frame at 15 per second
       }},
      {"an empty box",
       [](FakeMovieService&, FakeMovie& m) {
         // The box is {left, top, right, bottom}, as the size test's {10, 20, 15, 23} giving 5 x 3
         // shows, so left = right = 3 makes the width 0.
         m.box = {3, 0, 3, 2};
       }},
      {"a frame buffer the movie does not take", [](FakeMovieService&, FakeMovie& m) { m.refuse_frame_buffer = true; }},
      {"rows that would run past the buffer", [](FakeMovieService&, FakeMovie& m) { m.surface_row_extra = 4; }},
      {"rows shorter than the picture", [](FakeMovieService&, FakeMovie& m) { m.surface_row_extra = -4; }},
      {"a surface before the buffer", [](FakeMovieService&, FakeMovie& m) { m.surface_offset = -16; }},
      {"a surface past the buffer's start", [](FakeMovieService&, FakeMovie& m) { m.surface_offset = 16; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeMovie movie = PictureMovie();
    r.script(fake, movie);
    // The fake outlives the rows, so each row stores its own freshly scripted movie.
    fake.movies["/m/a.mov"] = movie;
    Messages::Seen().clear();
    EXPECT_EQ(QTFileOpen(r.name.c_str(), 0, 0, Messages::Callback), nullptr);
    ExpectReported(r.message);
    // Every failure path must free the movie and detach any buffer it attached.
    EXPECT_EQ(fake.live_movies, 0);
    EXPECT_EQ(fake.attached_buffers, 0);
    for (const std::string& c : fake.TakeCalls()) {
      // The attach guard is declared after the movie's owner, so it is destroyed first and
      // detaches before the movie is deleted. This check holds that order.
      EXPECT_NE(c, "DisposeMovie while attached");
      // A failed open never draws.
      EXPECT_EQ(c.rfind("DrawAt", 0), std::string::npos);
    }
    // The fake persists across rows, so the bad-name error must not leak into the next row.
    fake.open_errors.clear();
  }
}

TEST_F(QuickTimeReaders, PictureOpenTellsSizeRateSoundAndAlpha) {
  struct Row {
    uint32_t depth;
    bool audible;
    uint32_t want_alpha, want_sound;
  } rows[] = {{24, false, 0, 0}, {32, false, 1, 0}, {32, true, 1, 1}, {16, true, 0, 1}};
  for (const Row& r : rows) {
    FakeMovie movie = PictureMovie();
    // Gives a 5 x 3 picture away from the origin. The reader moves the box to 0 0 5 3, and the
    // pitch 5 x 4 = 20 is already a multiple of 4.
    movie.box = {10, 20, 15, 23};
    movie.tracks = {VisualTrack(true, 4, r.depth)};
    if (r.audible) movie.tracks.push_back(SoundTrack(8000, 8, 1, 100));
    fake.movies["/m/a.mov"] = movie;
    QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->width, 5u);
    EXPECT_EQ(reader->height, 3u);
    EXPECT_EQ(reader->pitch, 20u);
    EXPECT_EQ(reader->bits, 32u);
    EXPECT_EQ(reader->frame_count, 4u);
    // Time scale x frame count over duration: 2400 / 600.
    EXPECT_EQ(reader->rate_numerator, 4u);
    EXPECT_EQ(reader->rate_denominator, 1u);
    EXPECT_EQ(reader->has_alpha, r.want_alpha);
    EXPECT_EQ(reader->has_sound, r.want_sound);
    EXPECT_NE(reader->pixels, nullptr);
    Calls calls = fake.TakeCalls();
    // SetBox must come before the buffer is attached, and high quality after. They are found by
    // search because the connection and open calls come first.
    const Calls wanted = {"SetBox 0 0 5 3", "AttachFrameBuffer 5 3 20", "SetHighQuality"};
    auto at = std::find(calls.begin(), calls.end(), wanted[0]);
    ASSERT_GE(calls.end() - at, 3);
    EXPECT_EQ(Calls(at, at + 3), wanted);
    QTFileClose(reader);
    // Closing detaches before disposing of the movie.
    EXPECT_EQ(fake.TakeCalls(), (Calls{"DetachFrameBuffer", "DisposeMovie"}));
  }
}

TEST_F(QuickTimeReaders, NamesReachTheServiceAsFullPaths) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A root working directory would otherwise give "//clip.mov".
  const std::string full = std::string(cwd == std::string("/") ? "" : cwd) + "/clip.mov";
  fake.movies[full] = PictureMovie();
  // The reader expands the name to a full path before opening it, so "./sub/../clip.mov" is
  // expected to reach the service as the working directory's clip.mov.
  QTFile* reader = QTFileOpen("./sub/../clip.mov", 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  // Index 2, because the fresh connection's Initialise and EnterMovieToolbox come first.
  EXPECT_EQ(fake.TakeCalls()[2], "OpenMovie " + full);
  QTFileClose(reader);
}

TEST_F(QuickTimeReaders, FrameCountAndRateFollowTheMovieOrTheRateGiven) {
  struct Row {
    const char* what;
    bool video_media;
    std::vector<int32_t> interesting_times;
    uint32_t rate_numerator, rate_denominator;
    int32_t time_scale, duration;
    uint32_t want_frames, want_numerator, want_denominator;
  } rows[] = {
      // A movie with video media counts its samples.
      {"video media", true, {}, 0, 0, 600, 6000, 7, 7, 10},
      // Other visual media with no time of change: the rate given, 15/1 when either term is 0.
      {"no change, no rate", false, {}, 0, 0, 600, 6000, 150, 15, 1},
      {"no change, no numerator", false, {}, 0, 5, 600, 6000, 150, 15, 1},
      {"no change, no denominator", false, {}, 24, 0, 600, 6000, 150, 15, 1},
      {"no change, 24/1", false, {}, 24, 1, 600, 6000, 240, 24, 1},
      {"no change, NTSC", false, {}, 30000, 1001, 600, 6000, 299, 299, 10},
      {"no change, another time scale", false, {}, 0, 0, 90000, 900000, 150, 15, 1},
      // A picture that may change at any time: the NTSC rate, whatever rate was given.
      {"change at 1", false, {1, 2, 3}, 24, 1, 600, 6000, 299, 299, 10},
      // Changes of its own: the samples again.
      {"changes of its own", false, {20, 40}, 24, 1, 600, 6000, 7, 7, 10},
      // Long movies: time scale x frame count beyond 32 bits.
      {"long movie", true, {}, 0, 0, 90000, 150000000, 0, 30, 1},
      // No frame count beyond what a signed count holds.
      {"frames beyond a signed count", false, {}, 100, 1, 1, 2000000000, 0x7FFFFFFF, 0x7FFFFFFF, 2000000000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeMovie movie;
    movie.time_scale = r.time_scale;
    movie.duration = r.duration;
    // A want of 0 marks rows whose frames come from the track, and those tracks get 50000 samples.
    movie.tracks = {VisualTrack(r.video_media, r.want_frames ? 7 : 50000)};
    movie.interesting_times = r.interesting_times;
    fake.movies["/m/a.mov"] = movie;
    QTFile* reader = QTFileOpen("/m/a.mov", r.rate_numerator, r.rate_denominator, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->frame_count, r.want_frames ? r.want_frames : 50000u);
    EXPECT_EQ(reader->rate_numerator, r.want_numerator);
    EXPECT_EQ(reader->rate_denominator, r.want_denominator);
    QTFileClose(reader);
  }
}

// --- Reading pictures --------------------------------------------------------------------------

TEST_F(QuickTimeReaders, EachGetStepsToItsFrameAndStaysAtTheEnd) {
  fake.movies["/m/a.mov"] = PictureMovie(4);
  QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  fake.TakeCalls();
  EXPECT_EQ(QTFileGet(reader), 0u);
  // Frame 0's target is 0, and the next change at 150 lies beyond it, so nothing steps and time 0
  // is drawn. DataSize covers 600 / 4 = 150 units.
  EXPECT_EQ(fake.TakeCalls(), (Calls{"NextInterestingTime 0", "DrawAt 0", "DataSize 0 150"}));
  EXPECT_TRUE(AllPixelsAre(reader, Fill(0)));
  EXPECT_EQ(reader->source_frame_bytes, 450u);
  QTFileGet(reader);
  // Frame 1's target is 1 x 600 / 4 = 150. The reader steps to 150 and draws, then stops because
  // the next change, 300, lies past the target.
  EXPECT_EQ(fake.TakeCalls(),
            (Calls{"NextInterestingTime 0", "DrawAt 150", "NextInterestingTime 150", "DataSize 150 150"}));
  EXPECT_TRUE(AllPixelsAre(reader, Fill(1)));
  QTFileGet(reader);
  QTFileGet(reader);
  EXPECT_TRUE(AllPixelsAre(reader, Fill(3)));
  // Past the last change the movie answers no next time: the picture stays.
  fake.TakeCalls();
  QTFileGet(reader);
  // Frame 4's target is 600, but no change follows 450, so the reader redraws 450.
  EXPECT_EQ(fake.TakeCalls(), (Calls{"NextInterestingTime 450", "DrawAt 450", "DataSize 450 150"}));
  QTFileGet(reader);
  EXPECT_TRUE(AllPixelsAre(reader, Fill(3)));
  // Six Gets, and each pumps the service once.
  EXPECT_EQ(fake.pumps, 6);
  QTFileClose(reader);
}

TEST_F(QuickTimeReaders, FramesRepeatOrSkipWhereTheFrameRateDiffersFromTheChanges) {
  struct Row {
    const char* what;
    uint32_t frames;                  // of the reader
    std::vector<int32_t> changes;     // the movie's pictures
    std::vector<uint32_t> shown;      // the picture of each frame read
    std::vector<int32_t> last_draws;  // of the last frame read
  } rows[] = {
      {"more frames than changes", 4, {0, 300}, {0, 0, 1, 1}, {300}},
      {"fewer frames than changes", 2, {0, 150, 300, 450}, {0, 2}, {150, 300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeMovie movie;
    movie.duration = 600;
    movie.tracks = {VisualTrack(true, r.frames)};
    for (size_t n = 0; n < r.changes.size(); ++n) movie.frames.push_back({r.changes[n], Fill(uint32_t(n)), {}});
    fake.movies["/m/a.mov"] = movie;
    QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    for (uint32_t picture : r.shown) {
      // Clearing the log before each Get leaves only the last frame's calls for the draw check
      // below.
      fake.TakeCalls();
      QTFileGet(reader);
      EXPECT_TRUE(AllPixelsAre(reader, Fill(picture))) << picture;
    }
    Calls draws;
    for (const std::string& c : fake.calls)
      if (c.rfind("DrawAt ", 0) == 0) draws.push_back(c);
    Calls want;
    for (int32_t t : r.last_draws) want.push_back("DrawAt " + std::to_string(t));
    EXPECT_EQ(draws, want);
    QTFileClose(reader);
  }
}

TEST_F(QuickTimeReaders, GotoStepsForwardFromTheStartToTheFrame) {
  FakeMovie movie;
  movie.duration = 1200;
  movie.tracks = {VisualTrack(true, 20)};
  for (uint32_t n = 0; n < 20; ++n) movie.frames.push_back({int32_t(60 * n), Fill(n), {}});
  fake.movies["/m/a.mov"] = movie;
  QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < 14; ++i) QTFileGet(reader);
  // Goto rewinds to time 0. Frame 10's target, 10 x 1200 / 20 = 600, is then reached by stepping
  // through every change from 60 to 600.
  QTFileGoto(reader, 10);
  fake.TakeCalls();
  QTFileGet(reader);
  Calls draws;
  for (const std::string& c : Taken("DrawAt")) draws.push_back(c);
  Calls want;
  for (int n = 1; n <= 10; ++n) want.push_back("DrawAt " + std::to_string(60 * n));
  EXPECT_EQ(draws, want);
  EXPECT_TRUE(AllPixelsAre(reader, Fill(10)));
  // Frame 11's target is 660: one step on from 600.
  QTFileGet(reader);
  EXPECT_TRUE(AllPixelsAre(reader, Fill(11)));
  QTFileClose(reader);
}

TEST_F(QuickTimeReaders, WideFramesKeepTheirWholeRowStep) {
  FakeMovie movie = PictureMovie(2);
  movie.box = {0, 0, 4100, 2};
  std::vector<uint32_t> pixels(4100 * 2);
  // Every pixel gets a varied value, so a row placed at the wrong offset shows.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u);
  // Only picture 1 carries these pixels, so the second Get is the one that draws them.
  movie.frames[1].pixels = pixels;
  fake.movies["/m/a.mov"] = movie;
  QTFile* reader = QTFileOpen("/m/a.mov", 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  // 4100 x 4 = 16400, already a multiple of 4.
  EXPECT_EQ(reader->pitch, 16400u);
  QTFileGet(reader);
  QTFileGet(reader);
  EXPECT_EQ(Pixels(reader), pixels);
  QTFileClose(reader);
}

// --- Opening sound -----------------------------------------------------------------------------

TEST_F(QuickTimeReaders, SoundOpenFailsCleanlyInEveryWay) {
  struct Row {
    const char* what;
    std::function<void(FakeMovieService&, FakeMovie&)> script;
    const char* message = nullptr;
  } rows[] = {
      // The sound reader tells nothing of a name the service cannot take.
      {"a name the service cannot take", [](FakeMovieService& s, FakeMovie&) { s.open_errors["/m/s.mov"] = -37; }},
      {"no sound track", [](FakeMovieService&, FakeMovie& m) { m.tracks = {VisualTrack(true, 4)}; }},
      {"no sound description", [](FakeMovieService&, FakeMovie& m) { m.tracks[0].has_sound_format = false; }},
      {"no channels", [](FakeMovieService&, FakeMovie& m) { m.tracks[0].sound.channels = 0; }},
      {"no bits", [](FakeMovieService&, FakeMovie& m) { m.tracks[0].sound.bits = 0; }},
      {"samples of part bytes", [](FakeMovieService&, FakeMovie& m) { m.tracks[0].sound.bits = 12; }},
      {"a rate below 1", [](FakeMovieService&, FakeMovie& m) { m.tracks[0].sound.rate_fixed = 0x8000; }},
      {"time scale 0", [](FakeMovieService&, FakeMovie& m) { m.time_scale = 0; }},
      {"duration 0", [](FakeMovieService&, FakeMovie& m) { m.duration = 0; }},
      {"no exporter", [](FakeMovieService& s, FakeMovie&) { s.has_exporter = false; }, kNoExporterText},
      {"a format the exporter refuses", [](FakeMovieService& s, FakeMovie&) { s.exporter_refuses_format = true; }},
      {"a first export that fails", [](FakeMovieService& s, FakeMovie&) { s.export_errors = {-2019}; },
       kExportFailedAtMinus2019Text},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a fresh fake. The shutdown after it resets the connection, so the open
    // connects to that fake from the start.
    fake = FakeMovieService();
    FakeMovie movie = SoundMovie(8000, 16, 1, 600, 1.0);
    r.script(fake, movie);
    fake.movies["/m/s.mov"] = movie;
    Messages::Seen().clear();
    QELQTShutdown();
    EXPECT_EQ(QTSFileOpen("/m/s.mov", 0, Messages::Callback), nullptr);
    ExpectReported(r.message);
    EXPECT_EQ(fake.live_movies, 0);
    EXPECT_EQ(fake.live_exporters, 0);
  }
}

TEST_F(QuickTimeReaders, SoundOpenTellsFormatTotalAndTheVideosRate) {
  struct Row {
    const char* what;
    uint32_t rate_fixed, bits, channels, frames;
    int32_t time_scale, duration;
    int video;  // 0 none, 1 enabled, 2 disabled
    uint32_t video_frames;
    uint32_t want_rate, want_block, want_total, want_numerator, want_denominator;
  } rows[] = {
      {"stereo with video", 44100u << 16, 16, 2, 88200, 600, 1200, 1, 48, 44100, 4, 352800, 24, 1},
      {"mono without video", 22050u << 16, 8, 1, 22050, 600, 600, 0, 0, 22050, 1, 22050, 0, 600},
      {"a disabled video track", 22050u << 16, 8, 1, 22050, 600, 600, 2, 15, 22050, 1, 22050, 0, 600},
      {"a rate with a fraction", 0x56EE8BA3u, 16, 1, 1000, 600, 600, 0, 0, 22254, 2, 2000, 0, 600},
      {"a long movie", 48000u << 16, 16, 2, 1000, 90000, 150000000, 1, 50000, 48000, 4, 4000, 30, 1},
      {"a total beyond 32 bits", 48000u << 16, 16, 2, 0xFFFFFFFF, 600, 600, 0, 0, 48000, 4, 0xFFFFFFFC, 0, 600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeMovie movie;
    movie.time_scale = r.time_scale;
    movie.duration = r.duration;
    FakeTrack sound = SoundTrack(0, r.bits, r.channels, r.frames);
    sound.sound.rate_fixed = r.rate_fixed;
    movie.tracks = {sound};
    if (r.video) {
      movie.tracks.push_back(VisualTrack(true, r.video_frames));
      movie.tracks.back().enabled = r.video == 1;
    }
    fake.movies["/m/s.mov"] = movie;
    fake.output_formats.clear();
    QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->rate, r.want_rate);
    EXPECT_EQ(reader->bits, r.bits);
    EXPECT_EQ(reader->channels, r.channels);
    EXPECT_EQ(reader->block_size, r.want_block);
    EXPECT_EQ(reader->total_bytes, r.want_total);
    EXPECT_EQ(reader->rate_numerator, r.want_numerator);
    EXPECT_EQ(reader->rate_denominator, r.want_denominator);
    // The exporter is asked for the track's channels and bits at the whole rate.
    ASSERT_EQ(fake.output_formats.size(), 1u);
    EXPECT_EQ(fake.output_formats[0].channels, r.channels);
    EXPECT_EQ(fake.output_formats[0].bits, r.bits);
    EXPECT_EQ(fake.output_formats[0].rate_fixed, r.want_rate << 16);
    // A trial export of the first second.
    EXPECT_EQ(Taken("Export"), (Calls{"Export 0 " + std::to_string(std::min(r.duration, r.time_scale))}));
    QTSFileClose(reader);
  }
}

TEST_F(QuickTimeReaders, TheTrackNumberChoosesAmongTheSoundTracks) {
  FakeMovie movie = SoundMovie(8000, 8, 1, 600, 1.0);
  movie.tracks = {VisualTrack(true, 4), SoundTrack(8000, 8, 1, 8000), SoundTrack(11025, 8, 2, 11025),
                  SoundTrack(22050, 16, 1, 22050)};
  fake.movies["/m/s.mov"] = movie;
  const uint32_t rates[] = {8000, 8000, 11025, 22050};
  // Tracks 0 and 1 both choose the first sound track, because the reader raises 0 to 1. The visual
  // track is not counted among them.
  for (uint32_t track = 0; track < 4; ++track) {
    QTSFile* reader = QTSFileOpen("/m/s.mov", track, nullptr);
    ASSERT_NE(reader, nullptr) << track;
    EXPECT_EQ(reader->rate, rates[track]) << track;
    QTSFileClose(reader);
  }
  // There are only three sound tracks, so a fourth does not exist.
  EXPECT_EQ(QTSFileOpen("/m/s.mov", 4, nullptr), nullptr);
}

// --- Reading sound -----------------------------------------------------------------------------

TEST_F(QuickTimeReaders, SoundComesWholeInPiecesWhateverTheTimeScale) {
  struct Row {
    uint32_t rate, bits, channels;
    int32_t time_scale;
    double seconds;
    std::vector<uint32_t> pieces;
  } rows[] = {
      {44100, 16, 1, 600, 2.5, {1000, 7, 65536}},
      {44100, 16, 2, 44100, 2.0, {4096}},
      {22050, 8, 2, 1000, 1.5, {333, 100000}},
      {48000, 16, 2, 90000, 3.25, {1 << 20}},
      {8000, 8, 1, 30, 2.0, {1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + " Hz at time scale " + std::to_string(r.time_scale));
    FakeMovie movie = SoundMovie(r.rate, r.bits, r.channels, r.time_scale, r.seconds);
    fake.movies["/m/s.mov"] = movie;
    QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->total_bytes, movie.pcm.size());
    EXPECT_EQ(ReadSound(reader, movie.pcm.size(), r.pieces), movie.pcm);
    // Every export covers the next second of time units, or what is left.
    Calls want;
    for (int32_t t = 0; t < movie.duration; t += r.time_scale)
      want.push_back("Export " + std::to_string(t) + " " + std::to_string(std::min(r.time_scale, movie.duration - t)));
    EXPECT_EQ(Taken("Export"), want);
    // Nothing is left: silence, with no further export.
    uint8_t tail[64];
    // With no duration left, the reader gives 16 bytes of silence and makes no export: 128, the
    // midpoint, for 8-bit samples, and 0 otherwise.
    EXPECT_EQ(QTSFileGet(reader, tail, sizeof tail), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(tail[i], r.bits == 8 ? 128 : 0);
    EXPECT_TRUE(Taken("Export").empty());
    QTSFileClose(reader);
    // Closing frees the exporter before the movie.
    EXPECT_EQ(fake.TakeCalls(), (Calls{"CloseExporter", "DisposeMovie"}));
  }
}

TEST_F(QuickTimeReaders, EveryHeaderKindGivesItsByteCountAndNoneReachesPastTheExport) {
  struct Row {
    const char* what;
    qt::SoundHeaderKind kind;
    uint32_t header_bytes;
    uint32_t compressed_frame_bytes;
    int64_t overstates;
    // 2000 Hz stereo 16-bit gives 2000 x 4 = 8000 bytes per second.
    size_t want_bytes;  // of each second (2000 frames of 4 bytes)
  } rows[] = {
      {"standard", qt::SoundHeaderKind::kStandard, 22, 0, 0, 8000},
      {"extended", qt::SoundHeaderKind::kExtended, 64, 0, 0, 8000},
      {"compressed", qt::SoundHeaderKind::kCompressed, 40, 0, 0, 8000},
      {"compressed, fewer bytes per frame", qt::SoundHeaderKind::kCompressed, 40, 2, 0, 4000},
      {"standard, length past the export", qt::SoundHeaderKind::kStandard, 22, 0, 1000, 8000},
      {"extended, frames past the export", qt::SoundHeaderKind::kExtended, 64, 0, 1000, 8000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeMovie movie = SoundMovie(2000, 16, 2, 600, 2.0);
    movie.header_kind = r.kind;
    movie.header_bytes = r.header_bytes;
    movie.compressed_frame_bytes = r.compressed_frame_bytes;
    movie.header_overstates = r.overstates;
    fake.movies["/m/s.mov"] = movie;
    QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> got(20000);
    // Asks for more than the two seconds hold, so both chunks are read and the answer is twice one
    // second's bytes.
    const uint32_t n = QTSFileGet(reader, got.data(), uint32_t(got.size()));
    ASSERT_EQ(n, 2 * r.want_bytes);
    std::vector<uint8_t> want(movie.pcm.begin(), movie.pcm.begin() + long(r.want_bytes));
    want.insert(want.end(), movie.pcm.begin() + 8000, movie.pcm.begin() + 8000 + long(r.want_bytes));
    got.resize(n);
    EXPECT_EQ(got, want);
    QTSFileClose(reader);
  }
}

TEST_F(QuickTimeReaders, AnExportErrorEndsTheCallAndTheNextCallTriesAgain) {
  FakeMovie movie = SoundMovie(1000, 16, 1, 600, 3.0);
  fake.movies["/m/s.mov"] = movie;
  // The trial export succeeds and the next one fails with -50.
  fake.export_errors = {0, -50};
  QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
  ASSERT_NE(reader, nullptr);
  std::vector<uint8_t> got(6000);
  // 1000 Hz mono 16-bit gives 2000 bytes per second. The first second comes out, then the failed
  // export ends the call short.
  EXPECT_EQ(QTSFileGet(reader, got.data(), 6000), 2000u);
  // A failed export moves nothing on, so this call exports from 600 again and then goes on to
  // 1200.
  EXPECT_EQ(QTSFileGet(reader, got.data() + 2000, 4000), 4000u);
  EXPECT_EQ(got, movie.pcm);
  EXPECT_EQ(Taken("Export"), (Calls{"Export 0 600", "Export 600 600", "Export 600 600", "Export 1200 600"}));
  QTSFileClose(reader);
}

TEST_F(QuickTimeReaders, NothingToDeliverGivesUpTo16BytesOfSilence) {
  struct Row {
    uint32_t bits;
    uint32_t ask;
    uint32_t want;
    uint8_t value;
  } rows[] = {{16, 100, 16, 0}, {8, 100, 16, 128}, {8, 5, 5, 128}, {16, 0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.bits) + " bits, " + std::to_string(r.ask) + " asked");
    fake.movies["/m/s.mov"] = SoundMovie(8000, r.bits, 1, 600, 2.0);
    fake.export_errors = {0, -50};
    // Resets the fake's export count, so the scripted errors apply from this row's first export.
    fake.exports = 0;
    QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
    ASSERT_NE(reader, nullptr);
    // 1000 ms is 600 units. The trial chunk's bytes are dropped, and the export from there fails,
    // so nothing can be copied.
    QTSFileGoto(reader, 1000);  // drops the first chunk; the next export fails
    std::vector<uint8_t> got(r.ask + 8, 0x55);
    // Silence is min(ask, 16) bytes: 5 asked gives 5, and 0 asked gives 0.
    EXPECT_EQ(QTSFileGet(reader, got.data(), r.ask), r.want);
    for (uint32_t i = 0; i < r.want; ++i) EXPECT_EQ(got[i], r.value);
    // The byte past the silence must stay untouched.
    EXPECT_EQ(got[r.want], 0x55);
    QTSFileClose(reader);
  }
}

TEST_F(QuickTimeReaders, SoundGotoStartsTheExportAtTheTimeOfTheMilliseconds) {
  FakeMovie movie = SoundMovie(8000, 16, 1, 600, 5.0);
  fake.movies["/m/s.mov"] = movie;
  QTSFile* reader = QTSFileOpen("/m/s.mov", 0, nullptr);
  ASSERT_NE(reader, nullptr);
  fake.TakeCalls();
  QTSFileGoto(reader, 1500);
  std::vector<uint8_t> got(1000);
  EXPECT_EQ(QTSFileGet(reader, got.data(), 1000), 1000u);
  // 1500 x 600 / 1000 = 900 units. At 8000 Hz 16-bit mono each millisecond is 16 bytes, so the
  // data starts at byte 24000.
  EXPECT_EQ(Taken("Export"), (Calls{"Export 900 600"}));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), movie.pcm.begin() + 1500 * 16));
  // The rest of the sound from there.
  QTSFileGoto(reader, 4750);
  got.resize(8000);
  // 4750 ms is 2850 units, and the duration is 3000, so only 150 units, a quarter second, remain:
  // 4000 bytes.
  EXPECT_EQ(QTSFileGet(reader, got.data(), 8000), 4000u);
  EXPECT_EQ(Taken("Export"), (Calls{"Export 2850 150"}));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000, movie.pcm.begin() + 4750 * 16));
  // Past the end: silence, no export.
  QTSFileGoto(reader, 60000);
  EXPECT_EQ(QTSFileGet(reader, got.data(), 8000), 16u);
  EXPECT_TRUE(Taken("Export").empty());
  QTSFileGoto(reader, 0);
  EXPECT_EQ(QTSFileGet(reader, got.data(), 8000), 8000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), movie.pcm.begin()));
  // Four Gets in this test, and each pumps the service once.
  EXPECT_EQ(fake.pumps, 4);
  QTSFileClose(reader);
}

}  // namespace
