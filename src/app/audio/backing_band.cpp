#include "app/audio/backing_band.h"

#include <algorithm>

namespace kestrum {

BackingBand::BackingBand(SettingsStore& store, GuitarEar& ear, std::optional<std::string> soundFont)
    : store_(store), ear_(ear), on_(store.band().on) {
  if (!soundFont) return;
  player_ = std::make_shared<BandPlayer>(*soundFont, ear_.sampleRate());
  ear_.setBandSource(player_);
}

BackingBand::~BackingBand() {
  if (player_) ear_.setBandSource(nullptr);
}

void BackingBand::useSoundFont(const std::string& path) {
  player_ = std::make_shared<BandPlayer>(path, ear_.sampleRate());
  ear_.setBandSource(player_);
  if (timeline_) player_->setSong(timeline_->song().band);
  ++epoch_;
  openOutputIfNeeded();
  publish();
}

void BackingBand::setRun(PracticeRun* run) {
  if (run == run_) return;
  songLoaded_ = {};
  transport_ = {};
  run_ = run;
  timeline_.reset();
  if (run_) {
    songLoaded_ = run_->songLoaded().listen([this] { follow(); });
    transport_ = run_->transport().listen([this] { follow(); });
  }
  follow();
}

bool BackingBand::hasBand() const {
  if (!timeline_) return false;
  const Band& band = timeline_->song().band;
  if (band.empty()) return false;
  for (std::size_t i = 0; i < band.tracks->size(); ++i) {
    if (band.ownTrack != int(i) && !(*band.tracks)[i].notes.empty()) return true;
  }
  return false;
}

bool BackingBand::hasGuide() const {
  return timeline_ && !timeline_->song().band.empty() && timeline_->song().band.ownTrack.has_value();
}

void BackingBand::follow() {
  if (!run_) return;
  if (run_->timelinePtr() != timeline_) {
    timeline_ = run_->timelinePtr();
    if (player_) player_->setSong(timeline_->song().band);
    ++epoch_;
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
}

void BackingBand::publish() {
  if (!player_ || !run_) return;
  BandCue cue;
  cue.playing = run_->playing();
  cue.songMs = run_->positionMs();
  cue.speed = run_->speed();
  if (const std::optional<LoopRange>& loop = run_->loop()) {
    cue.loopStartMs = loop->startMs;
    cue.loopEndMs = loop->endMs;
  }
  if (const std::optional<CountIn> countIn = run_->countIn()) cue.quietBeforeMs = countIn->endMs;
  cue.epoch = epoch_;
  cue.bandGain = on_ ? volume() : 0.0;
  cue.guideGain = guide() ? volume() * kGuideShare : 0.0;
  player_->setCue(cue, steadyMicros());
}

void BackingBand::onFrame() {
  if (!run_) return;
  publish();
  // The click leaves the speaker an output latency after it is played, so it is played that early.
  const double speed = run_->speed();
  double aheadMs = run_->positionMs() + ear_.outputLatencyUs() / 1000.0 * speed;
  if (const std::optional<LoopRange>& loop = run_->loop(); loop && aheadMs >= loop->endMs) aheadMs -= loop->lengthMs();
  const std::optional<CountIn> countIn = run_->countIn();
  const bool counting = countIn && aheadMs < countIn->endMs;
  std::optional<BarBeat> beat;
  if (metronome() && run_->playing() && !counting) beat = barBeatAt(run_->timeline().song().bars, aheadMs);
  const MetronomeClicks::Click click = metronomeClicks_.onFrame(beat, speed);
  if (click != MetronomeClicks::Click::none) ear_.click(click == MetronomeClicks::Click::accented);
}

void BackingBand::onInput(const HeardInput& input) {
  const bool mic = input.source == EarSource::mic;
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

void BackingBand::setVolume(double volume) {
  BandSettings band = store_.band();
  band.volume = std::clamp(volume, 0.0, 1.0);
  if (band == store_.band()) return;
  store_.setBand(band);
  publish();
  changes_.notify();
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
  changes_.notify();
}

}  // namespace kestrum
