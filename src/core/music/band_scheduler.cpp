/*
 * Flattens a band's tracks into one time-ordered list of notes and one of bends, then walks both
 * with a cursor each as blocks are rendered. render sends changed volumes, decides whether the
 * block goes on from the last one, wraps with the loop or jumps, and hands its time to playSpan in
 * one or two spans. The cursors, the sounding notes and the wheel positions carry over between
 * blocks, so blocks must be rendered in playing order. trackGainsOf and barBeatAt stand apart and
 * keep no state.
 */
#include "core/music/band_scheduler.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {

// active_ reserves this many entries once. When it is full, playSpan ends the front entry, the one
// struck longest ago, before it adds another, so push_back never has to grow it.
constexpr std::size_t kMostSounding = 512;

}  // namespace

BandScheduler::BandScheduler(Band band) : band_(std::move(band)) {
  active_.reserve(kMostSounding);
  if (band_.empty()) return;
  const std::vector<BandTrack>& tracks = *band_.tracks;
  channelOf_.assign(tracks.size(), -1);
  for (std::size_t i = 0; i < tracks.size() && int(i) < kChannels; ++i) {
    channelOf_[i] = int(i);
    for (const BandNote& n : tracks[i].notes) {
      notes_.push_back({n.timeMs, n.timeMs + n.durationMs, int(i), n.key, n.velocity});
    }
    for (const BandBend& b : tracks[i].bends) bends_.push_back({b.timeMs, int(i), b.value});
  }
  std::stable_sort(notes_.begin(), notes_.end(), [](const Note& a, const Note& b) { return a.timeMs < b.timeMs; });
  // Stable, so bends of one channel at the same time keep their order and the last of them decides
  // the wheel.
  std::stable_sort(bends_.begin(), bends_.end(), [](const Bend& a, const Bend& b) { return a.timeMs < b.timeMs; });
  wheel_.assign(std::min<std::size_t>(tracks.size(), kChannels), BandBend::kAtRest);
}

void BandScheduler::setup(BandSynth& synth) const {
  if (band_.empty()) return;
  for (std::size_t i = 0; i < channelOf_.size(); ++i) {
    if (channelOf_[i] < 0) continue;
    const BandTrack& track = (*band_.tracks)[i];
    synth.setupChannel(channelOf_[i], track.program, track.percussion, track.bendRange);
  }
}

// A solo on the player's own track is ignored. A muted track's solo still counts: if band track 1
// is soloed and muted and band track 2 is neither, both get 0.
TrackGains trackGainsOf(const Band& band, const std::vector<TrackMix>& mix) {
  TrackGains gains = fullTrackGains();
  if (band.empty()) return gains;
  const std::size_t tracks = std::min<std::size_t>(band.tracks->size(), kBandChannels);
  const auto mixOf = [&](std::size_t i) { return i < mix.size() ? mix[i] : TrackMix{}; };
  bool anySolo = false;
  for (std::size_t i = 0; i < tracks; ++i) anySolo |= band.ownTrack != int(i) && mixOf(i).solo;
  for (std::size_t i = 0; i < tracks; ++i) {
    if (band.ownTrack == int(i)) continue;
    const TrackMix m = mixOf(i);
    const bool heard = !m.muted && (!anySolo || m.solo);
    gains[i] = heard ? float(std::clamp(m.volume, 0.0, 1.0)) : 0.0f;
  }
  return gains;
}

double BandScheduler::gainOf(const BandCue& cue, std::size_t track) const {
  const double master = band_.ownTrack == int(track) ? cue.guideGain : cue.bandGain;
  return std::clamp(master, 0.0, 1.0) * std::clamp(double(cue.trackGains[track]), 0.0, 1.0);
}

void BandScheduler::sendVolumes(const BandCue& cue, BandSynth& synth) {
  // The remembered gains start at -1, which no gain from 0 to 1 equals, so the first block sends
  // every volume.
  if (cue.bandGain == bandGain_ && cue.guideGain == guideGain_ && cue.trackGains == trackGains_) return;
  bandGain_ = cue.bandGain;
  guideGain_ = cue.guideGain;
  trackGains_ = cue.trackGains;
  for (std::size_t i = 0; i < channelOf_.size(); ++i) {
    if (channelOf_[i] < 0) continue;
    // The channel's volume controller falls as its square (40 dB per decade), so a fader set
    // half way is 12 dB down and gains multiply.
    const double gain = gainOf(cue, i);
    synth.channelVolume(channelOf_[i], int(std::lround((*band_.tracks)[i].volume * gain)));
  }
}

void BandScheduler::render(const BandCue& cue, int frames, int rateHz, BandSynth& synth) {
  sendVolumes(cue, synth);
  // Later stopped blocks send no silence, as rolling_ is false by then. That also makes the next
  // playing block jump and place its cursors afresh. The range checks keep a zero speed or rate
  // out of the divisions below.
  if (!cue.playing || frames <= 0 || rateHz <= 0 || cue.speed <= 0) {
    if (rolling_) synth.silence(0);
    active_.clear();
    rolling_ = false;
    epoch_ = cue.epoch;
    return;
  }
  const bool looping = cue.loopStartMs && cue.loopEndMs && *cue.loopEndMs > *cue.loopStartMs;
  const double loopLength = looping ? *cue.loopEndMs - *cue.loopStartMs : 0;
  // With a loop from 1000 to 3000, a cue at 3050 is one length too far and becomes 1050. The tiny
  // addend makes a cue exactly on 3000 step back as well, since the end is exclusive.
  double from = cue.songMs;
  // The cue runs ahead of the run by the output latency, so it may already be past the loop's end.
  if (looping && from >= *cue.loopEndMs) from -= std::ceil((from - *cue.loopEndMs + 1e-9) / loopLength) * loopLength;
  // Frames per song ms: 48000 Hz at half speed gives 96, so 480 frames cover 5 song ms.
  const double framesPerMs = rateHz / 1000.0 / cue.speed;
  const double to = from + frames / framesPerMs;

  double drift = from - expectedMs_;
  // Takes the shortest way round the loop: in one of 2000 ms, going from an expected 3005 to 1010
  // is a drift of 5, not -1995, and no jump.
  if (looping) drift = std::remainder(drift, loopLength);
  quietBeforeMs_ = cue.quietBeforeMs;
  if (!rolling_ || cue.epoch != epoch_ || std::abs(drift) > kJumpMs) {
    jumpTo(from, 0, synth);
  } else if (looping && expectedMs_ >= *cue.loopEndMs) {
    // The last block ended right on the loop's end.
    if (from >= *cue.loopEndMs - loopLength / 2) from = *cue.loopStartMs + (expectedMs_ - *cue.loopEndMs);
    wrap(*cue.loopStartMs, 0, synth);
  }
  // Otherwise the block goes on from the cue itself: the cursor keeps a small step back from
  // repeating notes, and a small step ahead plays what it passed at once rather than dropping it.
  rolling_ = true;
  epoch_ = cue.epoch;

  // The block crosses the loop's end and is played in two parts. For a loop from 1000 to 3000 and
  // a block from 2990 to 3010 at 48 frames per ms, the wrap falls on frame 480, the rest plays
  // 1000 to 1010 and the next block is expected at 1010.
  if (looping && from < *cue.loopEndMs && to > *cue.loopEndMs) {
    const double end = *cue.loopEndMs;
    playSpan(from, end, 0, frames, framesPerMs, cue, synth);
    const int wrapFrame = frameAt(end, from, 0, frames, framesPerMs);
    wrap(*cue.loopStartMs, wrapFrame, synth);
    const double rest = to - end;
    playSpan(*cue.loopStartMs, *cue.loopStartMs + rest, wrapFrame, frames, framesPerMs, cue, synth);
    expectedMs_ = *cue.loopStartMs + rest;
    return;
  }
  playSpan(from, to, 0, frames, framesPerMs, cue, synth);
  expectedMs_ = to;
}

// Clamped at both ends: an event the cue has already passed lands on firstFrame, and one that
// rounds up to the block's length stays on its last frame.
int BandScheduler::frameAt(double ms, double fromMs, int firstFrame, int frames, double framesPerMs) {
  return std::clamp(firstFrame + int(std::lround((ms - fromMs) * framesPerMs)), firstFrame, frames - 1);
}

void BandScheduler::wrap(double loopStartMs, int frame, BandSynth& synth) {
  // Everything still sounding stops at the wrap, as the run's playhead jumps back.
  for (const Sounding& s : active_) synth.noteOff(frame, s.channel, s.key);
  active_.clear();
  restWheels(frame, synth);
  seekCursor(std::max(loopStartMs, quietBeforeMs_));
}

// Both cursors land on the first event at or after ms, so a note exactly on a loop's start plays,
// while one already under way is not started.
void BandScheduler::seekCursor(double ms) {
  next_ = std::size_t(std::lower_bound(notes_.begin(), notes_.end(), ms,
                                       [](const Note& n, double t) { return n.timeMs < t; }) -
                      notes_.begin());
  nextBend_ = std::size_t(std::lower_bound(bends_.begin(), bends_.end(), ms,
                                           [](const Bend& b, double t) { return b.timeMs < t; }) -
                          bends_.begin());
}

void BandScheduler::restWheels(int frame, BandSynth& synth) {
  for (std::size_t channel = 0; channel < wheel_.size(); ++channel) {
    if (wheel_[channel] == BandBend::kAtRest) continue;
    wheel_[channel] = BandBend::kAtRest;
    synth.pitchBend(frame, int(channel), BandBend::kAtRest);
  }
}

void BandScheduler::jumpTo(double songMs, int frame, BandSynth& synth) {
  if (rolling_ || !active_.empty()) synth.silence(frame);
  active_.clear();
  restWheels(frame, synth);
  seekCursor(std::max(songMs, quietBeforeMs_));
}

// active_ is in striking order, so the earliest end is searched for each time to keep the stops in
// frame order. Inclusive lets a note that ends where the next event starts stop first.
void BandScheduler::stopUntil(double ms, bool inclusive, double fromMs, int firstFrame, int frames,
                              double framesPerMs, BandSynth& synth) {
  for (;;) {
    auto first = std::min_element(active_.begin(), active_.end(),
                                  [](const Sounding& a, const Sounding& b) { return a.endMs < b.endMs; });
    if (first == active_.end() || (inclusive ? first->endMs > ms : first->endMs >= ms)) return;
    synth.noteOff(frameAt(first->endMs, fromMs, firstFrame, frames, framesPerMs), first->channel, first->key);
    active_.erase(first);
  }
}

void BandScheduler::playSpan(double fromMs, double toMs, int firstFrame, int frames, double framesPerMs,
                             const BandCue& cue, BandSynth& synth) {
  for (;;) {
    const bool note = next_ < notes_.size() && notes_[next_].timeMs < toMs;
    const bool bend = nextBend_ < bends_.size() && bends_[nextBend_].timeMs < toMs;
    if (!note && !bend) break;
    // A bend at a note's start comes first: the note starts bent.
    if (bend && (!note || bends_[nextBend_].timeMs <= notes_[next_].timeMs)) {
      const Bend& b = bends_[nextBend_++];
      // Notes that end by this time stop before the wheel moves, so the bend does not reach them.
      stopUntil(b.timeMs, true, fromMs, firstFrame, frames, framesPerMs, synth);
      if (wheel_[std::size_t(b.channel)] == b.value) continue;
      wheel_[std::size_t(b.channel)] = b.value;
      synth.pitchBend(frameAt(b.timeMs, fromMs, firstFrame, frames, framesPerMs), b.channel, b.value);
      continue;
    }
    const Note& n = notes_[next_++];
    // The cursor has already moved on, so a note skipped while its track is silent does not start
    // late when the track is turned up again.
    if (n.timeMs < quietBeforeMs_ || gainOf(cue, std::size_t(n.channel)) <= 0) continue;
    stopUntil(n.timeMs, true, fromMs, firstFrame, frames, framesPerMs, synth);
    const int frame = frameAt(n.timeMs, fromMs, firstFrame, frames, framesPerMs);
    // A key struck again ends its last note first, so that note's stop cannot cut the new one.
    auto same = std::find_if(active_.begin(), active_.end(),
                             [&](const Sounding& s) { return s.channel == n.channel && s.key == n.key; });
    if (same == active_.end() && active_.size() == kMostSounding) same = active_.begin();
    if (same != active_.end()) {
      synth.noteOff(frame, same->channel, same->key);
      active_.erase(same);
    }
    synth.noteOn(frame, n.channel, n.key, n.velocity);
    active_.push_back({n.endMs, n.channel, n.key});
  }
  // A note that ends exactly at toMs is left to the next span or to a wrap.
  stopUntil(toMs, false, fromMs, firstFrame, frames, framesPerMs, synth);
}

// The bars must be in start order. In a bar from 2000 to 4000 with 4 beats, 2750 is 1.5 beats of
// 500 ms in: beat 1, with 250 ms since it began. A time in a gap between bars gives none.
std::optional<BarBeat> barBeatAt(const std::vector<SongBar>& bars, double songMs) {
  auto after = std::upper_bound(bars.begin(), bars.end(), songMs,
                                [](double t, const SongBar& bar) { return t < bar.startMs; });
  if (after == bars.begin()) return std::nullopt;
  const SongBar& bar = *std::prev(after);
  if (songMs >= bar.endMs || bar.endMs <= bar.startMs) return std::nullopt;
  const int beats = std::max(1, bar.beats);
  const double beatMs = double(bar.endMs - bar.startMs) / beats;
  const int beat = std::min(beats - 1, int((songMs - bar.startMs) / beatMs));
  return BarBeat{int(std::prev(after) - bars.begin()), beat, songMs - bar.startMs - beat * beatMs};
}

}  // namespace kestrum
