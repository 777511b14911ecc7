#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/note_verdict.h"
#include "core/music/score_note.h"

namespace kestrum {

// A score that cannot be judged against; the message is one line for the user.
struct JudgeScoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// {"instrument": "guitar"|"bass", "bpm": N, "notes": [{"timeMs", "durationMs", "midi"
// [, "string", "fret"]}]}; notes with the same timeMs are one moment.
TabSong parseJudgeScore(std::string_view json);

// One moment of the song as the run left it.
struct TakeMoment {
  int timeMs = 0;
  std::optional<ScoreMark> mark;      // none: never judged
  std::optional<double> offsetMs;     // of its first good mark, real ms
  std::optional<int> heard;           // the pitch the verdict took
  std::optional<std::pair<int, int>> strings;  // chords: notes heard ringing, notes
  std::uint32_t silent = 0;                    // chords: bit i for note i not heard ringing
};

struct JudgeTotals {
  int onTime = 0;
  int early = 0;
  int late = 0;
  int missed = 0;
  int strays = 0;
};

struct JudgedTake {
  std::vector<TakeMoment> moments;
  JudgeTotals totals;
  // Real ms from each attack to its verdict on the run, for every verdict given.
  std::vector<double> verdictDelayMs;
};

struct JudgeOptions {
  double delayMs = 0;         // input delay: the take is this late against the song
  double frameMs = 1000.0 / 60;
  std::size_t block = 256;    // samples per block given to the ear
  bool chordChanges = false;  // judged as the chord lane judges: a wrong chord is a miss
  VerdictParams verdict;
  // Judged on the ear's first pitch alone, as the run judged before it heard evidence: for
  // measuring the judge against that.
  bool pitchOnly = false;
  // Settings of the ear by name ("onsets.edgeJump", ...), laid over the instrument's defaults.
  std::vector<std::pair<std::string, double>> detector{};
};

// Plays the song on a practice run from its count-in, with the take starting at song time 0,
// and lets the run hear the take through the ear block by block as the playhead passes it,
// frame by frame, as the practice screen does.
JudgedTake judgeTake(const TabSong& song, int sampleRate, std::span<const double> samples,
                     const JudgeOptions& options);

// Sets one of the verdict's settings from "name=value"; false for an unknown name or a bad value.
bool setVerdictParam(VerdictParams& params, std::string_view assignment);

// Sets one of the ear's settings from "name=value"; false for an unknown name or a bad value.
bool setDetectorParam(JudgeOptions& options, std::string_view assignment);

// One JSON line per moment, then the totals line.
void writeJudgeLines(const JudgedTake& take, std::ostream& out);

}  // namespace kestrum
