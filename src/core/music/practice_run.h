#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/audio/note_evidence.h"
#include "core/music/note_verdict.h"
#include "core/music/notifier.h"
#include "core/music/score_note.h"
#include "core/music/song_timeline.h"

namespace kestrum {

// The four beats from startMs to endMs (song ms).
struct CountIn {
  double startMs = 0;
  double endMs = 0;
  bool operator==(const CountIn&) const = default;
};

// startMs inclusive, endMs exclusive; endMs > startMs.
struct LoopRange {
  int startMs = 0;
  int endMs = 0;
  int lengthMs() const { return endMs - startMs; }
  bool operator==(const LoopRange&) const = default;
};

// One visible reaction to a judged or missed moment; dropped 900 ms of real time after birth.
// An attack whose verdict is still to come carries no mark yet (attack is true, mark unused).
struct StageEffect {
  const SongMoment* moment = nullptr;
  ScoreMark mark = ScoreMark::miss;
  double bornMs = 0;
  int lap = 0;
  bool attack = false;
};

struct RunSummary {
  int onTime = 0;
  int early = 0;
  int late = 0;
  int missed = 0;
  double accuracy() const {
    const int all = onTime + early + late + missed;
    return all == 0 ? 0.0 : static_cast<double>(onTime) / all;
  }
  bool operator==(const RunSummary&) const = default;
};

// What a moment's verdict rested on: the pitch it took (none when it took none), and on a chord how
// many of its notes were heard ringing and which were not (bit i for the moment's note i).
struct MomentHearing {
  std::optional<int> heard;
  int rang = 0;
  int notes = 0;  // 0 on a single note, or on a chord not yet verified
  std::uint32_t silent = 0;
  bool operator==(const MomentHearing&) const = default;
};

// Marks of one pass, keyed by moment identity. Backed by one slot per moment of the timeline, so
// setting and clearing marks while playing never allocates.
class MarkMap {
 public:
  void reset(const std::vector<SongMoment>& moments);
  std::optional<ScoreMark> get(const SongMoment& moment) const { return at(index(moment)); }
  std::optional<ScoreMark> at(std::size_t index) const;
  // The timing offset (real ms) of the moment's first good mark; none for a miss or no mark.
  std::optional<double> offsetMsAt(std::size_t index) const;
  void set(std::size_t index, ScoreMark mark, std::optional<double> offsetMs = std::nullopt);
  const MomentHearing& hearingAt(std::size_t index) const;
  void setHearing(std::size_t index, const MomentHearing& hearing);
  void erase(std::size_t index);
  void clear();
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::size_t index(const SongMoment& moment) const {
    return static_cast<std::size_t>(&moment - base_);
  }
  static constexpr std::int8_t kNone = -1;
  const SongMoment* base_ = nullptr;
  std::vector<std::int8_t> slots_;
  std::vector<float> offsets_;  // NaN where there is none
  std::vector<MomentHearing> hearings_;
  std::size_t count_ = 0;
};

// One song in play: transport, judging, marks and effects. It has no clock of its own: the
// screen calls advance once per display frame and pluck for every heard pluck.
class PracticeRun {
 public:
  using Micros = std::chrono::microseconds;
  static constexpr double kSlowestSpeed = 0.5;
  static constexpr double kFastestSpeed = 1.0;
  // The speed moves in twentieths: 50 % to 100 % in eleven steps.
  static constexpr int kSpeedStepsPerWhole = 20;

  explicit PracticeRun(TabSong song);
  PracticeRun(const PracticeRun&) = delete;
  PracticeRun& operator=(const PracticeRun&) = delete;

  // Fired on every advanced frame and after every change.
  FrameSignal& frames() { return frames_; }
  // What changed, so that each view redoes only its own part; they fire in this order.
  // A new song (load), which also changes the transport and the score.
  Notifier& songLoaded() { return songLoaded_; }
  // Playing, count-in, position jumps, speed, loop, laps, finishing.
  Notifier& transport() { return transport_; }
  // Marks, counters, effects and the last heard note: every pluck and every swept miss.
  Notifier& judged() { return judged_; }
  // Any of the three, after them.
  Notifier& changes() { return changes_; }

  void load(TabSong song, bool keepPlace = false);
  void play();
  void pause();
  void toggle();
  void restart();
  void seek(double ms);
  double speed() const { return speed_; }
  void setSpeed(double speed);
  // Moves the speed by steps of 5 %; returns the target before clamping.
  double nudgeSpeed(int step);
  const std::optional<LoopRange>& loop() const { return loop_; }
  // A range whose end is not after its start is refused: nothing changes.
  void setLoop(std::optional<LoopRange> range);
  // The count-in being played right now.
  std::optional<CountIn> countIn() const;
  // How long, in real ms from a press, a count-in must wait before its first beat so that the output
  // can sound that beat on its sample: asked at every play. None or 0: it starts at the press.
  void setCountInLead(std::function<double()> leadMs) { countInLead_ = std::move(leadMs); }
  // Real ms the playhead still waits at the count-in's start (0 once it moves): it is heard then.
  double leadMs() const { return leadMs_; }
  // Where the playhead will be heard now: before the count-in's start while it waits.
  double heardPositionMs() const { return positionMs_ - leadMs_ * speed_; }
  // Where playback starts: the count-in ends on the first note of the loop, or of the song; with
  // fromSongStart (the band playing along) it ends where the song begins, so its intro is heard.
  int restMs() const;
  bool fromSongStart() const { return fromSongStart_; }
  // Kept across songs. A playhead waiting at the start moves to the new one.
  void setFromSongStart(bool fromStart);
  bool needsFrames() const { return playing_ || !effects_.empty(); }
  void advance(Micros elapsed);
  // lagMs: how many real ms before the playhead's last update the string was struck.
  // A pluck judged on its pitch alone, at once.
  void pluck(std::optional<int> pitch, double lagMs);
  // An attack the ear reports at once, shown at once and judged when its evidence (the same id)
  // follows: against the song, as note_verdict decides. Without evidence within
  // kEvidenceWaitMs, or with evidence too unclear to decide, it is credited only when the ear's own
  // pitch is the note, and is never a stray.
  // A repeated report of an attack already heard only updates the heard pitch.
  void attack(std::int64_t id, std::optional<int> pitch, double lagMs);
  // pitch: the ear's own best pitch by then, when it has one.
  void evidence(std::int64_t id, const NoteEvidence& evidence, std::optional<int> pitch = std::nullopt);
  // True while an attack aimed at some moment waits for its evidence.
  bool verdictPending() const { return !waiting_.empty(); }
  // In chord-change practice a chord whose notes mostly did not ring, while another chord's of
  // the song did, is a wrong chord: missed, and an extra sound.
  void setCallsWrongChords(bool calls) { callsWrongChords_ = calls; }
  const VerdictParams& verdictParams() const { return params_; }
  void setVerdictParams(const VerdictParams& params) { params_ = params; }
  static constexpr double kEvidenceWaitMs = 600;
  // Counts of the current pass, cached until the next change.
  RunSummary summary() const;
  void dispose();

  const SongTimeline& timeline() const { return *timeline_; }
  const TimelinePtr& timelinePtr() const { return timeline_; }
  double positionMs() const { return positionMs_; }
  double clockMs() const { return clockMs_; }
  bool playing() const { return playing_; }
  bool finished() const { return finished_; }
  int lap() const { return lap_; }
  double judgeFromMs() const { return judgeFromMs_; }
  const MarkMap& marks() const { return marks_; }
  const MarkMap& previousMarks() const { return previousMarks_; }
  const MarkMap& nextMarks() const { return nextMarks_; }
  const std::vector<StageEffect>& effects() const { return effects_; }
  int streak() const { return streak_; }
  int bestStreak() const { return bestStreak_; }
  int strays() const { return strays_; }
  // Chords played with a note that did not ring, since the run was last started.
  int chordsMissingString() const { return chordsMissingString_; }
  int offsetCount() const { return offsetCount_; }
  double offsetSumMs() const { return offsetSumMs_; }
  std::optional<int> lastHeardMidi() const { return lastHeardMidi_; }
  std::optional<ScoreMark> lastMark() const { return lastMark_; }
  std::optional<double> lastOffsetMs() const { return lastOffsetMs_; }
  // loop end while looping, else the song's end.
  double playEndMs() const;

 private:
  struct Target {
    const SongMoment* moment;
    int lapOffset;
    double placedMs;
  };

  enum : unsigned { kSongChange = 1, kTransportChange = 2, kJudgedChange = 4 };
  // Fires frames, then the notifiers of what changed now or earlier in this frame, then changes.
  void _changed(unsigned what);
  void _resetScore();
  void _judgeFrom(double t);
  void _step(double d);
  void _wrap();
  std::size_t _sweep(MarkMap& marks, std::size_t start, int lap, double stopMs, double sweepMs);
  std::optional<Target> _targetNear(double t) const;
  std::optional<ScoreMark> _judge(std::optional<int> pitch, double t);
  struct Pending {
    std::int64_t id;
    std::optional<Target> target;
    int lap;  // the pass the target belongs to
    double t;
    std::optional<int> pitch;
    double bornMs;
  };
  // Judges the target with the pitch the verdict took; the mark given to a wrong note is miss.
  std::optional<ScoreMark> _judgeTarget(const Target& target, std::optional<int> pitch, bool wrongChord = false);
  void _decide(const Pending& pending, const NoteEvidence* evidence);
  bool _awaits(std::size_t index, int lap) const;
  void _expirePending();
  void _addEffect(const SongMoment& moment, ScoreMark mark, int lap);
  void resetMaps();

  FrameSignal frames_;
  Notifier songLoaded_;
  Notifier transport_;
  Notifier judged_;
  Notifier changes_;
  TimelinePtr timeline_;
  double positionMs_ = 0;
  double clockMs_ = 0;
  bool playing_ = false;
  bool finished_ = false;
  double speed_ = 1.0;
  std::optional<LoopRange> loop_;
  bool fromSongStart_ = false;
  int lap_ = 0;
  std::optional<CountIn> countIn_;
  std::function<double()> countInLead_;
  double leadMs_ = 0;
  double judgeFromMs_ = -std::numeric_limits<double>::infinity();
  std::size_t sweepIndex_ = 0;
  std::optional<std::size_t> previousSweepIndex_;
  MarkMap marks_;
  MarkMap previousMarks_;
  MarkMap nextMarks_;
  std::vector<StageEffect> effects_;
  mutable std::optional<RunSummary> summary_;
  unsigned pending_ = 0;  // changes during this frame that listeners must hear
  int streak_ = 0;
  int bestStreak_ = 0;
  int strays_ = 0;
  int chordsMissingString_ = 0;
  std::vector<Pending> waiting_;
  bool callsWrongChords_ = false;
  VerdictParams params_;
  int offsetCount_ = 0;
  double offsetSumMs_ = 0;
  std::optional<int> lastHeardMidi_;
  std::optional<ScoreMark> lastMark_;
  std::optional<double> lastOffsetMs_;
};

}  // namespace kestrum
