/*
 * Draws the end logo and the demo frames, and sounds the demo tune, from pixel position, frame
 * number and sample index alone, then feeds them through the compressor library. MakeMovie opens a
 * session with VornMake and sets the thread-local g_error for the whole session, so Report can
 * keep the first error message. It then puts each picture from the recipe with VornMakePutVideo,
 * and gives PullSound to the library as the sound track's read function; PullSound draws samples
 * from the recipe through a SoundSource. EndLogoRecipe and DemoRecipe wrap the drawing and sound
 * functions as MovieRecipe callbacks.
 */
#include "tools/movie_synthesis.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/text_draw.h"
#include "vornmake.h"

namespace synthesis {
namespace {

constexpr double kPi = std::numbers::pi;

// Channels stay as unrounded doubles on a 0-255 scale, so blends only round when Bgra packs them.
struct Colour {
  double r, g, b;
};

// Linear blend where t 0 gives a and t 1 gives b; for example, a red of 200 mixed toward 100 at t
// 0.25 gives 175.
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Rounds to the nearest integer and clamps, so 300.4 becomes 255 and -3 becomes 0; the sky's
// summed waves rely on this.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Packs blue into bits 0-7, green into 8-15 and red into 16-23, with alpha always opaque.
uint32_t Bgra(Colour c) {
  return uint32_t(Channel(c.b)) | uint32_t(Channel(c.g)) << 8 | uint32_t(Channel(c.r)) << 16 | 0xFF000000u;
}

// Inverse of Bgra with alpha dropped, used to blend over what is already in the buffer.
Colour FromBgra(uint32_t p) { return {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)}; }

struct Point {
  double x, y;
};
using Polyline = std::vector<Point>;

// Projects p onto the line through a and b, then clamps the parameter to the segment; a
// zero-length segment measures to a. For example, p (0,1) with a (0,0) and b (2,0) gives t 0 and
// distance 1.
double SegmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// A polyline with fewer than two points has no segments and yields 1e9, which paints nothing.
double PolylineDistance(Point p, const Polyline& line) {
  double d = 1e9;
  for (size_t i = 1; i < line.size(); ++i) d = std::min(d, SegmentDistance(p, line[i - 1], line[i]));
  return d;
}

// An arc of an ellipse as a polyline, angles in radians (0 to the right, growing downwards).
Polyline Arc(Point centre, double rx, double ry, double from, double to, int pieces) {
  // Makes pieces+1 evenly spaced points; a full turn from 0 to 2π closes because the last point
  // lands on the first.
  Polyline line;
  for (int i = 0; i <= pieces; ++i) {
    const double a = from + (to - from) * i / pieces;
    line.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
  }
  return line;
}

// The strokes of a capital of the logo's lettering in a box at (x, y) of w x h.
std::vector<Polyline> Letter(char c, double x, double y, double w, double h) {
  // The box's top-left is (x, y), and y grows downwards. R is one stroke up the stem, across,
  // round a right half-ellipse and back to mid-height, plus a separate leg. Characters other than
  // V, O, R and N draw nothing.
  switch (c) {
    case 'V': return {{{x, y}, {x + w / 2, y + h}, {x + w, y}}};
    case 'O': return {Arc({x + w / 2, y + h / 2}, w / 2, h / 2, 0, 2 * kPi, 48)};
    case 'R': {
      Polyline bowl = {{x, y + h}, {x, y}, {x + w * 0.55, y}};
      Polyline round = Arc({x + w * 0.55, y + h * 0.26}, w * 0.42, h * 0.26, -kPi / 2, kPi / 2, 16);
      bowl.insert(bowl.end(), round.begin(), round.end());
      bowl.push_back({x, y + h * 0.52});
      return {bowl, {{x + w * 0.45, y + h * 0.52}, {x + w, y + h}}};
    }
    case 'N': return {{{x, y + h}, {x, y}, {x + w, y + h}, {x + w, y}}};
    default: return {};
  }
}

// Paints the strokes in `colour` (a function of the pixel) with anti-aliased edges.
template <typename ColourAt>
void Stroke(std::vector<uint32_t>& px, uint32_t width, uint32_t height, const std::vector<Polyline>& lines,
            double half_width, ColourAt colour_at) {
  // Each pixel centre is measured against every stroke, so the cost grows with picture area times
  // segment count.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const Point p{x + 0.5, y + 0.5};
      double d = 1e9;
      for (const Polyline& l : lines) d = std::min(d, PolylineDistance(p, l));
      // Coverage falls from 1 to 0 across one pixel centred on the stroke edge. With half_width
      // 13, a centre 12.5 away gets 1, 13 away gets 0.5 and 13.5 away gets 0.
      const double cover = std::clamp(half_width + 0.5 - d, 0.0, 1.0);
      if (cover <= 0) continue;
      uint32_t& out = px[size_t(y) * width + x];
      out = Bgra(Mix(FromBgra(out), colour_at(p), cover));
    }
}

// A rounded rectangle filled in `colour`, edges anti-aliased.
void RoundedBox(std::vector<uint32_t>& px, uint32_t width, double x0, double y0, double x1, double y1, double radius,
                Colour colour) {
  // Scans the box padded by one pixel on each side. Centres half a pixel or more outside the edge
  // get zero cover and are skipped, so a strip from 0 to w writes nothing outside the row.
  for (int32_t y = int32_t(y0) - 1; y <= int32_t(y1) + 1; ++y)
    for (int32_t x = int32_t(x0) - 1; x <= int32_t(x1) + 1; ++x) {
      // Clamps the centre into the box shrunk by radius, and subtracts the radius from the
      // distance to get the signed distance to the rounded edge. With radius 0 this is a plain
      // rectangle.
      const double cx = std::clamp(x + 0.5, x0 + radius, x1 - radius),
                   cy = std::clamp(y + 0.5, y0 + radius, y1 - radius);
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
      const double cover = std::clamp(0.5 - d, 0.0, 1.0);
      if (cover <= 0) continue;
      uint32_t& out = px[size_t(y) * width + size_t(x)];
      out = Bgra(Mix(FromBgra(out), colour, cover));
    }
}

// --- Sound -------------------------------------------------------------------------------------

double NoteFrequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A plucked tone with five harmonics, `age` seconds after its start.
double Pluck(double frequency, double age, double decay, int harmonics) {
  // The note has not started yet.
  if (age < 0) return 0;
  // A 4 ms linear attack, then exponential decay at `decay` per second. Harmonics above 9 kHz are
  // dropped, amplitudes fall as h^-1.3, and even harmonics are scaled to 60%.
  const double envelope = std::min(age / 0.004, 1.0) * std::exp(-age * decay);
  double v = 0;
  for (int h = 1; h <= harmonics; ++h) {
    if (frequency * h > 9000) break;
    v += std::sin(2 * kPi * frequency * h * age) / std::pow(h, 1.3) * ((h % 2) ? 1.0 : 0.6);
  }
  return v * envelope;
}

// Chords of two-second bars (root first): C, A minor, F, G.
constexpr int kChords[4][4] = {{60, 64, 67, 72}, {57, 60, 64, 69}, {53, 57, 60, 65}, {55, 59, 62, 67}};
// The chord-tone index for each of a bar's eight eighths: up to the top note, back down and up
// again.
constexpr int kArpeggio[8] = {0, 1, 2, 3, 2, 1, 2, 3};
// At 0.25 s, eight eighths make the two-second bar of kChords.
constexpr double kEighth = 0.25;

// For example, eighth 13 is in bar 1 (A minor) at position 5, so index 1 gives 60, plus an octave,
// which is 72.
int MelodyNote(int64_t eighth) {
  const int64_t bar = eighth / 8;
  return kChords[bar % 4][kArpeggio[eighth % 8]] + 12;
}

// --- Compressing -------------------------------------------------------------------------------

thread_local std::string* g_error = nullptr;

// Keeps only the first error message of the current MakeMovie call, with "unknown error" for a
// null text; other kinds are ignored.
uint32_t Report(uint32_t kind, MakeSession*, const char* text) {
  if (kind == VORN_MAKE_ERROR && g_error && g_error->empty()) *g_error = text ? text : "unknown error";
  return 0;
}

// next_pair counts the stereo pairs already handed over, so each pull continues where the last one
// ended.
struct SoundSource {
  const MovieRecipe* recipe;
  uint64_t next_pair = 0;
};

// The library asks in bytes, and a 16-bit stereo pair is 4 bytes. A request of 4410 gives 1102
// pairs and returns 4408 bytes, leaving a remainder below 4 unfilled.
uint32_t PullSound(MakeSession*, void* user, void* buffer, uint32_t wanted) {
  auto* source = static_cast<SoundSource*>(user);
  const uint32_t pairs = wanted / 4;
  source->recipe->sound(source->next_pair, pairs, static_cast<int16_t*>(buffer));
  source->next_pair += pairs;
  return pairs * 4;
}

}  // namespace

std::vector<uint32_t> EndLogoPicture() {
  const uint32_t w = kLogoWidth, h = kLogoHeight;
  std::vector<uint32_t> px(size_t(w) * h);
  // A deep blue ground, lighter behind the mark.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The vertical gradient reaches the dark colour exactly on the last row, because of division
      // by h-1. A Gaussian glow with a sigma of 60 px, centred at (112, 96), lightens the area
      // behind the mark.
      Colour c = Mix({22, 30, 60}, {5, 7, 15}, double(y) / (h - 1));
      const double glow = std::exp(-(std::pow(x + 0.5 - 112, 2) + std::pow(y + 0.5 - 96, 2)) / (2 * 60.0 * 60.0));
      c = Mix(c, {46, 70, 140}, glow * 0.8);
      px[size_t(y) * w + x] = Bgra(c);
    }
  // Film strips at the top and the bottom, with their sprocket holes.
  for (double top : {6.0, 230.0}) {
    // Strips are 16 px tall at y 6 and 230. Holes are 10 px wide every 18 px from x 5, as long as
    // a whole hole fits.
    RoundedBox(px, w, 0, top, w, top + 16, 0, {34, 34, 42});
    for (double x = 5; x + 10 < w; x += 18) RoundedBox(px, w, x, top + 4, x + 10, top + 12, 2, {196, 200, 214});
  }
  // The mark: a broad V shading from gold to deep orange, with a groove along it.
  const Colour gold{255, 204, 70}, ember{222, 78, 18};
  // The colour parameter (p.y-28)/132 runs from about 0.11 at the arms' tops to about 0.99 at the
  // stroke's lower edge near y 159.
  Stroke(px, w, h, {{{60, 42}, {112, 146}, {164, 42}}}, 13,
         [&](Point p) { return Mix(gold, ember, (p.y - 28) / 132); });
  // Drawn after the broad V so the thin light groove blends over it.
  Stroke(px, w, h, {{{70, 42}, {112, 126}, {154, 42}}}, 1.2, [](Point) { return Colour{255, 240, 196}; });
  // The name, and what it is.
  std::vector<Polyline> name;
  const char* letters = "VORN";
  for (int i = 0; i < 4; ++i) {
    // Letter boxes are 32x38 at x 28, 74, 120 and 166, 46 px apart, starting at y 166.
    std::vector<Polyline> l = Letter(letters[i], 28 + i * 46.0, 166, 32, 38);
    name.insert(name.end(), l.begin(), l.end());
  }
  Stroke(px, w, h, name, 3.4, [](Point) { return Colour{240, 242, 248}; });
  const char* kind = "VIDEO PLAYER";
  const plat::PixelCanvas canvas{px.data(), int32_t(w), int32_t(h)};
  // Centred horizontally using the text's measured width.
  plat::DrawText(canvas, (int32_t(w) - plat::TextWidth(kind)) / 2, 211, kind, Bgra({150, 172, 214}));
  return px;
}

// t is the time in seconds, so a frame depends only on its number, the rate and the size. The sky
// fills the top 58% of the height.
void DrawDemoFrame(uint32_t frame, double rate, uint32_t width, uint32_t height, uint32_t* bgra) {
  const double t = frame / rate;
  const double w = width, h = height;
  const uint32_t horizon = uint32_t(h * 0.58);
  // The sky: slow colour waves, each a sum of a row term and a column term.
  std::vector<double> col_r(width), col_g(width), row_r(height), row_g(height), row_b(height), col_b(width);
  // The waves are separable, so each column and row term is computed once and the pixel loop only
  // adds them; sums out of 0-255 are clamped by Bgra.
  for (uint32_t x = 0; x < width; ++x) {
    col_r[x] = 55 * std::sin(x * 0.021 + 0.9 * t);
    col_g[x] = 40 * std::sin(x * 0.011 - 0.6 * t);
    col_b[x] = 35 * std::sin(x * 0.017 + 1.3 * t);
  }
  for (uint32_t y = 0; y < height; ++y) {
    row_r[y] = 80 + 35 * std::sin(y * 0.013 - 0.5 * t);
    row_g[y] = 70 + 45 * std::sin(y * 0.019 + 0.7 * t);
    row_b[y] = 160 + 50 * std::sin(y * 0.009 + 0.3 * t);
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t* row = bgra + size_t(y) * width;
    if (y < horizon) {
      for (uint32_t x = 0; x < width; ++x)
        row[x] = Bgra({row_r[y] + col_r[x], row_g[y] + col_g[x], row_b[y] + col_b[x]});
      continue;
    }
    // The floor: a checkerboard seen in perspective, running towards the viewer, fading into
    // haze at the horizon.
    const double depth = h * 0.9 / (y - horizon + 1.0);
    // Adding 3t moves the checks towards the viewer. Haze saturates at depth 60, so rows near the
    // horizon are pure haze colour.
    const double v = depth + t * 3.0;
    const double haze = std::min(1.0, depth / 60.0);
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x - w / 2) * depth / h * 2.0 + std::sin(t * 0.4) * 2.0;
      // floor, not truncation, keeps the squares either side of u 0 the same width.
      const bool light = ((int64_t(std::floor(u)) + int64_t(std::floor(v))) & 1) != 0;
      Colour c = light ? Colour{226, 222, 204} : Colour{42, 90, 60};
      row[x] = Bgra(Mix(c, {150, 160, 190}, haze));
    }
  }
  // A turning disc of fine rings and spokes.
  const double cx = w * (0.28 + 0.06 * std::sin(t * 0.7)), cy = h * 0.32, radius = h * 0.22;
  // The disc's bounding box is clamped to the frame, so a disc partly off-screen still draws.
  for (int32_t y = std::max(0, int32_t(cy - radius)); y < std::min(int32_t(height), int32_t(cy + radius) + 1); ++y)
    for (int32_t x = std::max(0, int32_t(cx - radius)); x < std::min(int32_t(width), int32_t(cx + radius) + 1); ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, r = std::hypot(dx, dy);
      const double cover = std::clamp(radius - r + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      const double rings = std::cos(r * r * 0.012 - t * 4.0);
      const double spokes = std::cos(std::atan2(dy, dx) * 8 - t * 1.7);
      // v stays within 0 to 1, mixing from the dark colour to the bright one.
      const double v = 0.5 + 0.5 * rings * (0.55 + 0.45 * spokes);
      uint32_t& out = bgra[size_t(y) * width + size_t(x)];
      out = Bgra(Mix(FromBgra(out), Mix({20, 16, 40}, {255, 236, 150}, v), cover));
    }
  // Three shaded balls bouncing over the floor.
  const Colour balls[3] = {{230, 60, 50}, {60, 130, 235}, {250, 200, 40}};
  for (int i = 0; i < 3; ++i) {
    const double br = h * (0.07 + 0.015 * i);
    // Each ball swings between 12% and 88% of the width, at its own speed and phase.
    const double bx = w * (0.5 + 0.38 * std::sin(t * (0.9 + 0.35 * i) + i * 2.1));
    const double floor = h * 0.82 - i * h * 0.04;
    // The absolute sine makes a bounce: the ball touches its floor when the sine is 0 and rises up
    // to 0.35 of the height.
    const double by = floor - br - std::fabs(std::sin(t * (2.2 + 0.5 * i) + i)) * h * 0.35;
    for (int32_t y = std::max(0, int32_t(by - br)); y < std::min(int32_t(height), int32_t(by + br) + 1); ++y)
      for (int32_t x = std::max(0, int32_t(bx - br)); x < std::min(int32_t(width), int32_t(bx + br) + 1); ++x) {
        const double nx = (x + 0.5 - bx) / br, ny = (y + 0.5 - by) / br, n2 = nx * nx + ny * ny;
        // Cover is the distance inside the rim in pixels, plus a half, giving an anti-aliased
        // edge.
        const double cover = std::clamp((1 - std::sqrt(n2)) * br + 0.5, 0.0, 1.0);
        if (cover <= 0) continue;
        const double nz = std::sqrt(std::max(0.0, 1 - n2));
        // Diffuse light comes from the upper left and front, and the 40th power narrows the shine
        // into a small highlight.
        const double diffuse = std::max(0.0, -0.45 * nx - 0.55 * ny + 0.7 * nz);
        const double shine = std::pow(std::max(0.0, -0.3 * nx - 0.4 * ny + 0.87 * nz), 40);
        Colour c = {balls[i].r * (0.2 + 0.8 * diffuse), balls[i].g * (0.2 + 0.8 * diffuse),
                    balls[i].b * (0.2 + 0.8 * diffuse)};
        c = Mix(c, {255, 255, 255}, shine);
        uint32_t& out = bgra[size_t(y) * width + size_t(x)];
        out = Bgra(Mix(FromBgra(out), c, cover));
      }
  }
}

// Each pair is computed from its absolute index, so any split into calls yields identical samples.
void DemoTune(uint64_t first, uint32_t count, uint32_t sample_rate, int16_t* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const double s = double(first + i) / sample_rate;
    const int64_t eighth = int64_t(s / kEighth);
    double melody = 0;
    // Only the current eighth and the three before it are summed. A note decaying at 3.5 per
    // second is down to about 3% after one second, which bounds the work per sample.
    for (int64_t e = std::max<int64_t>(0, eighth - 3); e <= eighth; ++e)
      melody += Pluck(NoteFrequency(MelodyNote(e)), s - double(e) * kEighth, 3.5, 5);
    // A bass note starts each second on the bar's chord root two octaves down, where b/2 turns
    // seconds into two-second bars; the two previous notes still ring.
    const int64_t half = int64_t(s / 1.0);
    double bass = 0;
    for (int64_t b = std::max<int64_t>(0, half - 2); b <= half; ++b)
      bass += Pluck(NoteFrequency(kChords[(b / 2) % 4][0] - 24), s - double(b), 1.6, 3);
    // The melody leans left and the bass right. The mix is scaled by 26000 and clipped to ±32767.
    const double left = 0.30 * melody + 0.22 * bass, right = 0.20 * melody + 0.32 * bass;
    out[2 * i] = int16_t(std::clamp(std::lround(left * 26000), -32767L, 32767L));
    out[2 * i + 1] = int16_t(std::clamp(std::lround(right * 26000), -32767L, 32767L));
  }
}

bool MakeMovie(const std::string& path, const MovieRecipe& recipe, std::string* error) {
  std::string message;
  // Set before VornMake so errors raised while opening are captured too.
  g_error = &message;
  SoundSource source{&recipe};
  MakeTrackDesc track{};
  // A track is made only when both the rate and the callback exist: track 0, 16-bit stereo.
  const bool sound = recipe.sample_rate != 0 && recipe.sound;
  if (sound) {
    track.id = 0;
    track.sample_rate = recipe.sample_rate;
    track.bits = 16;
    track.channels = 2;
    track.compression = recipe.sound_compression;
    track.user_data = &source;
    track.read = PullSound;
  }
  // The row stride passed is width*4 bytes, matching the tightly packed pixel buffer below.
  MakeSession* session = VornMake(path.c_str(), int32_t(recipe.width * 4), recipe.width, recipe.height, recipe.frames,
                                  recipe.key_interval, 0, recipe.rate_numerator, recipe.rate_denominator,
                                  sound ? 1u : 0u, sound ? &track : nullptr, 16, Report);
  uint64_t size = 0;
  if (session) {
    std::vector<uint32_t> pixels(size_t(recipe.width) * recipe.height);
    // Stops putting frames once Report has stored a message.
    for (uint32_t f = 0; f < recipe.frames && message.empty(); ++f) {
      recipe.picture(f, pixels.data());
      VornMakePutVideo(session, recipe.target_bytes, recipe.maximum_bytes, 0, pixels.data());
      if (recipe.progress) recipe.progress(f + 1);
    }
    // The second argument tells the library whether an error occurred.
    size = VornMakeClose(session, message.empty() ? 0 : 1);
  }
  // Cleared so a later Report cannot write into the destroyed local message.
  g_error = nullptr;
  // A zero size with no message is still treated as a failure.
  if (size == 0 && message.empty()) message = "the compressor wrote nothing";
  if (!message.empty()) {
    if (error) *error = message;
    return false;
  }
  return true;
}

MovieRecipe EndLogoRecipe() {
  // Drawn once; every copy of the picture callback shares these pixels.
  auto picture = std::make_shared<std::vector<uint32_t>>(EndLogoPicture());
  return MovieRecipe{
      .width = kLogoWidth,
      .height = kLogoHeight,
      .frames = 1,
      .rate_numerator = 10,
      .rate_denominator = 1,
      .target_bytes = 48000,
      .maximum_bytes = 90000,
      .picture = [picture](uint32_t, uint32_t* bgra) { std::copy(picture->begin(), picture->end(), bgra); },
      .sound = nullptr,
      .progress = nullptr};
}

MovieRecipe DemoRecipe(uint32_t width, uint32_t height, uint32_t seconds, uint32_t sample_rate) {
  MovieRecipe r;
  r.width = width;
  r.height = height;
  r.rate_numerator = 25;
  r.rate_denominator = 1;
  // At 25 frames per second, a key interval of 50 puts a key frame every two seconds.
  r.frames = seconds * 25;
  r.key_interval = 50;
  // About two bits per pixel per second of picture at 25 frames per second, and room for a key frame.
  r.target_bytes = std::max<uint32_t>(2000, width * height / 12);
  r.maximum_bytes = r.target_bytes * 6;
  r.sample_rate = sample_rate;
  r.sound_compression = 1;
  r.picture = [width, height](uint32_t frame, uint32_t* bgra) { DrawDemoFrame(frame, 25.0, width, height, bgra); };
  r.sound = [sample_rate](uint64_t first, uint32_t count, int16_t* out) { DemoTune(first, count, sample_rate, out); };
  return r;
}

}  // namespace synthesis
