#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "app/import/open_guitar_pro.h"
#include "core/music/chord_lane.h"
#include "core/music/notifier.h"
#include "core/music/practice_rules.h"
#include "core/music/practice_run.h"
#include "core/music/run_record.h"
#include "core/music/speed_trainer.h"
#include "platform/frame_ticker.h"

namespace kestrum {

class BackingBand;
class GuitarProReader;

// A practice sitting apart from how it is shown: the song run and the chord lane's run, the lane, the
// loop, the input the ear hears, the band and the frame ticker. The screen lays it out and listens to
// the few notifications below; each says which part changed, so a view refreshes only what shows it.
class PracticeSession {
 public:
  using Micros = std::chrono::microseconds;
  // Reads a song through the reader and answers once, later (or never when the reader goes first).
  using OpenFlow = std::function<void(GuitarProReader& reader, std::function<void(Opened)> done)>;

  // Without an ear the session listens through the Qt devices and the host's channels; a session
  // given its ear (in tests) loads no SoundFont, so the band stays silent.
  PracticeSession(SettingsStore& store, std::unique_ptr<GuitarEar> ear = nullptr);
  ~PracticeSession();
  PracticeSession(const PracticeSession&) = delete;
  PracticeSession& operator=(const PracticeSession&) = delete;

  // Starts the ear; its answers arrive through the notifications from then on.
  void start();

  // Another run became the active one, or the active run has a new song.
  Notifier& activeRunChanged() { return activeRunChanged_; }
  // The input, its failure, a reopening, the volume, the speaker or the measured delay changed.
  Notifier& inputChanged() { return inputChanged_; }
  // A file began or finished opening.
  Notifier& openingChanged() { return openingChanged_; }
  // The loop's bars changed.
  Notifier& loopChanged() { return loopChanged_; }
  // The chord lane's chords changed.
  Notifier& laneChanged() { return laneChanged_; }
  // The song run shows a new song, from shownFile() or a warm-up: in song mode, without a loop.
  Notifier& songShown() { return songShown_; }
  const std::optional<OpenedFile>& shownFile() const { return shownFile_; }
  // An opening failed: the player is told why.
  std::function<void(const std::string& message)> onOpenFailure;
  // A song from a file is in another tuning than the one the instrument was last played in
  // (standard before any): told once, with the tuning's name ("Drop D"), when the song shows.
  std::function<void(const std::string& tuning)> onNewTuning;

  PracticeRun& songRun() { return *songRun_; }
  PracticeRun& laneRun() { return *laneRun_; }
  // Every control, key, frame and pluck goes to the active run.
  PracticeRun& activeRun() { return laneMode_ ? *laneRun_ : *songRun_; }
  const PracticeRun& activeRun() const { return laneMode_ ? *laneRun_ : *songRun_; }
  bool canPlay() const;
  bool tickerRunning() const { return ticker_.isActive(); }

  // file: where the song came from; none for a warm-up.
  void showSong(TabSong song, std::optional<OpenedFile> file = std::nullopt);
  void chooseInstrument(Instrument instrument);

  int loopStartBar() const { return loopStartBar_; }
  std::optional<int> loopEndBar() const { return loopEndBar_; }
  std::optional<LoopRange> loopRange() const;
  void setLoopBars(int start, int end);
  void toggleLoop();
  // Loops the bar under the playhead; again while looping there, widens the loop by a bar (forward,
  // or back once it reaches the song's end). Needs a song that can play.
  void loopThisBar();
  // Loops the bars between two song times, in either order (a drag across the stage).
  void loopBetween(double fromMs, double toMs);

  // One display frame: elapsed is the ticker's time since it started.
  void onTick(Micros elapsed);
  // An attack the ear heard msAgo before it reported it: shown at once, judged once its evidence
  // (the same attack, by its sampleIndex, reported again) is in.
  void onPluck(const Pluck& pluck, double msAgo);
  void onEvidence(const Pluck& pluck);

  GuitarEar& ear() { return *ear_; }
  BackingBand& band() { return *band_; }
  const std::optional<HeardInput>& input() const { return input_; }
  bool inputFailed() const { return inputFailed_; }
  bool reopening() const { return reopening_; }
  bool speakerOn() const { return speakerOn_; }
  double volume() const { return volume_; }
  ValueNotifier<double>& level() { return level_; }
  // The delay stored for the current input's route (measured, or stepped by hand since), if any.
  std::optional<double> measuredDelayMs() const;
  // Keeps a delay measured on route; the input notification follows.
  void keepDelay(const std::string& route, double delayMs);
  // Steps the current route's delay by hand, from its default while none is stored, and takes the
  // steps back to what its last check measured; the judge uses it from the next pluck on.
  void stepDelay(double stepMs);
  void resetDelay();
  // Whether the current route's delay was stepped since its check, and what that check measured.
  bool delayStepped() const;
  std::optional<double> checkedDelayMs() const;
  // Changes the input (a source pick, or a retry) through the ear; one at a time.
  void reopenInput(std::function<void(GuitarEar&, GuitarEar::Done)> action);
  // Looks for a cable plugged in since, unless the input is being changed; and reads again how late
  // the guitar is monitored.
  void lookForGuitar();
  // How late the speaker plays the guitar on the shared path, to the millisecond; none when it is
  // not monitored there.
  std::optional<double> monitorLagMs() const { return monitorLagMs_; }
  void setVolume(double volume);
  void setSpeakerOn(bool on);

  // One file at a time: a flow asked for while another runs is dropped.
  void openThrough(OpenFlow flow);
  // The same, but a flow asked for while another runs waits for it; the newest waiting one wins.
  void openAfter(OpenFlow flow);
  bool opening() const { return opening_; }

  // The speed trainer, off until the player turns it on (kept in the settings): each settled pass of
  // the active run's loop may move its speed a step, on the next frame.
  void setSpeedTrainer(bool on);
  bool speedTrainer() const { return store_.speedTrainer(); }
  const SpeedTrainer& trainer() const { return trainer_; }
  // The trainer moved the active run's speed.
  std::function<void(double from, double to)> onTrainedSpeed;

  // Lane mode practises the chord lane in its own run; the song run waits where it was.
  void setChords(bool on);
  bool laneMode() const { return laneMode_; }
  const std::vector<LaneChord>& lane() const { return lane_; }
  // Lane edits from the chord panel and the stage; each reloads the lane run.
  void acceptLane(const LaneDrag& drag, int index);
  void setLaneDuration(int index, int durationMs);
  void removeLane(int index);
  // Another lane altogether (the one a song kept); the lane run starts again.
  void setLane(std::vector<LaneChord> lane);

 private:
  void syncTicker();
  // The bar (from 0) that holds a song time, or the nearest one; none without bars.
  std::optional<int> barAt(double ms) const;
  void followActiveRun();
  void onReady(const HeardInput& input);
  void rebuildLane(bool keepPlace);
  void trainOn(PracticeRun& run, const RunRecord& pass);
  void applyTrainedSpeed();

  SettingsStore& store_;
  std::unique_ptr<PracticeRun> songRun_;
  std::unique_ptr<PracticeRun> laneRun_;
  bool laneMode_ = false;
  std::vector<LaneChord> lane_;
  FrameTicker ticker_;
  Micros lastElapsed_{0};
  QElapsedTimer tickStopwatch_;
  int loopStartBar_ = 0;
  std::optional<int> loopEndBar_;
  std::unique_ptr<GuitarEar> ear_;
  std::unique_ptr<BackingBand> band_;
  std::optional<HeardInput> input_;
  bool reopening_ = false;
  bool inputFailed_ = false;
  std::optional<double> monitorLagMs_;
  bool speakerOn_ = false;
  double volume_ = 1.0;
  ValueNotifier<double> level_{0.0};
  std::unique_ptr<GuitarProReader> reader_;
  bool opening_ = false;
  OpenFlow waitingFlow_;
  std::optional<OpenedFile> shownFile_;
  bool showingSong_ = false;
  // The open strings each instrument was last played with.
  std::map<Instrument, std::vector<int>> tunedTo_;
  Notifier activeRunChanged_;
  Notifier inputChanged_;
  Notifier openingChanged_;
  Notifier loopChanged_;
  Notifier laneChanged_;
  Notifier songShown_;
  // Continuations of the ear's steps hold it weakly: a closed session ignores them.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<Subscription> runListeners_;
  // The passes of each run's loops, for the trainer; they record nothing.
  std::vector<std::unique_ptr<RunRecorder>> passWatchers_;
  SpeedTrainer trainer_;
  std::optional<LoopRange> trainedLoop_;
  const PracticeRun* trainedRun_ = nullptr;
  // A speed the trainer chose: applied on the next frame, not inside the run's own notification.
  struct TrainedSpeed {
    PracticeRun* run;
    std::optional<LoopRange> loop;
    double from;
    double to;
  };
  std::optional<TrainedSpeed> trainedSpeed_;
};

}  // namespace kestrum
