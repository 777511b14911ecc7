/*
 * Builds seeded scores of playing, renders them with fluidsynth and sox, and returns samples
 * together with the moments a listener should report. Writer collects notes, bends and moments on
 * a time grid; midiFileOf turns the score into MIDI bytes, and renderFile turns those into raw
 * floats in a cache folder. renderSampled then sets the level, adds noise and builds the truth
 * from the score and the lead-ins measured by leadIns. Moments refer to notes by index, so code
 * that removes or reorders notes must keep those indices right. Cached files are found by a hash
 * of what went into them, so a changed score or sound gets a new file.
 */
#include "support/sampled_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace kestrum {

namespace {

// Pairs of the short name used in SampledSound::font and the file on disk.
constexpr const char* kFonts[][2] = {{"timgm6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2"},
                                     {"csound", "/usr/share/sounds/sf2/sf_GMbank.sf2"}};
constexpr double kLeadInLevel = 0.1;  // -20 dB below the note's peak
// Goes into the hash that names a score's render, so a new number leaves the old files unread.
constexpr int kRenderVersion = 1;     // bump when the rendering pipeline changes

// Heard by the judge's bench only, as one more source the ear was never tuned on.
constexpr const char* kBenchFonts[][2] = {{"opl3", "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"}};

// The bench fonts resolve here too, but sampledSounds and sampledMissing go through kFonts alone,
// so a machine without them still counts as able to render.
std::string fontPath(const std::string& font) {
  for (const auto& f : kFonts) {
    if (font == f[0]) return f[1];
  }
  for (const auto& f : kBenchFonts) {
    if (font == f[0]) return f[1];
  }
  throw std::runtime_error("unknown SoundFont " + font);
}

// The shell's own lookup exits with 0 when it finds the program; the name is pasted in unquoted,
// so it must be one plain word.
bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes keep spaces and other shell characters literal; the path must not contain one
// itself.
std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The product wraps modulo 2^64, which is well defined for unsigned numbers. The result names
// cached files and also picks levels and noise seeds, so changing it changes the cases themselves.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes, std::uint64_t h = 1469598103934665603ull) {
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Deals out times on the grid and random choices for one score.
class Writer {
 public:
  // A 250th of a second is the 4 ms grid: 192 samples at 48000 Hz, three of FluidSynth's 64-sample
  // blocks.
  Writer(std::string family, Instrument instrument, int rate, std::uint32_t seed)
      : random_(seed), grid_(rate / 250) {
    score_.family = std::move(family);
    score_.instrument = instrument;
    score_.sampleRate = rate;
  }

  // Rounds to the nearest grid point: 0.301 s at 48000 Hz is sample 14448, or 75.25 steps, and
  // becomes 75 * 192 = 14400.
  std::int64_t at(double seconds) const {
    return std::llround(seconds * score_.sampleRate / grid_) * grid_;
  }
  // Each draw moves random_ on, so adding or removing one changes the later choices of the score
  // and with them its cache name.
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  int lowest() const { return lowestPlayed(score_.instrument); }
  int highest() const { return highestPlayed(score_.instrument); }
  // A player's timing wanders by up to 10 ms.
  double loose(double seconds) { return seconds + uniform(-0.01, 0.01); }

  // Returns the note's index for a moment to keep. The length is at least one grid step, since a
  // very short one would round to zero.
  std::size_t note(double onset, int midi, int velocity, double seconds) {
    score_.notes.push_back({at(onset), midi, velocity, std::max<std::int64_t>(at(seconds), grid_)});
    return score_.notes.size() - 1;
  }
  // The moment's own time stays 0, because a moment with notes takes its time from them.
  void single(double onset, int midi, int velocity, double seconds) {
    score_.moments.push_back({{note(onset, midi, velocity, seconds)}, 0, {midi}});
  }
  // The empty note list marks a change of pitch without an attack; only then is the moment's time
  // read.
  void slur(double seconds, int midi) { score_.moments.push_back({{}, at(seconds), {midi}}); }
  // A bend changes the sound only; the truth learns of it through a separate slur().
  void bend(double seconds, double semitones) { score_.bends.push_back({at(seconds), semitones}); }
  void strum(double onset, std::vector<int> midis, double spread, int velocity, double seconds) {
    if (pick(0, 1) == 1) std::reverse(midis.begin(), midis.end());  // an upstroke
    // Needs at least two notes, or this divides by zero. Six strings over 0.03 s come 0.006 s
    // apart, before at() rounds them to the grid.
    const double step = spread / static_cast<double>(midis.size() - 1);
    ScoreMoment moment{{}, 0, midis};
    for (std::size_t i = 0; i < midis.size(); ++i) {
      const double t = onset + step * static_cast<double>(i);
      // A string struck later rings that much shorter, so the whole chord stops together at onset
      // + seconds.
      moment.notes.push_back(note(t, midis[i], std::clamp(velocity + pick(-12, 12), 1, 127), seconds - (t - onset)));
    }
    score_.moments.push_back(std::move(moment));
  }
  SampledScore done(double peak = 0.5, double noiseRms = 0.0) {
    score_.peak = peak;
    score_.noiseRms = noiseRms;
    // Moves the score out, so this must be the last call on a Writer.
    return std::move(score_);
  }

 private:
  std::mt19937 random_;
  int grid_;
  SampledScore score_;
};

// A walk over the whole range, up then down, at tempos from 60 to 140 bpm in eighths.
SampledScore lines(Instrument instrument, int rate, bool legato, std::uint32_t seed) {
  Writer w(legato ? "lines legato" : "lines staccato", instrument, rate, seed);
  double t = 0.3;
  int midi = w.lowest();
  int direction = 1;
  int count = 0;
  // E2 to E6 is 48 semitones, which gives 36 notes. Steps average three semitones, so the walk
  // covers about 105, roughly the way up and back.
  while (count < 2 * (w.highest() - w.lowest()) / 3 + 4) {
    // The tempo changes every eight notes: the first eight are 0.5 s apart, the next eight 0.375
    // s.
    const double gap = 60.0 / (60 + 20 * ((count / 8) % 5)) / 2;  // 60, 80 .. 140 bpm
    // Only the onset wanders; t itself stays exact, so the deviations do not add up.
    w.single(w.loose(t), midi, w.pick(60, 115), legato ? gap : gap * 0.4);
    t += gap;
    ++count;
    midi += direction * w.pick(1, 5);
    // The comma keeps both assignments under the one if: the note is held at the edge and the walk
    // turns round.
    if (midi >= w.highest()) midi = w.highest(), direction = -1;
    if (midi <= w.lowest()) midi = w.lowest(), direction = 1;
  }
  return w.done();
}

SampledScore strums(int rate, std::uint32_t seed) {
  Writer w("strums", Instrument::guitar, rate, seed);
  const std::vector<std::vector<int>> shapes = {
      {40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64}, {50, 57, 62, 66}, {43, 47, 50, 55, 59, 67},
      {48, 52, 55, 60, 64},     {41, 48, 53, 57, 60, 65}, {46, 53, 58, 62, 65}, {47, 54, 59, 63, 66}};
  double t = 0.3;
  for (int i = 0; i < 24; ++i) {
    // Four tempos against eight shapes: each shape comes back at the same tempo, three times in 24
    // strums.
    const double gap = 60.0 / (60 + 20 * (i % 4));
    w.strum(w.loose(t), shapes[static_cast<std::size_t>(i) % shapes.size()], w.uniform(0.01, 0.03),
            w.pick(70, 115), gap);
    t += gap;
  }
  return w.done();
}

// A pluck, then a softer note one to three semitones away on the ringing string.
SampledScore hammerOns(Instrument instrument, int rate, std::uint32_t seed) {
  Writer w("hammer-ons", instrument, rate, seed);
  double t = 0.3;
  for (int i = 0; i < 20; ++i) {
    // Three semitones of room at both ends keep the second note within the range.
    const int from = w.pick(w.lowest() + 3, w.highest() - 3);
    const int to = from + (i % 2 == 0 ? 1 : -1) * w.pick(1, 3);  // hammer-on, pull-off
    const int velocity = w.pick(80, 115);
    const double after = w.uniform(0.15, 0.3);
    // The first note rings 20 ms past the planned change, so with the loose onset the two overlap
    // by about 10 to 30 ms.
    w.single(w.loose(t), from, velocity, after + 0.02);
    // This is a struck note with a moment of its own, so the 20 turns give 40 moments.
    w.single(t + after, to, velocity / 2, 0.4);
    t += after + 0.55;
  }
  return w.done();
}

// A pluck, then a bend or slide of one or two semitones without a new attack.
SampledScore slides(Instrument instrument, int rate, std::uint32_t seed) {
  Writer w("slides and bends", instrument, rate, seed);
  double t = 0.3;
  for (int i = 0; i < 20; ++i) {
    const int from = w.pick(w.lowest() + 2, w.highest() - 2);
    const int step = (i % 2 == 0 ? 1 : -1) * w.pick(1, 2);
    const double after = w.uniform(0.2, 0.3);
    const double glide = 0.03;
    w.single(w.loose(t), from, w.pick(80, 115), after + 0.45);
    // Six bends 5 ms apart approach the new pitch in equal parts: for two semitones 0.33, 0.67 and
    // so on up to 2.
    for (int k = 1; k <= 6; ++k) w.bend(t + after + glide * k / 6, step * k / 6.0);
    // The truth places the change at the end of the glide, where the new pitch is reached.
    w.slur(t + after + glide, from + step);
    // A bend holds for the whole channel, so it must be undone before the next pluck. By now the
    // note has been released, about 0.45 s after the glide began.
    w.bend(t + after + 0.5, 0.0);
    t += after + 0.65;
  }
  return w.done();
}

// Sixteenths at 140 bpm, eight on each of several notes over the range.
SampledScore repeats(Instrument instrument, int rate, std::uint32_t seed) {
  Writer w("fast repeats", instrument, rate, seed);
  const double gap = 60.0 / 140 / 4;
  double t = 0.3;
  // On guitar this gives nine notes of eight plucks each, so moment 24 is the first pluck of note
  // 58 and moment 64 the first of note 88.
  for (int midi = w.lowest(); midi <= w.highest(); midi += 6) {
    // A note lasts 96 ms of the 107 ms gap, but loose timing can bring the next pluck as near as
    // 87 ms; midiFileOf then ends the old note early.
    for (int i = 0; i < 8; ++i, t += gap) w.single(w.loose(t), midi, w.pick(70, 110), gap * 0.9);
    t += 0.3;
  }
  return w.done();
}

// Draws every pitch afresh from the whole range, so neighbouring notes can lie far apart.
SampledScore scattered(std::string family, Instrument instrument, int rate, std::uint32_t seed,
                       double peak, double noiseRms) {
  Writer w(std::move(family), instrument, rate, seed);
  double t = noiseRms > 0.0 ? 2.0 : 0.3;  // the noise alone first
  for (int i = 0; i < 24; ++i, t += 0.5) {
    w.single(w.loose(t), w.pick(w.lowest(), w.highest()), w.pick(70, 110), 0.4);
  }
  return w.done(peak, noiseRms);
}

// An amplitude ratio, not a power ratio: -20 gives 0.1 and -40 gives 0.01.
double decibels(double db) { return std::pow(10.0, db / 20.0); }

// The variable-length quantity of a Standard MIDI File.
void quantity(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Five groups of seven bits hold any 32-bit value. They are collected lowest first and written
  // highest first: 200 becomes 0x81 0x48.
  std::uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(bytes[--n] | 0x80));
  // The last byte goes out without the high bit, which marks the end; zero is the single byte
  // 0x00.
  out.push_back(bytes[0]);
}

// Writes the lowest `bytes` bytes, highest first: 24000 in two bytes is 0x5d 0xc0.
void bigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  file.seekg(0, std::ios::end);
  // The size comes from the end position; bytes short of a whole float are dropped, and an empty
  // file gives no samples.
  std::vector<float> samples(static_cast<std::size_t>(file.tellg()) / sizeof(float));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// fluidsynth, then sox to mono float (and the overdrive), into `out`.
void renderFile(const std::vector<std::uint8_t>& midi, const SampledSound& sound, int rate,
                const std::filesystem::path& out) {
  // Test programs run side by side and may render the same file: each works under its own
  // names and moves the result into place in one step.
  const std::string own = out.string() + "." + std::to_string(::getpid());
  // The raw file lies in the same folder as `out`, so the final rename stays within one file
  // system.
  const std::filesystem::path mid = own + ".mid", wav = own + ".wav", raw = own + ".f32";
  {
    // The inner block closes the file, so that all its bytes are written before fluidsynth opens
    // it.
    std::ofstream file(mid, std::ios::binary);
    file.write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
  }
  const char* effects = sound.reverb ? "-R 1 -C 1" : "-R 0 -C 0";
  run("fluidsynth -ni -q " + std::string(effects) + " -g 0.5 -r " + std::to_string(rate) +
      " -O float -F " + shellQuoted(wav) + " " + shellQuoted(fontPath(sound.font)) + " " + shellQuoted(mid) +
      " >/dev/null 2>&1");
  // The peak is first brought to -6 dB, so the amount of distortion does not depend on how loud
  // the SoundFont is.
  const std::string drive = sound.overdrive ? " gain -n -6 overdrive 20 20" : "";
  run("sox " + shellQuoted(wav) + " -t raw -e floating-point -b 32 " + shellQuoted(raw) + " channels 1" + drive +
      " 2>/dev/null");
  std::filesystem::remove(mid);
  std::filesystem::remove(wav);
  // Comes last: callers only test whether the path exists, so it must not appear before the render
  // is complete.
  std::filesystem::rename(raw, out);
}

// Samples from note-on to -20 dB below the note's peak, for every note of the instrument's
// range, from single notes rendered one at a time on the grid.
std::map<int, std::int64_t> leadIns(const SampledSound& sound, int rate, const std::filesystem::path& dir) {
  // Reverb and overdrive are off so that the sample's own attack is measured; the dry and treated
  // variants of one program share the file.
  SampledSound dry = sound;
  dry.reverb = false;
  dry.overdrive = false;
  SampledScore single;
  single.sampleRate = rate;
  const int lo = lowestPlayed(sound.instrument()), hi = highestPlayed(sound.instrument());
  // Each note is held for one second of its 1.5 s, which leaves half a second to die away before
  // the next.
  const std::int64_t spacing = rate * 3 / 2;
  for (int midi = lo; midi <= hi; ++midi) {
    single.notes.push_back({spacing * (midi - lo + 1), midi, 100, rate});
  }
  const std::vector<std::uint8_t> midi = midiFileOf(single, sound.program);
  const std::filesystem::path path =
      dir / ("leadin-" + sound.font + "-" + std::to_string(sound.program) + "-" + std::to_string(fnv1a(midi)) + ".f32");
  if (!std::filesystem::exists(path)) renderFile(midi, dry, rate, path);
  const std::vector<float> x = readFloats(path);
  std::map<int, std::int64_t> result;
  for (const ScoreNote& n : single.notes) {
    const auto from = static_cast<std::size_t>(n.at);
    // The peak is sought in the first 0.3 s only, 14400 samples at 48000 Hz, and never past the
    // end of the render.
    const std::size_t to = std::min(x.size(), from + static_cast<std::size_t>(rate * 3 / 10));
    float peak = 0.0f;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(x[i]));
    // With a peak of 0.4 this stops at the first sample of 0.04 or more. For a silent note the
    // limit is zero, so it stops at once with a lead-in of 0.
    std::size_t i = from;
    while (i < to && std::abs(x[i]) < kLeadInLevel * peak) ++i;
    result[n.midi] = static_cast<std::int64_t>(i - from);
  }
  return result;
}

// Pink noise by Paul Kellet's filter of white noise, scaled to the given RMS.
void addPinkNoise(std::vector<double>& x, double rms, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> pink(x.size());
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, power = 0;
  for (double& p : pink) {
    const double w = white(random);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    // Set after p is formed, so this term enters the sum one sample late.
    b6 = w * 0.115926;
    power += p * p;
  }
  // The level is measured over the whole buffer: noise with an RMS of 2 wanted at 0.01 is
  // multiplied by 0.005. An empty buffer has no power and skips the division.
  const double scale = power > 0 ? rms / std::sqrt(power / static_cast<double>(pink.size())) : 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += pink[i] * scale;
}

}  // namespace

std::string SampledSound::kind() const {
  // The table starts at program 24, so 32 is index 8, the acoustic bass. Programs outside 24 to 34
  // are named by their number.
  static const char* const kinds[] = {"nylon", "steel", "jazz", "clean", "muted", "overdriven",
                                      "distortion", "", "acoustic bass", "finger bass", "pick bass"};
  const std::string base = program >= 24 && program <= 34 ? kinds[program - 24] : std::to_string(program);
  return overdrive ? base + "+drive" : base;
}

// Also part of the cache key in renderSampled: two sounds that render differently must have
// different names, and rewording it renders everything again.
std::string SampledSound::name() const {
  return font + " " + std::to_string(program) + " " + kind() + (reverb ? " +reverb" : "");
}

// Two fonts, dry and with reverb, with eleven sounds each: 44 in all.
std::vector<SampledSound> sampledSounds() {
  std::vector<SampledSound> sounds;
  for (const auto& font : kFonts) {
    for (bool reverb : {false, true}) {
      for (int program : {24, 25, 26, 27, 28, 29, 30, 32, 33, 34}) {
        sounds.push_back({font[0], program, reverb, false});
      }
      sounds.push_back({font[0], 27, reverb, true});
    }
  }
  return sounds;
}

std::vector<SampledScore> sampledScores(Instrument instrument, int rate) {
  // Each family adds its own fixed offset, so leaving out the strums on bass does not shift the
  // seeds of the families after them.
  const std::uint32_t seed = instrument == Instrument::bass ? 200 : 100;
  std::vector<SampledScore> scores;
  scores.push_back(lines(instrument, rate, true, seed + 1));
  scores.push_back(lines(instrument, rate, false, seed + 2));
  if (instrument == Instrument::guitar) scores.push_back(strums(rate, seed + 3));
  scores.push_back(hammerOns(instrument, rate, seed + 4));
  scores.push_back(slides(instrument, rate, seed + 5));
  scores.push_back(repeats(instrument, rate, seed + 6));
  scores.push_back(scattered("soft notes", instrument, rate, seed + 7, decibels(-50), 0.0));
  scores.push_back(scattered("noise -40 dBFS", instrument, rate, seed + 8, 0.5, decibels(-40)));
  scores.push_back(scattered("noise -50 dBFS", instrument, rate, seed + 9, 0.5, decibels(-50)));
  return scores;
}

SampledScore timedScore(std::string family, Instrument instrument,
                        const std::vector<std::pair<double, int>>& onsets, double ringSeconds,
                        double peak, int sampleRate) {
  // The seed has no effect here, since nothing is drawn: the times are used as given, rounded to
  // the grid.
  Writer w(std::move(family), instrument, sampleRate, 1);
  for (const auto& [seconds, midi] : onsets) w.single(seconds, midi, 100, ringSeconds);
  return w.done(peak);
}

SampledScore notesScore(std::string family, Instrument instrument, const std::vector<int>& midis,
                        double gapSeconds, double peak, int sampleRate) {
  std::vector<std::pair<double, int>> onsets;
  // With a gap of 0.5 s the notes start at 0.3, 0.8 and 1.3 s and ring for 0.4 s each.
  for (std::size_t i = 0; i < midis.size(); ++i) onsets.emplace_back(0.3 + gapSeconds * static_cast<double>(i), midis[i]);
  return timedScore(std::move(family), instrument, onsets, gapSeconds * 0.8, peak, sampleRate);
}

SampledScore firstMoments(SampledScore score, std::size_t count) {
  if (count >= score.moments.size()) return score;
  const ScoreMoment& next = score.moments[count];
  // The cut is the start of the first moment left out: its first note, or its own time for a slur.
  const std::int64_t cut = next.notes.empty() ? next.at : score.notes[next.notes.front()].at;
  score.moments.resize(count);
  // The remaining moments keep their indices, which works because notes are stored in time order
  // and those removed are at the end.
  std::erase_if(score.notes, [&](const ScoreNote& n) { return n.at >= cut; });
  std::erase_if(score.bends, [&](const ScoreBend& b) { return b.at >= cut; });
  return score;
}

SampledScore excerpt(SampledScore score, std::size_t first, std::size_t count) {
  score = firstMoments(std::move(score), first + count);
  // Must come before moments[first] is read; firstMoments leaves a score that is too short as it
  // is.
  if (first >= score.moments.size()) throw std::invalid_argument("the score has no moment " + std::to_string(first));
  const ScoreMoment& start = score.moments[first];
  const std::int64_t from = start.notes.empty() ? start.at : score.notes[start.notes.front()].at;
  const std::int64_t tenth = score.sampleRate / 10;
  // A start at 5.04 s is sample 241920; less 14400 that is 47 whole tenths, so everything moves by
  // 225600 and starts at 0.34 s. Whole tenths keep the notes on the 4 ms grid, and an early start
  // is not moved.
  const std::int64_t shift = std::max<std::int64_t>(0, (from - 3 * tenth) / tenth) * tenth;
  std::vector<ScoreNote> notes;
  std::vector<ScoreMoment> moments(score.moments.begin() + static_cast<std::ptrdiff_t>(first), score.moments.end());
  for (ScoreMoment& m : moments) {
    if (m.notes.empty()) m.at -= shift;
    for (std::size_t& i : m.notes) {
      // The note is copied into the new list and the moment's index, held by reference, is
      // rewritten to match.
      notes.push_back(score.notes[i]);
      notes.back().at -= shift;
      i = notes.size() - 1;
    }
  }
  // Earlier bends could fall below zero once shifted, and midiFileOf needs times that do not run
  // backwards from zero.
  std::erase_if(score.bends, [&](const ScoreBend& b) { return b.at < from; });
  for (ScoreBend& b : score.bends) b.at -= shift;
  score.notes = std::move(notes);
  score.moments = std::move(moments);
  return score;
}

// Reports only the first thing missing, programs before SoundFonts; the tests print the text as
// their reason for skipping.
std::optional<std::string> sampledMissing() {
  for (const char* program : {"fluidsynth", "sox"}) {
    if (!onPath(program)) return std::string(program) + " is not installed (scripts/setup installs it)";
  }
  for (const auto& font : kFonts) {
    if (!std::filesystem::exists(font[1])) {
      return std::string(font[1]) + " is missing (scripts/setup installs it)";
    }
  }
  return std::nullopt;
}

std::filesystem::path sampledCacheDir() {
#ifdef KESTRUM_SAMPLED_CACHE
  // The build sets this macro; without it, renders go to the system's temporary folder.
  return KESTRUM_SAMPLED_CACHE;
#else
  return std::filesystem::temp_directory_path() / "kestrum-sampled";
#endif
}

std::vector<std::uint8_t> midiFileOf(const SampledScore& score, int program) {
  struct Event {
    std::int64_t at;
    int order;  // note-offs and bends before note-ons at the same tick
    std::vector<std::uint8_t> bytes;
  };
  // A note-off ends every voice of its key: a note still held when its key is struck again
  // must end there, or it would silence the new note a few milliseconds after its start.
  std::map<int, std::vector<std::int64_t>> strikes;  // key: note-on ticks
  for (const ScoreNote& n : score.notes) strikes[n.midi].push_back(n.at);
  for (auto& [key, ticks] : strikes) std::sort(ticks.begin(), ticks.end());
  std::vector<Event> events;
  for (const ScoreNote& n : score.notes) {
    const auto key = static_cast<std::uint8_t>(n.midi);
    const std::vector<std::int64_t>& ticks = strikes[n.midi];
    // Looks for a strictly later strike, so a note is not ended by its own start.
    const auto next = std::upper_bound(ticks.begin(), ticks.end(), n.at);
    // A key struck at 14400 for 4608 samples would end at 19008; if struck again at 18816, it ends
    // there.
    const std::int64_t off = next == ticks.end() ? n.at + n.length : std::min(n.at + n.length, *next);
    events.push_back({n.at, 2, {0x90, key, static_cast<std::uint8_t>(n.velocity)}});
    events.push_back({off, 0, {0x80, key, 0}});
  }
  for (const ScoreBend& b : score.bends) {
    // 8192 is the centre and two semitones fill the range either way: one semitone up is 12288,
    // and two up would be 16384, clamped to the 14-bit limit of 16383.
    const int value = std::clamp(static_cast<int>(std::lround(8192 + b.semitones / 2.0 * 8192)), 0, 16383);
    // The low seven bits go first: 12288 is sent as 0x00 0x60.
    events.push_back({b.at, 1, {0xe0, static_cast<std::uint8_t>(value & 0x7f), static_cast<std::uint8_t>(value >> 7)}});
  }
  // Events equal in time and order keep the order of the score, so the same score gives the same
  // bytes and finds its cached render.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });

  // One tick is one sample: a quarter of 0.5 s holds rate / 2 ticks.
  std::vector<std::uint8_t> track = {0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,  // 500000 us
                                     0x00, 0xc0, static_cast<std::uint8_t>(program)};
  std::int64_t last = 0;
  for (const Event& e : events) {
    // MIDI stores the distance from the previous event, which the sorting keeps from going
    // negative.
    quantity(track, static_cast<std::uint32_t>(e.at - last));
    track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    last = e.at;
  }
  // The track ends a second after the last event, so the final note's release is still rendered.
  quantity(track, static_cast<std::uint32_t>(score.sampleRate));  // a second of tail
  track.insert(track.end(), {0xff, 0x2f, 0x00});

  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
  bigEndian(file, 6, 4);
  bigEndian(file, 0, 2);
  bigEndian(file, 1, 2);
  // The top bit of this field selects another kind of timing, so half the rate must stay below
  // 32768.
  bigEndian(file, static_cast<std::uint32_t>(score.sampleRate / 2), 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  // The length comes before the data, which is why the track is built in its own buffer first.
  bigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

PlayedCase renderSampled(const SampledScore& score, const SampledSound& sound,
                         const std::filesystem::path& cacheDir) {
  std::filesystem::create_directories(cacheDir);
  const std::vector<std::uint8_t> midi = midiFileOf(score, sound.program);
  // The key leaves out peak and noise, which are applied after loading: scores that differ only
  // there share one file.
  std::vector<std::uint8_t> key(midi);
  const std::string settings = sound.name() + " v" + std::to_string(kRenderVersion);
  key.insert(key.end(), settings.begin(), settings.end());
  const std::filesystem::path path = cacheDir / (std::to_string(fnv1a(key)) + ".f32");
  if (!std::filesystem::exists(path)) renderFile(midi, sound, score.sampleRate, path);

  const std::vector<float> raw = readFloats(path);
  float peak = 0.0f;
  for (float v : raw) peak = std::max(peak, std::abs(v));
  // Loud families land anywhere from -26 to -6 dBFS, as inputs are set up differently.
  const double level = score.noiseRms == 0.0 && score.peak >= 0.5
                           ? score.peak * decibels(-20.0 * static_cast<double>(fnv1a(key) % 1000) / 1000.0)
                           : score.peak;
  // Noise-free scores with a peak of 0.5 or more are lowered by 0 to just under 20 dB, chosen by
  // the hash and so the same on every run: a remainder of 500 means 10 dB, from 0.5 to 0.158.
  // Others keep their peak, so soft notes stay soft and the distance to the noise holds. A silent
  // render is not divided by its zero peak.
  const double scale = peak > 0.0f ? level / peak : 0.0;
  PlayedCase c{score.family, score.instrument, score.sampleRate, {}, {}};
  c.samples.reserve(raw.size());
  for (float v : raw) c.samples.push_back(v * scale);
  // Added after scaling, so the RMS is relative to full scale and not to the render's own level.
  if (score.noiseRms > 0.0) addPinkNoise(c.samples, score.noiseRms, static_cast<std::uint32_t>(fnv1a(key)));

  const std::map<int, std::int64_t> leadIn = leadIns(sound, score.sampleRate, cacheDir);
  for (const ScoreMoment& m : score.moments) {
    // A slur keeps this time as it is; lead-ins belong to struck notes only.
    std::int64_t at = m.at;
    if (!m.notes.empty()) {
      at = INT64_MAX;
      // The string heard first counts, not the one struck first: one struck at 14400 with a
      // lead-in of 480 is heard at 14880, after one struck at 14592 with a lead-in of 200, heard
      // at 14792.
      for (std::size_t i : m.notes) {
        const ScoreNote& n = score.notes[i];
        const auto found = leadIn.find(n.midi);
        // Lead-ins cover the range of the sound's instrument; a note outside it counts from its
        // note-on.
        at = std::min(at, n.at + (found == leadIn.end() ? 0 : found->second));
      }
    }
    c.truth.push_back({at, m.midis});
  }
  // Lead-ins differ from note to note and can change the order of close moments, so the truth is
  // put back in time order.
  std::sort(c.truth.begin(), c.truth.end(),
            [](const ExpectedPluck& a, const ExpectedPluck& b) { return a.sampleIndex < b.sampleIndex; });
  return c;
}

}  // namespace kestrum
