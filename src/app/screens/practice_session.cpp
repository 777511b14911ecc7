/*
 * Joins the ear, two practice runs (a song and a chord lane), the backing band and a file reader,
 * with one of the runs active at a time. Ticker frames advance the active run in onTick, and
 * plucks and evidence from the ear go to that same run. Listeners hear of changes through
 * notifiers, so fields are set before the matching notify. The constructor builds and wires the
 * runs; start() must follow to connect the ear's callbacks and begin listening.
 */
#include "app/screens/practice_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/audio/backing_band.h"
#include "app/import/guitar_pro_reader.h"
#include "core/data/demo_song.h"
#include "core/music/tuning.h"

namespace kestrum {

PracticeSession::PracticeSession(SettingsStore& store, std::unique_ptr<GuitarEar> ear)
    : store_(store),
      songRun_(std::make_unique<PracticeRun>(warmUpFor(store.instrument().value_or(Instrument::bass)))),
      laneRun_(std::make_unique<PracticeRun>(songFromLane({}))),
      ticker_([this](Micros elapsed) { onTick(elapsed); }),
      ear_(ear ? std::move(ear) : std::make_unique<GuitarEar>()),
      band_(std::make_unique<BackingBand>(store, *ear_, ear ? std::nullopt : installedSoundFont())),
      reader_(std::make_unique<GuitarProReader>()) {
  tickStopwatch_.start();
  laneRun_->setCallsWrongChords(true);  // the lane trains changes: the wrong chord is a miss
  // A new song changes what is shown; the ticker follows playing and live effects.
  for (PracticeRun* run : {songRun_.get(), laneRun_.get()}) {
    // During showSong this stays quiet, because the mode and loop still belong to the old song;
    // showSong calls followActiveRun itself once they are updated.
    runListeners_.push_back(run->songLoaded().listen([this] {
      if (!showingSong_) followActiveRun();
    }));
    // The band plans the count-in's clicks from the press on.
    runListeners_.push_back(run->changes().listen([this] { syncTicker(); }));
    // The handler captures the run, so trainOn can tell a pass of the active run from one of the
    // other.
    passWatchers_.push_back(std::make_unique<RunRecorder>(*run, nullptr));
    passWatchers_.back()->onPass([this, run](const RunRecord& pass) { trainOn(*run, pass); });
  }
  band_->setRun(songRun_.get());
}

// The order matters: the ticker stops first, alive_ expires so late answers from the ear return
// before touching this object, and the ear's callbacks are emptied. The band lets go of its run
// and the listeners are dropped before the runs are disposed.
PracticeSession::~PracticeSession() {
  ticker_.stop();
  alive_.reset();
  ear_->onPluck = nullptr;
  ear_->onEvidence = nullptr;
  ear_->onLevel = nullptr;
  ear_->onReady = nullptr;
  band_->setRun(nullptr);
  runListeners_.clear();
  passWatchers_.clear();
  songRun_->dispose();
  laneRun_->dispose();
  level_.clear();
  ear_->dispose();
  reader_->dispose();
}

// The strings and callbacks are set before the ear starts, so a report made during start() already
// finds its handler. The completion callback handles failure alone; a working input arrives
// through onReady.
void PracticeSession::start() {
  ear_->setInstrument(songRun_->timeline().song().instrument, songRun_->timeline().song().openStrings());
  ear_->onPluck = [this](const Pluck& pluck, double msAgo) { onPluck(pluck, msAgo); };
  ear_->onEvidence = [this](const Pluck& pluck, double) { onEvidence(pluck); };
  ear_->onLevel = [this](double level) { level_.set(level); };
  ear_->onReady = [this](const HeardInput& input) { onReady(input); };
  std::weak_ptr<bool> alive = alive_;
  ear_->start([this, alive](const std::optional<std::string>& error) {
    if (alive.expired() || !error) return;
    inputFailed_ = true;
    inputChanged_.notify();
  });
}

// False while a file is being opened and for a run without moments, such as one with nothing to
// play.
bool PracticeSession::canPlay() const { return !opening_ && !activeRun().timeline().moments().empty(); }

void PracticeSession::followActiveRun() {
  band_->setRun(&activeRun());
  activeRunChanged_.notify();
}

// Acts only when the need for frames changes. Starting an already running ticker here would zero
// lastElapsed_ in the middle of its count.
void PracticeSession::syncTicker() {
  const bool wanted = activeRun().needsFrames();
  if (wanted == ticker_.isActive()) return;
  if (wanted) {
    lastElapsed_ = Micros(0);  // the ticker counts from zero again
    ticker_.start();
  } else {
    ticker_.stop();
  }
}

// elapsed is the total since the ticker started, so the frame is the difference: 16000 then 33000
// microseconds gives a frame of 17000. The stopwatch restarts here so onPluck can tell how old the
// run's position is.
void PracticeSession::onTick(Micros elapsed) {
  const Micros frame = elapsed - lastElapsed_;
  lastElapsed_ = elapsed;
  tickStopwatch_.restart();
  activeRun().advance(frame);
  // Comes after advance has returned, so a pass that ends inside advance doesn't have the speed
  // changed under it.
  applyTrainedSpeed();
  band_->onFrame();
  // A run that stopped without notifying (its last effect expired) needs no more frames.
  syncTicker();
}

void PracticeSession::onPluck(const Pluck& pluck, double msAgo) {
  // Combines the delay stored for this route, if any, with the one the input reports. Without an
  // input both are empty.
  const double delayMs =
      pluckDelayMs(measuredDelayMs(), input_ ? std::optional<int>(input_->delayMs) : std::nullopt);
  // The run moves in whole frames while plucks arrive between them, so the time since the last
  // frame counts too: 4,000,000 ns is 4 ms.
  const double sinceFrameMs = tickStopwatch_.nsecsElapsed() / 1e6;
  activeRun().attack(pluck.sampleIndex, pluck.midi, pluckLagMs(delayMs, msAgo, sinceFrameMs));
}

void PracticeSession::onEvidence(const Pluck& pluck) {
  if (pluck.evidence) activeRun().evidence(pluck.sampleIndex, *pluck.evidence, pluck.midi);
}

std::optional<double> PracticeSession::measuredDelayMs() const {
  if (!input_) return std::nullopt;
  const std::optional<std::string> route = input_->route();
  return route ? store_.inputDelayMs(*route) : std::nullopt;
}

void PracticeSession::keepDelay(const std::string& route, double delayMs) {
  store_.setInputDelayMs(route, delayMs);
  inputChanged_.notify();
}

// A route exists only when input_ does, so input_->delayMs can be read below without another
// check.
void PracticeSession::stepDelay(double stepMs) {
  const std::optional<std::string> route = input_ ? input_->route() : std::nullopt;
  if (!route) return;
  store_.stepInputDelayMs(*route, stepMs, input_->delayMs);
  inputChanged_.notify();
}

void PracticeSession::resetDelay() {
  const std::optional<std::string> route = input_ ? input_->route() : std::nullopt;
  if (!route || !store_.inputDelayStepped(*route)) return;
  store_.resetInputDelayMs(*route);
  inputChanged_.notify();
}

bool PracticeSession::delayStepped() const {
  const std::optional<std::string> route = input_ ? input_->route() : std::nullopt;
  return route && store_.inputDelayStepped(*route);
}

// Reads the store's measured value, while measuredDelayMs reads the delay that onPluck uses.
std::optional<double> PracticeSession::checkedDelayMs() const {
  const std::optional<std::string> route = input_ ? input_->route() : std::nullopt;
  return route ? store_.measuredInputDelayMs(*route) : std::nullopt;
}

void PracticeSession::onReady(const HeardInput& input) {
  input_ = input;
  band_->onInput(input);
  // The input's own state replaces an earlier setSpeakerOn choice whenever the ear reports ready.
  speakerOn_ = input.speakerAllowed && input.speakerReady;
  inputChanged_.notify();
}

void PracticeSession::reopenInput(std::function<void(GuitarEar&, GuitarEar::Done)> action) {
  if (reopening_) return;
  // Set before the action runs, since it may answer at once. Further calls are ignored until that
  // answer, so an action must call Done even when it fails.
  reopening_ = true;
  inputFailed_ = false;
  inputChanged_.notify();
  std::weak_ptr<bool> alive = alive_;
  action(*ear_, [this, alive](const std::optional<std::string>& error) {
    if (alive.expired()) return;
    if (error) inputFailed_ = true;
    reopening_ = false;
    inputChanged_.notify();
  });
}

void PracticeSession::lookForGuitar() {
  if (!reopening_) ear_->lookForGuitar();
  std::optional<double> lag = ear_->monitorLatencyMs();
  // Whole milliseconds keep small wobbles from notifying: 11.6 and 12.3 both become 12.
  if (lag) lag = std::round(*lag);
  if (lag == monitorLagMs_) return;
  monitorLagMs_ = lag;
  inputChanged_.notify();
}

void PracticeSession::setVolume(double volume) {
  volume_ = volume;
  inputChanged_.notify();
  ear_->setVolume(volume);
}

void PracticeSession::setSpeakerOn(bool on) {
  speakerOn_ = on;
  inputChanged_.notify();
  ear_->setSpeakerOn(on);
}

void PracticeSession::showSong(TabSong song, std::optional<OpenedFile> file) {
  // The lane is being left, and its run gets no more frames once the song's run is active.
  laneRun_->pause();
  showingSong_ = true;  // told once, below, when lane mode and the loop have followed
  songRun_->load(std::move(song));
  showingSong_ = false;
  shownFile_ = std::move(file);
  laneMode_ = false;
  trainedLoop_.reset();  // a new song's loop starts the trainer's row again
  loopStartBar_ = 0;
  loopEndBar_.reset();
  // Told with the song in song mode and without a loop, so a listener may give it its own.
  songShown_.notify();
  // Follows songShown_, so the band and the listeners of the active run meet any loop a listener
  // has just set.
  followActiveRun();
  loopChanged_.notify();
  syncTicker();
  // A fresh detector when the instrument or its strings changed.
  ear_->setInstrument(songRun_->timeline().song().instrument, songRun_->timeline().song().openStrings());
  if (!shownFile_) return;  // warm-ups play in whatever tuning the instrument is in
  const TabSong& shown = songRun_->timeline().song();
  const auto standard = openMidi(shown.instrument);
  // The first file song for an instrument is compared with standard tuning, later ones with the
  // previous file song. Standard, drop D, drop D, standard therefore reports the second and the
  // fourth.
  std::vector<int>& tuned = tunedTo_.try_emplace(shown.instrument, standard.begin(), standard.end()).first->second;
  const std::vector<int> strings(shown.openStrings().begin(), shown.openStrings().end());
  // Standard on four strings and on five is the same tuning to the player.
  const bool same = strings == tuned || (isStandardTuning(strings) && isStandardTuning(tuned));
  tuned = strings;
  if (!same && onNewTuning) onNewTuning(tuningName(strings));
}

void PracticeSession::chooseInstrument(Instrument instrument) {
  store_.setInstrument(instrument);
  showSong(warmUpFor(instrument));
}

std::optional<LoopRange> PracticeSession::loopRange() const {
  return loopRangeFor(activeRun().timeline().song(), loopStartBar_, loopEndBar_);
}

// Also turns looping on if it was off. The bars are stored first because loopRange() is worked out
// from them.
void PracticeSession::setLoopBars(int start, int end) {
  loopStartBar_ = start;
  loopEndBar_ = end;
  loopChanged_.notify();
  activeRun().setLoop(loopRange());
}

// Switching off leaves the chosen bars in place, so the next toggle brings back the same range.
void PracticeSession::toggleLoop() {
  if (!canPlay()) return;
  activeRun().setLoop(activeRun().loop() ? std::nullopt : loopRange());
}

std::optional<int> PracticeSession::barAt(double ms) const {
  const std::vector<SongBar>& bars = activeRun().timeline().song().bars;
  if (bars.empty()) return std::nullopt;
  // Finds the first bar starting after ms and steps back one, which needs bars sorted by start.
  // With starts 0, 2000 and 4000, 1999 gives bar 0 and 2000 gives bar 1; a time before the first
  // bar is clamped to 0.
  const auto after = std::upper_bound(bars.begin(), bars.end(), ms,
                                      [](double t, const SongBar& bar) { return t < bar.startMs; });
  return static_cast<int>(std::max<std::ptrdiff_t>(0, after - bars.begin() - 1));
}

void PracticeSession::loopThisBar() {
  if (!canPlay()) return;
  const std::optional<int> bar = barAt(activeRun().positionMs());
  if (!bar) {
    if (!activeRun().loop()) toggleLoop();  // no bars: the whole song is the only loop
    return;
  }
  const int last = static_cast<int>(activeRun().timeline().song().bars.size()) - 1;
  const int end = loopEndBar_.value_or(last);
  // Repeating the call inside the loop widens it, to the end first and then backwards. In an 8-bar
  // song at bar 5 it goes 5-5, 5-6, 5-7, 4-7 and on to 0-7, where it stays. A position outside the
  // loop starts a new one-bar loop.
  if (activeRun().loop() && *bar >= loopStartBar_ && *bar <= end) {
    if (end < last)
      setLoopBars(loopStartBar_, end + 1);
    else if (loopStartBar_ > 0)
      setLoopBars(loopStartBar_ - 1, end);
    return;
  }
  setLoopBars(*bar, *bar);
}

void PracticeSession::loopBetween(double fromMs, double toMs) {
  if (!canPlay()) return;
  // The two times may come in either order. With bars starting at 0, 2000 and 4000, going from
  // 5000 to 1000 loops bars 0 to 2.
  const std::optional<int> first = barAt(std::min(fromMs, toMs));
  const std::optional<int> last = barAt(std::max(fromMs, toMs));
  if (first && last) setLoopBars(*first, *last);
}

void PracticeSession::openThrough(OpenFlow flow) {
  if (opening_) return;
  opening_ = true;
  openingChanged_.notify();
  // The flow answers only while this session and its reader exist.
  flow(*reader_, [this](Opened opened) {
    // opening_ is still true here, so canPlay() stays false for listeners that showSong tells.
    if (opened.song) showSong(std::move(*opened.song), std::move(opened.file));
    if (opened.failure && onOpenFailure) onOpenFailure(openFailureMessage(opened.failure));
    opening_ = false;
    openingChanged_.notify();
    // opening_ must be false by now or openThrough would return at once. The exchange empties the
    // slot first, so a flow that answers immediately doesn't find itself waiting again.
    if (waitingFlow_) openThrough(std::exchange(waitingFlow_, {}));
  });
}

// There is one waiting slot: a later request replaces an earlier one that hasn't begun.
void PracticeSession::openAfter(OpenFlow flow) {
  if (!opening_) return openThrough(std::move(flow));
  waitingFlow_ = std::move(flow);
}

void PracticeSession::setSpeedTrainer(bool on) {
  if (on == store_.speedTrainer()) return;
  store_.setSpeedTrainer(on);
  // Drops the trainer's row and any speed still waiting for the next frame.
  trainer_.reset();
  trainedSpeed_.reset();
}

void PracticeSession::trainOn(PracticeRun& run, const RunRecord& pass) {
  // Only a pass of the loop still in force on the run being played; another loop starts afresh.
  if (!store_.speedTrainer() || &run != &activeRun() || !pass.loop || pass.loop != run.loop()) return;
  if (&run != trainedRun_ || pass.loop != trainedLoop_) trainer_.reset();
  trainedRun_ = &run;
  trainedLoop_ = pass.loop;
  // The speed is only noted here, with the run, loop and speed it was based on, for
  // applyTrainedSpeed to check on the next frame.
  if (const std::optional<double> next = trainer_.passEnded({pass.speed, pass.counts, pass.strays}))
    trainedSpeed_ = TrainedSpeed{&run, pass.loop, pass.speed, *next};
}

void PracticeSession::applyTrainedSpeed() {
  if (!trainedSpeed_) return;
  // Emptied before the check, so a suggestion is used once or dropped. If a pass ran at 0.8 and
  // the player has since chosen 0.6, it is dropped.
  const TrainedSpeed trained = *std::exchange(trainedSpeed_, std::nullopt);
  // Nothing when the player moved on meanwhile: another run, loop or speed.
  if (trained.run != &activeRun() || trained.run->loop() != trained.loop || trained.run->speed() != trained.from) return;
  trained.run->setSpeed(trained.to);
  if (onTrainedSpeed) onTrainedSpeed(trained.from, trained.to);
}

void PracticeSession::setChords(bool on) {
  // Pauses the run being left, so it has to come before laneMode_ changes. The loop bars aren't
  // reset and carry over to the other run.
  activeRun().pause();
  laneMode_ = on;
  followActiveRun();
  syncTicker();
  ear_->setInstrument(activeRun().timeline().song().instrument, activeRun().timeline().song().openStrings());
}

void PracticeSession::rebuildLane(bool keepPlace) {
  // Read before load, which may change the run's loop. The range is then worked out from the new
  // song, since edited chords can move the bars' times.
  const bool hadLoop = laneRun_->loop().has_value();
  TabSong song = songFromLane(lane_);
  const std::optional<LoopRange> loop = loopRangeFor(song, loopStartBar_, loopEndBar_);
  laneRun_->load(std::move(song), keepPlace);
  if (hadLoop) laneRun_->setLoop(loop);
  laneChanged_.notify();
}

void PracticeSession::acceptLane(const LaneDrag& drag, int index) {
  std::vector<LaneChord> lane = acceptLaneDrop(lane_, drag, index);
  // A drop that changes nothing must not reload the run.
  if (lane == lane_) return;
  lane_ = std::move(lane);
  rebuildLane(true);
}

void PracticeSession::setLaneDuration(int index, int durationMs) {
  // The namespace is needed: inside this method the plain name finds the member, which hides the
  // free function.
  lane_ = kestrum::setLaneDuration(lane_, index, durationMs);
  rebuildLane(true);
}

void PracticeSession::setLane(std::vector<LaneChord> lane) {
  if (lane == lane_) return;
  lane_ = std::move(lane);
  rebuildLane(false);
}

void PracticeSession::removeLane(int index) {
  lane_ = removeLaneChord(lane_, index);
  // Unlike a drop or a new duration, removing a chord does not ask the run to keep its place.
  rebuildLane(false);
}

}  // namespace kestrum
