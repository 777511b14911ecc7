/*
 * Moves a playhead through one song, marks its moments as strikes arrive and turns those left
 * behind into misses. On each frame, advance() expires waiting attacks, steps the playhead, wraps
 * the loop and sweeps, while changes gather in pending_ to be announced together. A pluck is
 * judged at once; an attack waits in waiting_ until evidence() or its expiry reaches _decide().
 * Three mark maps hold the previous, current and next pass, so a strike near the loop's seam is
 * marked in the pass it belongs to. Positions are song ms, offsets and lifetimes real ms, and
 * speed_ converts between them.
 */
#include "core/music/practice_run.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrum {

namespace {
// Measured on clockMs_ in real ms, whereas kRunOutMs is song time: at speed 0.5 its 800 last 1600
// real ms.
constexpr double kEffectLifeMs = 900;
constexpr double kRunOutMs = 800;
constexpr std::size_t kEffectRoom = 256;
constexpr std::size_t kPendingRoom = 64;
}  // namespace

// ---- MarkMap ----

void MarkMap::reset(const std::vector<SongMoment>& moments) {
  // Only the address is kept, and get() subtracts it from a moment's address to find the slot. The
  // vector must therefore outlive the map and never reallocate, and reset() must run again when
  // the song is replaced.
  base_ = moments.data();
  slots_.assign(moments.size(), kNone);
  offsets_.assign(moments.size(), std::numeric_limits<float>::quiet_NaN());
  hearings_.assign(moments.size(), MomentHearing{});
  count_ = 0;
}

std::optional<ScoreMark> MarkMap::at(std::size_t index) const {
  if (index >= slots_.size() || slots_[index] == kNone) return std::nullopt;
  return static_cast<ScoreMark>(slots_[index]);
}

std::optional<double> MarkMap::offsetMsAt(std::size_t index) const {
  if (index >= offsets_.size() || std::isnan(offsets_[index])) return std::nullopt;
  return offsets_[index];
}

void MarkMap::set(std::size_t index, ScoreMark mark, std::optional<double> offsetMs) {
  if (index >= slots_.size()) return;
  // Counted only when the slot was empty, so a good mark that replaces a miss leaves size() as it
  // was.
  if (slots_[index] == kNone) ++count_;
  slots_[index] = static_cast<std::int8_t>(mark);
  offsets_[index] = offsetMs ? static_cast<float>(*offsetMs) : std::numeric_limits<float>::quiet_NaN();
}

const MomentHearing& MarkMap::hearingAt(std::size_t index) const {
  // Gives an index out of range something that a reference can still point to.
  static const MomentHearing none;
  return index < hearings_.size() ? hearings_[index] : none;
}

void MarkMap::setHearing(std::size_t index, const MomentHearing& hearing) {
  if (index < hearings_.size()) hearings_[index] = hearing;
}

void MarkMap::erase(std::size_t index) {
  if (index >= slots_.size()) return;
  // A hearing can stand without a mark, since the two are set separately, so it goes before the
  // early return.
  hearings_[index] = MomentHearing{};
  if (slots_[index] == kNone) return;
  slots_[index] = kNone;
  offsets_[index] = std::numeric_limits<float>::quiet_NaN();
  --count_;
}

void MarkMap::clear() {
  // count_ covers marks only, so the hearings are wiped even when it is 0.
  std::fill(hearings_.begin(), hearings_.end(), MomentHearing{});
  if (count_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), kNone);
  std::fill(offsets_.begin(), offsets_.end(), std::numeric_limits<float>::quiet_NaN());
  count_ = 0;
}

// ---- PracticeRun ----

PracticeRun::PracticeRun(TabSong song)
    : timeline_(std::make_shared<const SongTimeline>(std::move(song))) {
  effects_.reserve(kEffectRoom);
  // attack() queues nothing once kPendingRoom entries wait, so this buffer never has to grow
  // during play.
  waiting_.reserve(kPendingRoom);
  resetMaps();
  positionMs_ = restMs();
}

void PracticeRun::resetMaps() {
  marks_.reset(timeline_->moments());
  previousMarks_.reset(timeline_->moments());
  nextMarks_.reset(timeline_->moments());
}

double PracticeRun::playEndMs() const {
  return loop_ ? loop_->endMs : timeline_->lengthMs();
}

int PracticeRun::restMs() const {
  // The earlier of 0 and the first note, so that a first note before 0 does not fall inside the
  // count-in.
  if (!loop_ && fromSongStart_) return std::min(0, timeline_->firstNoteMs()) - timeline_->countInMs();
  if (!loop_) return timeline_->restMs();
  // In a loop the count-in leads to the first moment inside it, or to the loop's start when it
  // holds none. With a loop from 4000 to 8000, a first moment at 4500 and a count-in of 2000, the
  // result is 2500, which lies before the loop itself.
  const auto& moments = timeline_->moments();
  const std::size_t i = timeline_->lowerBound(loop_->startMs);
  const int first = i < moments.size() && moments[i].timeMs < loop_->endMs ? moments[i].timeMs
                                                                           : loop_->startMs;
  return first - timeline_->countInMs();
}

void PracticeRun::_changed(unsigned what) {
  // pending_ is emptied and the cached summary dropped before any listener runs, so a listener
  // that calls back in neither announces the same change twice nor reads old counts.
  what |= std::exchange(pending_, 0u);
  summary_.reset();
  frames_.notify();
  if (what & kSongChange) songLoaded_.notify();
  if (what & kTransportChange) transport_.notify();
  if (what & kJudgedChange) judged_.notify();
  changes_.notify();
}

// Also empties effects_ and waiting_, whose entries point at moments of the timeline; load()
// depends on this after it has replaced the song. lastHeardMidi_ is kept.
void PracticeRun::_resetScore() {
  marks_.clear();
  previousMarks_.clear();
  nextMarks_.clear();
  effects_.clear();
  lap_ = 0;
  previousSweepIndex_.reset();
  judgeFromMs_ = -std::numeric_limits<double>::infinity();
  sweepIndex_ = 0;
  streak_ = bestStreak_ = strays_ = offsetCount_ = chordsMissingString_ = 0;
  waiting_.clear();
  offsetSumMs_ = 0;
  lastMark_.reset();
  lastOffsetMs_.reset();
}

// Opens judging at t in the current pass. Marks from there on are erased so that they can be
// earned again, while earlier marks stay and still count in the summary. Moments before t that
// have no mark are not swept as missed, because the sweep starts after them.
void PracticeRun::_judgeFrom(double t) {
  judgeFromMs_ = t;
  const std::size_t from = timeline_->lowerBound(t);
  for (std::size_t i = from; i < timeline_->moments().size(); ++i) marks_.erase(i);
  sweepIndex_ = from;
}

void PracticeRun::load(TabSong song, bool keepPlace) {
  const double old = positionMs_;
  timeline_ = std::make_shared<const SongTimeline>(std::move(song));
  resetMaps();
  loop_.reset();
  finished_ = false;
  countIn_.reset();
  leadMs_ = 0;
  _resetScore();
  if (keepPlace) {
    // The old place is held within the new song's bounds, and playing_ is left alone so a running
    // song plays on. loop_ has to be reset before this, since restMs() depends on it.
    positionMs_ = std::max<double>(restMs(), std::min<double>(old, timeline_->lengthMs()));
    _judgeFrom(positionMs_);
  } else {
    playing_ = false;
    positionMs_ = restMs();
  }
  _changed(kSongChange | kTransportChange | kJudgedChange);
}

void PracticeRun::play() {
  if (playing_ || timeline_->moments().empty()) return;
  // After the end, play starts over with an empty score; anywhere else it resumes and keeps the
  // marks already earned.
  if (finished_ || positionMs_ >= playEndMs()) {
    _resetScore();
    positionMs_ = restMs();
  }
  finished_ = false;
  const double countInMs = timeline_->countInMs();
  // Backs up by one count-in so that its last beat leads to the place where play stopped. Paused
  // at 5000 with a count-in of 2000, the playhead starts at 3000 and judging opens at 5000.
  const double start = std::max<double>(restMs(), positionMs_ - countInMs);
  countIn_ = CountIn{start, start + countInMs};
  positionMs_ = start;
  leadMs_ = countInLead_ ? std::max(0.0, countInLead_()) : 0.0;
  _judgeFrom(start + countInMs);
  playing_ = true;
  _changed(kTransportChange | kJudgedChange);
}

void PracticeRun::pause() {
  if (!playing_) return;
  playing_ = false;
  countIn_.reset();
  leadMs_ = 0;
  _changed(kTransportChange);
}

void PracticeRun::toggle() {
  if (playing_) {
    pause();
  } else {
    play();
  }
}

void PracticeRun::restart() {
  // play() returns at once while playing_ is true, so it is cleared first. With no moments play()
  // does nothing and notifies nobody, which is why the other branch announces the change itself.
  playing_ = false;
  finished_ = false;
  _resetScore();
  positionMs_ = restMs();
  if (!timeline_->moments().empty()) {
    play();
  } else {
    _changed(kTransportChange | kJudgedChange);
  }
}

void PracticeRun::seek(double ms) {
  positionMs_ = std::max<double>(restMs(), std::min(ms, playEndMs()));
  finished_ = false;
  countIn_.reset();
  leadMs_ = 0;
  // When paused the marks stay for now; play() calls _judgeFrom() itself once it knows where
  // judging opens.
  if (playing_) _judgeFrom(positionMs_);
  _changed(kTransportChange | kJudgedChange);
}

void PracticeRun::setSpeed(double speed) {
  const double clamped = std::clamp(speed, kSlowestSpeed, kFastestSpeed);
  if (clamped == speed_) return;
  speed_ = clamped;
  _changed(kTransportChange);
}

double PracticeRun::nudgeSpeed(int step) {
  // Rounding to whole twentieths first keeps repeated nudges from gathering floating-point error:
  // from 0.75, 15 + 1 = 16 gives 0.8.
  const double target = (std::round(speed_ * kSpeedStepsPerWhole) + step) / kSpeedStepsPerWhole;
  setSpeed(target);
  return target;
}

void PracticeRun::setLoop(std::optional<LoopRange> range) {
  // A loop that does not end after its start would never let the playhead wrap back.
  if (range && range->endMs <= range->startMs) return;
  if (range == loop_) return;
  loop_ = range;
  lap_ = 0;
  previousSweepIndex_.reset();
  previousMarks_.clear();
  nextMarks_.clear();
  // loop_ is already the new range, so restMs() is that loop's own start. A playhead between it
  // and the loop's first ms counts as inside, because the count-in lies there; one outside stops
  // and waits at the start.
  if (range && (positionMs_ < restMs() || positionMs_ >= range->endMs)) {
    playing_ = false;
    countIn_.reset();
    leadMs_ = 0;
    positionMs_ = restMs();
    _judgeFrom(positionMs_);
  }
  _changed(kTransportChange | kJudgedChange);
}

void PracticeRun::setFromSongStart(bool fromStart) {
  if (fromStart == fromSongStart_) return;
  // Must be read before the flag changes, because restMs() depends on the flag.
  const bool waiting = !playing_ && positionMs_ <= restMs();
  fromSongStart_ = fromStart;
  if (waiting || positionMs_ < restMs()) positionMs_ = restMs();
  _changed(kTransportChange);
}

std::optional<CountIn> PracticeRun::countIn() const {
  // countIn_ stays set after its beats have passed, so the position decides whether it is still
  // being played.
  if (playing_ && countIn_ && positionMs_ < countIn_->endMs) return countIn_;
  return std::nullopt;
}

void PracticeRun::advance(Micros elapsed) {
  const double elapsedMs = elapsed.count() / 1000.0;
  // The clock also runs while paused, so effects and waiting attacks still run out. Attacks expire
  // before the step because a waiting one holds back the sweep of its moment.
  clockMs_ += elapsedMs;
  _expirePending();
  if (playing_) {
    // The playhead waits at the count-in's start until its first beat can be heard there.
    const double waitedMs = std::min(leadMs_, elapsedMs);
    leadMs_ -= waitedMs;
    // Only the time left after the wait moves the playhead, scaled to song ms: a 16 ms frame with
    // 10 ms of lead left at speed 0.5 steps 3 ms.
    if (elapsedMs > waitedMs) _step((elapsedMs - waitedMs) * speed_);
  }
  const bool hadEffects = !effects_.empty();
  std::erase_if(effects_, [this](const StageEffect& e) { return clockMs_ - e.bornMs > kEffectLifeMs; });
  // The last effect's end is announced too, since needsFrames() may turn false with it and views
  // must redraw without it.
  if (hadEffects && effects_.empty()) pending_ |= kJudgedChange;
  if (pending_ != 0) {
    _changed(0);
  } else {
    frames_.notify();
  }
}

void PracticeRun::_step(double d) {
  positionMs_ += d;
  const auto& moments = timeline_->moments();
  if (loop_) {
    while (positionMs_ >= loop_->endMs) _wrap();
    // After a wrap, the last moments of the old pass may still be within the judging window, so
    // their sweep goes on with the playhead seen from that pass. In a loop from 4000 to 8000,
    // position 4100 counts as 8100 there, 200 past a moment at 7900.
    if (previousSweepIndex_) {
      const std::size_t i = _sweep(previousMarks_, *previousSweepIndex_, lap_ - 1, loop_->endMs,
                                   positionMs_ + loop_->lengthMs());
      if (i < moments.size() && moments[i].timeMs < loop_->endMs) {
        previousSweepIndex_ = i;
      } else {
        previousSweepIndex_.reset();
      }
    }
  }
  const double stopMs = loop_ ? loop_->endMs : std::numeric_limits<double>::infinity();
  sweepIndex_ = _sweep(marks_, sweepIndex_, lap_, stopMs, positionMs_);
  // The playhead runs on past the end, which leaves time for a late strike on the last moments. A
  // loop never finishes here.
  if (!loop_ && positionMs_ >= timeline_->lengthMs() + kRunOutMs) {
    positionMs_ = timeline_->lengthMs() + kRunOutMs;
    playing_ = false;
    finished_ = true;
    countIn_.reset();
    leadMs_ = 0;
    pending_ |= kTransportChange;
  }
}

void PracticeRun::_wrap() {
  positionMs_ -= loop_->lengthMs();
  // The count-in led into the pass that just ended; kept, the next passes would count in again
  // wherever they crossed its beats.
  countIn_.reset();
  leadMs_ = 0;
  previousSweepIndex_ = sweepIndex_;
  // previous <- current <- next <- empty, reusing the buffers.
  std::swap(previousMarks_, marks_);
  // Strikes made just before the seam for the next pass were marked in nextMarks_, which now
  // becomes the current map.
  std::swap(marks_, nextMarks_);
  nextMarks_.clear();
  lap_ += 1;
  judgeFromMs_ = loop_->startMs;
  sweepIndex_ = timeline_->lowerBound(loop_->startMs);
  pending_ |= kTransportChange | kJudgedChange;
}

// Marks as missed the moments from start on that lie behind sweepMs by more than the judging
// window, and returns the index where the next call resumes. It relies on moments being in time
// order, as the first one too recent ends the walk. The window is real time: 100 song ms behind at
// speed 0.5 is 200 real ms.
std::size_t PracticeRun::_sweep(MarkMap& marks, std::size_t start, int lap, double stopMs,
                                double sweepMs) {
  const auto& moments = timeline_->moments();
  std::size_t i = start;
  for (; i < moments.size(); ++i) {
    const SongMoment& m = moments[i];
    if (m.timeMs >= stopMs || (sweepMs - m.timeMs) / speed_ <= kJudgeWindowMs) break;
    // Stops rather than skips, because an index returned past an open moment would leave it out of
    // later sweeps.
    if (_awaits(i, lap)) break;  // its verdict is still to come
    const auto old = marks.at(i);
    if (old && *old != ScoreMark::miss) continue;
    // A wrong pluck has already shown its miss, so no second effect is added, but the streak ends
    // here in both cases.
    if (!old) _addEffect(m, ScoreMark::miss, lap);
    marks.set(i, ScoreMark::miss);
    streak_ = 0;
    pending_ |= kJudgedChange;
  }
  return i;
}

void PracticeRun::pluck(std::optional<int> pitch, double lagMs) {
  if (pitch) lastHeardMidi_ = pitch;
  lastOffsetMs_.reset();
  // The lag is turned into song ms: struck 40 real ms ago at speed 0.5 means 20 behind the
  // playhead.
  lastMark_ = playing_ ? _judge(pitch, positionMs_ - lagMs * speed_) : std::nullopt;
  _changed(kJudgedChange);
}

std::optional<PracticeRun::Target> PracticeRun::_targetNear(double t) const {
  if (!loop_) {
    const SongMoment* m = timeline_->momentNear(t, speed_);
    if (!m) return std::nullopt;
    return Target{m, 0, t};
  }
  std::optional<Target> best;
  double bestDistance = 0;
  // Tries this pass, then the next, then the previous, moving the time by one loop length. In a
  // loop from 4000 to 8000, a strike at 7950 is 3950 in the next pass, 50 before a moment at 4000.
  // Only a strictly nearer moment replaces the best, so the current pass wins a tie.
  for (int offset : {0, 1, -1}) {
    if (offset == -1 && lap_ < 1) continue;
    const double e = t - offset * loop_->lengthMs();
    const SongMoment* m = timeline_->momentNear(e, speed_);
    if (!m || m->timeMs < loop_->startMs || m->timeMs >= loop_->endMs) continue;
    const double distance = std::abs(m->timeMs - e);
    if (!best || distance < bestDistance) {
      best = Target{m, offset, e};
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<ScoreMark> PracticeRun::_judge(std::optional<int> pitch, double t) {
  const auto target = _targetNear(t);
  if (!target) {
    // A sound near no moment is an extra note only once judging has opened and when it has a
    // pitch.
    if (t >= judgeFromMs_ && pitch) {
      strays_ += 1;
      return ScoreMark::miss;
    }
    return std::nullopt;
  }
  const SongMoment& moment = *target->moment;
  if (target->lapOffset == 0 && moment.timeMs < judgeFromMs_) return std::nullopt;
  // Without a pitch a single note stays open, while a chord is still judged.
  if (!pitch && moment.notes.size() == 1) return std::nullopt;
  return _judgeTarget(*target, pitch);
}

std::optional<ScoreMark> PracticeRun::_judgeTarget(const Target& target, std::optional<int> pitch, bool wrongChord) {
  const SongMoment& moment = *target.moment;
  MarkMap& map = target.lapOffset < 0 ? previousMarks_ : target.lapOffset > 0 ? nextMarks_ : marks_;
  const ScoreMark mark = wrongChord ? ScoreMark::miss : scoreMoment(pitch, moment.notes, target.placedMs, speed_);
  // Positive means late, in real ms: 30 song ms after the moment at speed 0.5 is 60.
  const double offset = (target.placedMs - moment.timeMs) / speed_;
  if (mark != ScoreMark::miss) lastOffsetMs_ = offset;
  const std::size_t index = timeline_->indexOf(moment);
  const auto old = map.at(index);
  const bool unsettled = !old || *old == ScoreMark::miss;  // a good mark stays as it is
  if (unsettled) {
    map.set(index, keepBetterMark(old, mark), mark != ScoreMark::miss ? std::optional(offset) : std::nullopt);
    if (moment.notes.size() == 1) map.setHearing(index, MomentHearing{.heard = pitch});
  }
  const int effectLap = lap_ + target.lapOffset;
  // Each wrong strike counts as a stray, but only the first on an unmarked moment shows an effect.
  // The streak is not broken here, because the moment can still be won until _sweep() passes it.
  if (mark == ScoreMark::miss) {
    strays_ += 1;
    if (!old) _addEffect(moment, ScoreMark::miss, effectLap);
  } else if (unsettled) {
    streak_ += 1;
    bestStreak_ = std::max(bestStreak_, streak_);
    offsetSumMs_ += offset;
    offsetCount_ += 1;
    _addEffect(moment, mark, effectLap);
  }
  return mark;
}

void PracticeRun::attack(std::int64_t id, std::optional<int> pitch, double lagMs) {
  if (pitch) lastHeardMidi_ = pitch;
  const auto known = std::find_if(waiting_.begin(), waiting_.end(), [id](const Pending& p) { return p.id == id; });
  if (known != waiting_.end()) {
    if (pitch) known->pitch = pitch;
    _changed(kJudgedChange);
    return;
  }
  lastOffsetMs_.reset();
  lastMark_.reset();
  if (playing_ && waiting_.size() < kPendingRoom) {
    const double t = positionMs_ - lagMs * speed_;
    auto target = _targetNear(t);
    // A moment from before judging opened cannot be a target, yet the strike may still be queued
    // without one and end as a stray. With judging from 3000, that is a strike at 3010 whose
    // nearest moment is at 2980.
    if (target && target->lapOffset == 0 && target->moment->timeMs < judgeFromMs_) target.reset();
    if (target || t >= judgeFromMs_) {
      // Kept as a pass number rather than an offset, because the loop may wrap before the evidence
      // comes.
      const int lap = lap_ + (target ? target->lapOffset : 0);
      waiting_.push_back(Pending{id, target, lap, t, pitch, clockMs_});
      if (target) {
        const std::size_t index = timeline_->indexOf(*target->moment);
        MarkMap& map = target->lapOffset < 0 ? previousMarks_ : target->lapOffset > 0 ? nextMarks_ : marks_;
        const auto old = map.at(index);
        // A chord's timing is its verdict, given at once; its notes are verified when the evidence is in.
        if (target->moment->notes.size() > 1 && !callsWrongChords_) {
          // When callsWrongChords_ is set, the mark waits for _decide(), which needs the evidence
          // to tell this chord from another.
          lastMark_ = _judgeTarget(*target, pitch);
        } else if (!old || *old == ScoreMark::miss) {
          effects_.push_back(StageEffect{target->moment, ScoreMark::hit, clockMs_, lap, true});
        }
      }
    }
  }
  _changed(kJudgedChange);
}

void PracticeRun::evidence(std::int64_t id, const NoteEvidence& evidence, std::optional<int> pitch) {
  const auto found = std::find_if(waiting_.begin(), waiting_.end(), [id](const Pending& p) { return p.id == id; });
  // Evidence whose attack has already expired, or was dropped by a score reset, is ignored.
  if (found == waiting_.end()) return;
  // Copied first, because erase() invalidates found and the entry must leave the queue before it
  // is decided.
  Pending pending = *found;
  if (pitch) pending.pitch = pitch;
  waiting_.erase(found);
  _decide(pending, &evidence);
  _changed(kJudgedChange);
}

bool PracticeRun::_awaits(std::size_t index, int lap) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Pending& p) {
    return p.target && p.lap == lap && timeline_->indexOf(*p.target->moment) == index;
  });
}

void PracticeRun::_expirePending() {
  for (std::size_t i = 0; i < waiting_.size();) {
    if (clockMs_ - waiting_[i].bornMs <= kEvidenceWaitMs) {
      ++i;
      continue;
    }
    const Pending pending = waiting_[i];
    // The index stays put after an erase, since the next entry has moved into its place.
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    _decide(pending, nullptr);
  }
}

void PracticeRun::_decide(const Pending& pending, const NoteEvidence* evidence) {
  if (!pending.target) {
    // Aimed at no moment: an extra note only when its pitch is clear.
    if (evidence && clearPitch(*evidence, params_)) {
      strays_ += 1;
      lastMark_ = ScoreMark::miss;
    }
    return;
  }
  // Turns the stored pass back into an offset: an attack stored for lap 3 and decided in lap 4
  // gives -1 and goes to previousMarks_. placedMs needs no change, as it was measured in the
  // target's own pass.
  const int lapOffset = pending.lap - lap_;
  if (lapOffset < -1 || lapOffset > 1 || (lapOffset == -1 && !loop_)) return;  // its pass is gone
  Target target = *pending.target;
  target.lapOffset = lapOffset;
  const SongMoment& moment = *target.moment;
  MarkMap& map = lapOffset < 0 ? previousMarks_ : lapOffset > 0 ? nextMarks_ : marks_;
  const std::size_t index = timeline_->indexOf(moment);
  if (moment.notes.size() == 1) {
    lastOffsetMs_.reset();
    const int expected = moment.notes.front().midi;
    if (!evidence) {
      lastMark_ = pending.pitch == expected ? _judgeTarget(target, expected) : std::nullopt;
      return;
    }
    const NoteVerdict verdict = verdictOn(*evidence, expected, params_);
    if (verdict.heard) lastHeardMidi_ = verdict.heard;  // the pitch judged, over the ear's first guess
    if (verdict.call != NoteCall::unclear) {
      lastMark_ = _judgeTarget(target, verdict.heard);
    } else {
      // Evidence that decides nothing (the same note struck again while it rings, a note over
      // loud noise) leaves the ear's own reading: credited when it is the note, never a stray.
      lastMark_ = pending.pitch == expected ? _judgeTarget(target, expected) : std::nullopt;
    }
    return;
  }
  if (!evidence) {
    // Only in this mode is the chord still without its verdict; otherwise attack() has already
    // judged it on timing.
    if (callsWrongChords_) lastMark_ = _judgeTarget(target, pending.pitch);
    return;
  }
  std::vector<int> midis;
  midis.reserve(moment.notes.size());
  for (const TabNote& n : moment.notes) midis.push_back(n.midi);
  const std::uint32_t silent = silentNotes(*evidence, midis, params_);
  MomentHearing hearing = map.hearingAt(index);
  // notes is 0 until a chord is first verified, which tells the first evidence from that of later
  // attacks in the same strum. Only the first can set the mark here; later ones just refine the
  // hearing.
  const bool first = hearing.notes == 0;
  if (callsWrongChords_ && first) {
    // Gathers the song's other chords, each once, for wrongChord() to compare with. Chords are
    // matched note for note in stored order.
    std::vector<std::vector<int>> others;
    for (const SongMoment& m : timeline_->moments()) {
      std::vector<int> chord;
      for (const TabNote& n : m.notes) chord.push_back(n.midi);
      if (chord.size() > 1 && chord != midis && std::find(others.begin(), others.end(), chord) == others.end()) {
        others.push_back(std::move(chord));
      }
    }
    lastMark_ = _judgeTarget(target, pending.pitch, wrongChord(*evidence, midis, others, params_));
  }
  // Each attack of a strum sees what rose at it: a note counts as rung when any of them heard it.
  const std::uint32_t before = first ? 0 : hearing.silent;
  // A bit survives only if its note was silent at each attack: 0b011 followed by 0b110 leaves
  // 0b010.
  hearing.silent = first ? silent : hearing.silent & silent;
  hearing.notes = static_cast<int>(midis.size());
  hearing.rang = ringingCount(hearing.silent, midis.size());
  map.setHearing(index, hearing);
  const auto mark = map.at(index);
  const bool good = mark && *mark != ScoreMark::miss;
  // Keeps one count per chord with a missing note. A first hearing of 0b010 adds one; if a later
  // attack reports 0b001, the two combine to 0 and the count is taken back.
  if (good && hearing.silent != 0 && (first || before == 0)) chordsMissingString_ += 1;
  if (good && hearing.silent == 0 && !first && before != 0) chordsMissingString_ -= 1;
}

void PracticeRun::_addEffect(const SongMoment& moment, ScoreMark mark, int lap) {
  effects_.push_back(StageEffect{&moment, mark, clockMs_, lap});
}

RunSummary PracticeRun::summary() const {
  // Reads marks_ alone, so after a wrap the counts start again from the marks earned early for the
  // new pass.
  if (!summary_) {
    RunSummary s;
    for (std::size_t i = 0; i < timeline_->moments().size(); ++i) {
      const auto mark = marks_.at(i);
      if (!mark) continue;
      switch (*mark) {
        case ScoreMark::hit: ++s.onTime; break;
        case ScoreMark::early: ++s.early; break;
        case ScoreMark::late: ++s.late; break;
        case ScoreMark::miss: ++s.missed; break;
      }
    }
    summary_ = s;
  }
  return *summary_;
}

void PracticeRun::dispose() {
  // The braced list needs a single element type, so this compiles only while FrameSignal and
  // Notifier are the same type.
  for (Notifier* notifier : {&frames_, &songLoaded_, &transport_, &judged_, &changes_}) notifier->clear();
}

}  // namespace kestrum
