#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/models/instrument.h"
#include "support/played_cases.h"

namespace kestrum {

// A General MIDI instrument of one of the SoundFonts allowed for listening, rendered by the
// fluidsynth program, optionally with the SoundFont's reverb and chorus and a sox overdrive.
struct SampledSound {
  std::string font;  // "timgm6mb" or "csound" (and "opl3" on the judge's bench)
  int program = 24;  // 0-based General MIDI program: 24 nylon ... 30 distortion, 32 ... 34 bass
  bool reverb = false;
  bool overdrive = false;

  Instrument instrument() const { return program >= 32 ? Instrument::bass : Instrument::guitar; }
  // "nylon", "steel", ... "pick bass"; "+drive" when overdriven.
  std::string kind() const;
  std::string name() const;
};

// Every sound of the listening bench: both SoundFonts, programs 24-30 and 32-34, the clean
// electric also through overdrive, each dry and with reverb.
std::vector<SampledSound> sampledSounds();

// A note or a pitch bend of a score; times in samples at the score's rate.
struct ScoreNote {
  std::int64_t at = 0;
  int midi = 60;
  int velocity = 100;
  std::int64_t length = 0;
};
struct ScoreBend {
  std::int64_t at = 0;
  double semitones = 0.0;  // -2 .. 2
};

// A moment a perfect player is credited for: an attack of one or more notes (a strum), placed
// where the first of them reaches -20 dB, or a change of pitch without a new attack.
struct ScoreMoment {
  std::vector<std::size_t> notes;  // indices into notes; empty for a slur
  std::int64_t at = 0;             // the slur's time
  std::vector<int> midis;
};

struct SampledScore {
  std::string family;
  Instrument instrument = Instrument::guitar;
  int sampleRate = 48000;
  std::vector<ScoreNote> notes;
  std::vector<ScoreBend> bends;
  std::vector<ScoreMoment> moments;
  double peak = 0.5;      // the rendering is scaled to this peak
  double noiseRms = 0.0;  // pink noise over the whole recording
};

// The families of playing on one instrument: legato and staccato lines over the whole range,
// strums (guitar), hammer-ons and pull-offs, slides and bends, fast repeats, soft notes, and
// notes over pink noise at -40 and -50 dBFS. Note times lie on a 4 ms grid, where FluidSynth
// starts every voice at the same place within its blocks.
std::vector<SampledScore> sampledScores(Instrument instrument, int sampleRate = 48000);

// Single notes struck at the given times (seconds, on the 4 ms grid), each ringing `ringSeconds`.
SampledScore timedScore(std::string family, Instrument instrument,
                        const std::vector<std::pair<double, int>>& onsets, double ringSeconds,
                        double peak = 0.5, int sampleRate = 48000);

// Single notes `gapSeconds` apart, each ringing for most of the gap, scaled to `peak`.
SampledScore notesScore(std::string family, Instrument instrument, const std::vector<int>& midis,
                        double gapSeconds, double peak = 0.5, int sampleRate = 48000);

// The score cut after its first `count` moments.
SampledScore firstMoments(SampledScore score, std::size_t count);

// `count` moments of the score from moment `first` on, with their own notes only, moved earlier
// by whole tenths of a second so that they start near 0.3 s. Throws std::invalid_argument when
// the score has no moment `first`.
SampledScore excerpt(SampledScore score, std::size_t first, std::size_t count);

// Why sampled sounds cannot be rendered on this machine (fluidsynth, sox or a SoundFont
// missing), or nothing when they can.
std::optional<std::string> sampledMissing();

// Where renders are kept between runs (under the build folder).
std::filesystem::path sampledCacheDir();

// Renders the score with the sound (or takes it from the cache) and returns it as a played
// case whose truth comes from the score and each sample's measured lead-in. Throws
// std::runtime_error when rendering fails.
PlayedCase renderSampled(const SampledScore& score, const SampledSound& sound,
                         const std::filesystem::path& cacheDir = sampledCacheDir());

// The Standard MIDI File of a score played on one program (one tick is one sample).
std::vector<std::uint8_t> midiFileOf(const SampledScore& score, int program);

}  // namespace kestrum
