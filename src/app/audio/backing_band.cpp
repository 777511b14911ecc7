/*
 * Keeps the backing band, its guide and the clicks in step with a practice run. Changes in the run
 * arrive through follow(), which reloads the song when the timeline has changed, and onFrame()
 * refreshes both outputs between such changes. State flows out two ways: publish() hands the
 * player a full cue with position, gains and level, while planClicks() schedules single clicks on
 * the ear. Both carry epoch_, which is raised at every jump. Loudness is measured on worker
 * threads, whose results come back as queued calls. A song's saved mix and level must be recalled
 * after follow() has seen that song, because follow() drops the previous keepers.
 */
#include "app/audio/backing_band.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "core/audio/loudness.h"

namespace kestrum {

namespace {

// Clicks are handed out this far past the output's latency: more than a screen frame and an output
// pull, so that each reaches the mixer before the pull that plays it.
constexpr double kPlanAheadMs = 150;

}  // namespace

BackingBand::BackingBand(SettingsStore& store, GuitarEar& ear, std::optional<std::string> soundFont)
    : store_(store), ear_(ear), on_(store.band().on), mix_(freshMix()) {
  if (!soundFont) return;
  soundFont_ = *soundFont;
  player_ = std::make_shared<BandPlayer>(*soundFont, ear_.sampleRate());
  ear_.setBandSource(player_);
}

BackingBand::~BackingBand() {
  // Every worker is told to stop before the first join, so they wind down together instead of one
  // after another. The joins must finish before the members go, since a worker posts to receiver_
  // and carries this.
  for (Measuring& m : measuring_) m.stop->store(true);
  for (Measuring& m : measuring_) m.thread.join();
  if (player_) ear_.setBandSource(nullptr);
}

void BackingBand::useSoundFont(const std::string& path) {
  soundFont_ = path;
  player_ = std::make_shared<BandPlayer>(path, ear_.sampleRate());
  ear_.setBandSource(player_);
  // A player made in mid-song starts without one, so it gets the current song here; before any run
  // is set, follow() does it later.
  if (timeline_) player_->setSong(timeline_->song().band);
  measureLevel();
  ++epoch_;
  openOutputIfNeeded();
  publish();
}

void BackingBand::setRun(PracticeRun* run) {
  if (run == run_) return;
  // The old run's subscriptions and count-in hook are let go before run_ changes, so that it no
  // longer calls into this object.
  songLoaded_ = {};
  transport_ = {};
  if (run_) run_->setCountInLead({});
  run_ = run;
  timeline_.reset();
  if (run_) {
    // A count-in waits at the press until its first click can be heard on its beat: the output
    // plays what it already holds first.
    run_->setCountInLead([this] {
      // Microseconds on the steady clock become milliseconds from now: an earliest time 80,000 µs
      // ahead gives a lead of 80. Without an estimate the count-in gets no lead.
      const std::optional<std::int64_t> earliestUs = ear_.earliestHeardUs();
      return earliestUs ? double(*earliestUs - steadyMicros()) / 1000.0 : 0.0;
    });
    songLoaded_ = run_->songLoaded().listen([this] { follow(); });
    transport_ = run_->transport().listen([this] { follow(); });
  }
  follow();
}

bool BackingBand::hasBand() const { return !mixedTracks().empty(); }

bool BackingBand::hasGuide() const {
  return timeline_ && !timeline_->song().band.empty() && timeline_->song().band.ownTrack.has_value();
}

void BackingBand::follow() {
  if (!run_) return;
  // The timeline pointer itself tells whether the song changed, so play and pause skip the reload.
  if (run_->timelinePtr() != timeline_) {
    timeline_ = run_->timelinePtr();
    if (player_) player_->setSong(timeline_->song().band);
    ++epoch_;
    mix_ = freshMix();
    // Both keepers belong to the previous song. They are cleared before measuring starts, or this
    // song's mix and level would be saved under the other one.
    keepMix_ = {};
    keepLevel_ = {};
    measureLevel();
    changes_.notify();
  }
  placeStart();
  // Play, pause and every new count-in are jumps; the end of a count-in is not.
  const std::optional<CountIn> countIn = run_->countIn();
  if (run_->playing() != wasPlaying_ || (countIn && countIn->startMs != countInStartMs_)) ++epoch_;
  wasPlaying_ = run_->playing();
  if (countIn) countInStartMs_ = countIn->startMs;
  if (!run_->playing()) countInStartMs_.reset();
  publish();
  // A count-in begins at the press: its first click is planned then, not on the first frame after.
  planClicks();
}

void BackingBand::planClicks() {
  if (!run_) return;
  ClickCue cue;
  cue.playing = run_->playing();
  cue.positionMs = run_->heardPositionMs();
  cue.speed = run_->speed();
  cue.loop = run_->loop();
  cue.countIn = run_->countIn();
  cue.metronome = metronome();
  cue.epoch = epoch_;
  const std::vector<SongBar> noBars;
  const std::vector<SongBar>& bars = timeline_ ? timeline_->song().bars : noBars;
  // With an output latency of 40 ms the plan reaches 190 ms ahead.
  const ClickPlan::Plan plan = clickPlan_.next(cue, bars, ear_.outputLatencyUs() / 1000.0 + kPlanAheadMs);
  if (plan.cancel) ear_.cancelClicks();
  // One clock reading serves the whole batch, so the clicks keep their planned spacing however
  // long the loop takes.
  const std::int64_t nowUs = steadyMicros();
  // The metronome is a fader: its click's amplitude falls as the square of its volume, as the band's
  // does; the count-in is always at full.
  const double metronomeGain = mix_.metronome * mix_.metronome;
  for (const PlannedClick& click : plan.clicks)
    ear_.clickAt(click.accent, nowUs + std::llround(click.inMs * 1000), click.metronome ? metronomeGain : 1.0);
}

void BackingBand::publish() {
  if (!player_ || !run_) return;
  BandCue cue;
  cue.playing = run_->playing();
  cue.songMs = run_->heardPositionMs();
  cue.speed = run_->speed();
  if (const std::optional<LoopRange>& loop = run_->loop()) {
    cue.loopStartMs = loop->startMs;
    cue.loopEndMs = loop->endMs;
  }
  if (const std::optional<CountIn> countIn = run_->countIn()) cue.quietBeforeMs = countIn->endMs;
  cue.epoch = epoch_;
  // Switching the band or guide off only sets its gain to zero; the cue still carries the
  // position.
  cue.bandGain = on_ ? mix_.band : 0.0;
  cue.guideGain = guide() ? mix_.guide : 0.0;
  // Decibels to an amplitude factor: 0 dB gives 1, and -6 dB gives about 0.5.
  cue.level = std::pow(10.0, levelDb_ / 20);
  cue.trackGains = trackGainsOf(timeline_ ? timeline_->song().band : Band{}, mix_.tracks);
  player_->setCue(cue, steadyMicros());
}

void BackingBand::onFrame() {
  if (!run_) return;
  publish();
  planClicks();
}

void BackingBand::onInput(const HeardInput& input) {
  const bool mic = input.source == EarSource::mic;
  // Only a change of source touches on_, so a band switched on by hand while the microphone is in
  // use stays on through later inputs. Leaving the microphone brings back the stored choice.
  if (mic != roomMic_) {
    roomMic_ = mic;
    on_ = !mic && store_.band().on;
    placeStart();
    changes_.notify();
  }
  openOutputIfNeeded();
}

void BackingBand::placeStart() {
  if (run_) run_->setFromSongStart(on_ && hasBand());
}

void BackingBand::openOutputIfNeeded() {
  if (player_ && (on_ || guide())) ear_.openBandOutput();
}

void BackingBand::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  placeStart();
  // The microphone's choice is not kept: it starts without the band every time.
  if (!roomMic_) {
    BandSettings band = store_.band();
    band.on = on;
    store_.setBand(band);
  }
  openOutputIfNeeded();
  publish();
  changes_.notify();
}

SongMix BackingBand::freshMix() const {
  const BandSettings& band = store_.band();
  return SongMix{band.volume, band.guideVolume, band.metronomeVolume, {}};
}

void BackingBand::mixChanged() {
  BandSettings band = store_.band();
  band.volume = mix_.band;
  band.guideVolume = mix_.guide;
  band.metronomeVolume = mix_.metronome;
  // A change to a single track leaves these three volumes as they were, and then the settings are
  // not written; the song's keeper still gets the whole mix.
  if (band != store_.band()) store_.setBand(band);
  if (keepMix_) keepMix_(mix_);
  publish();
  changes_.notify();
}

void BackingBand::setVolume(double volume) {
  // Clamping comes before the comparison, so asking for 1.3 when the volume is already 1 changes
  // nothing.
  volume = std::clamp(volume, 0.0, 1.0);
  if (volume == mix_.band) return;
  mix_.band = volume;
  mixChanged();
}

void BackingBand::setGuideVolume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  if (volume == mix_.guide) return;
  mix_.guide = volume;
  mixChanged();
}

void BackingBand::setMetronomeVolume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  if (volume == mix_.metronome) return;
  mix_.metronome = volume;
  mixChanged();
}

TrackMix BackingBand::trackMix(int track) const {
  return track >= 0 && std::size_t(track) < mix_.tracks.size() ? mix_.tracks[std::size_t(track)] : TrackMix{};
}

void BackingBand::setTrackMix(int track, const TrackMix& mix) {
  if (track < 0 || track >= kBandChannels || trackMix(track) == mix) return;
  TrackMix clamped = mix;
  clamped.volume = std::clamp(mix.volume, 0.0, 1.0);
  // The list grows only as far as needed: setting track 5 in an empty list makes six entries, the
  // first five at their defaults.
  if (mix_.tracks.size() <= std::size_t(track)) mix_.tracks.resize(std::size_t(track) + 1);
  mix_.tracks[std::size_t(track)] = clamped;
  mixChanged();
}

std::vector<int> BackingBand::mixedTracks() const {
  std::vector<int> tracks;
  if (!timeline_ || timeline_->song().band.empty()) return tracks;
  const Band& band = timeline_->song().band;
  for (std::size_t i = 0; i < band.tracks->size() && int(i) < kBandChannels; ++i) {
    // The results are indices into the band's tracks, not positions in a list, so they fit
    // trackMix() and trackName() even when the player's own track or an empty one is left out.
    if (band.ownTrack != int(i) && !(*band.tracks)[i].notes.empty()) tracks.push_back(int(i));
  }
  return tracks;
}

std::string BackingBand::trackName(int track) const {
  if (!timeline_ || timeline_->song().band.empty() || track < 0) return {};
  const std::vector<BandTrack>& tracks = *timeline_->song().band.tracks;
  return std::size_t(track) < tracks.size() ? tracks[std::size_t(track)].name : std::string();
}

void BackingBand::recallMix(const std::optional<SongMix>& mix, KeepMix keep) {
  // Recalling does not call the keeper or write the settings. With no saved mix, the current one
  // stays.
  keepMix_ = std::move(keep);
  if (mix) {
    mix_ = *mix;
    mix_.band = std::clamp(mix_.band, 0.0, 1.0);
    mix_.guide = std::clamp(mix_.guide, 0.0, 1.0);
    mix_.metronome = std::clamp(mix_.metronome, 0.0, 1.0);
    if (mix_.tracks.size() > std::size_t(kBandChannels)) mix_.tracks.resize(kBandChannels);
    for (TrackMix& t : mix_.tracks) t.volume = std::clamp(t.volume, 0.0, 1.0);
  }
  publish();
  changes_.notify();
}

void BackingBand::measureLevel() {
  // Until a measurement arrives the band plays at 0 dB, a factor of 1.
  levelDb_ = 0;
  measured_.reset();
  const unsigned measure = ++measure_;
  // Ones that have finished are let go; the rest are told to stop and wound down later.
  std::erase_if(measuring_, [](Measuring& m) {
    // The flag is the worker's last step, so this join hardly waits.
    if (!m.done->load()) return false;
    m.thread.join();
    return true;
  });
  for (Measuring& m : measuring_) m.stop->store(true);
  if (!player_ || soundFont_.empty() || !timeline_ || timeline_->song().band.empty()) return;
  // The flags are shared because the worker outlives this local, which is moved into the list.
  // Font, band and rate are copied too, so the worker reads no members that may change meanwhile.
  Measuring m{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  m.thread = std::thread([this, measure, stop = m.stop, done = m.done, font = soundFont_,
                          band = timeline_->song().band, rate = ear_.sampleRate()] {
    const std::optional<double> loudness = bandLoudnessDb(font, band, rate, *stop);
    if (loudness && !stop->load()) {
      const BandLevel level{font, bandLevelDb(*loudness, clickLoudnessDb(rate, 32767.0))};
      // The band waits for this thread before it goes, so receiver_ is there to be posted to.
      QMetaObject::invokeMethod(&receiver_, [this, measure, level] { levelMeasured(measure, level); },
                                Qt::QueuedConnection);
    }
    done->store(true);
  });
  measuring_.push_back(std::move(m));
}

void BackingBand::levelMeasured(unsigned measure, const BandLevel& level) {
  // A result may already be queued when a newer measurement starts; its number no longer matches
  // and it is dropped.
  if (measure != measure_) return;
  levelDb_ = level.db;
  measured_ = level;
  if (keepLevel_) keepLevel_(level);
  publish();
  changes_.notify();
}

void BackingBand::recallLevel(const std::optional<BandLevel>& kept, KeepLevel keep) {
  keepLevel_ = std::move(keep);
  // A kept level counts only for the same sound font, and never replaces one already measured.
  if (kept && !soundFont_.empty() && kept->soundFont == soundFont_ && !measured_) {
    ++measure_;  // the one under way is not needed
    for (Measuring& m : measuring_) m.stop->store(true);
    levelDb_ = kept->db;
    measured_ = kept;
    publish();
    changes_.notify();
    return;
  }
  // The measurement may have finished before this keeper was set, so its result is handed over
  // now, unless the same level is already kept.
  if (measured_ && keepLevel_ && (!kept || *kept != *measured_)) keepLevel_(*measured_);
}

void BackingBand::setGuide(bool guide) {
  BandSettings band = store_.band();
  if (band.guide == guide) return;
  band.guide = guide;
  store_.setBand(band);
  openOutputIfNeeded();
  publish();
  changes_.notify();
}

void BackingBand::setMetronome(bool metronome) {
  BandSettings band = store_.band();
  if (band.metronome == metronome) return;
  band.metronome = metronome;
  store_.setBand(band);
  // Planned at once, so the switch need not wait for the next frame.
  planClicks();
  changes_.notify();
}

}  // namespace kestrum
