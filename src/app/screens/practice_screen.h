#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include <QTimer>

#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "app/import/open_guitar_pro.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "app/widgets/practice/tuner_panel.h"
#include "core/music/chord_lane.h"
#include "core/music/practice_rules.h"
#include "core/music/practice_run.h"
#include "platform/file_dialog.h"
#include "platform/frame_ticker.h"
#include "platform/stopwatch.h"

class QLabel;
class QPushButton;

namespace kestrum {

class BackingBand;
class ChordPanel;
class FeedbackStrip;
class GuitarProReader;
class InputBar;
class PracticeHistory;
class SongHistory;
class InstrumentSwitch;
class LaneDropTarget;
class RunSummaryCard;
class StageView;
class TransportDock;

// The finger colours with their names: index, middle, ring, pinky.
class FingerLegend : public QWidget {
  Q_OBJECT

 public:
  explicit FingerLegend(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The title of the song in play with its tempo and instrument.
class SongHeading : public QWidget {
  Q_OBJECT

 public:
  explicit SongHeading(QWidget* parent = nullptr);
  void setSong(const TabSong& song);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString title_;
  QLabel* titleLabel_;
  QLabel* detailLabel_;
};

// One button per wood of the fretboard; the stored one is marked.
class NeckPicker : public QWidget {
  Q_OBJECT

 public:
  using Pick = std::function<void(const NeckTheme&)>;
  explicit NeckPicker(Pick onPick, QWidget* parent = nullptr);
  void setSelected(const NeckTheme& theme);
};

// The main screen: plays the song run, listens, judges and shows it all.
class PracticeScreen : public QWidget {
  Q_OBJECT

 public:
  using Micros = std::chrono::microseconds;

  // Without an ear the screen listens through the Qt devices and the host's channels.
  explicit PracticeScreen(SettingsStore& store, std::unique_ptr<GuitarEar> ear = nullptr,
                          QWidget* parent = nullptr);
  ~PracticeScreen() override;

  PracticeRun& songRun() { return *songRun_; }
  PracticeRun& laneRun() { return *laneRun_; }
  // Every control, key, frame and pluck goes to the active run.
  PracticeRun& activeRun() { return laneMode_ ? *laneRun_ : *songRun_; }
  const PracticeRun& activeRun() const { return laneMode_ ? *laneRun_ : *songRun_; }
  bool canPlay() const;
  bool tickerRunning() const { return ticker_.isActive(); }
  int loopStartBar() const { return loopStartBar_; }
  std::optional<int> loopEndBar() const { return loopEndBar_; }

  // file: where the song came from; none for a warm-up.
  void showSong(TabSong song, std::optional<OpenedFile> file = std::nullopt);
  void chooseInstrument(Instrument instrument);
  std::optional<LoopRange> loopRange();
  void setLoopBars(int start, int end);
  void toggleLoop();

  // One display frame: elapsed is the ticker's time since it started.
  void onTick(Micros elapsed);
  // A pluck the ear heard msAgo before it reported it.
  void onPluck(std::optional<int> pitch, double msAgo);

  GuitarEar& ear() { return *ear_; }
  BackingBand& band() { return *band_; }
  const std::optional<HeardInput>& input() const { return input_; }
  bool inputFailed() const { return inputFailed_; }
  bool reopening() const { return reopening_; }
  bool speakerOn() const { return speakerOn_; }
  double volume() const { return volume_; }
  ValueNotifier<double>& level() { return level_; }
  // The delay measured for the current input's route, if any.
  std::optional<double> measuredDelayMs() const;
  // Changes the input (a source pick, or a retry) through the ear; one at a time.
  void reopenInput(std::function<void(GuitarEar&, GuitarEar::Done)> action);
  void setVolume(double volume);
  void setSpeakerOn(bool on);
  // The input bar's timing button: measures the route's delay and keeps it when the player agrees.
  void checkTiming();
  TimingCheck* timingCheck() const { return timingCheck_; }
  // The input bar's tuner: pauses the run and keeps the plucks from it while open.
  void openTuner();
  TunerPanel* tuner() const { return tuner_; }
  // The timing check or the tuner is open: they have the keys.
  bool dialogOpen() const;
  // Tests drive the check's frames themselves.
  void setCheckClocks(std::function<std::unique_ptr<CheckClock>()> clocks) { checkClocks_ = std::move(clocks); }

  // The Open button: asks for a Guitar Pro file and shows the chosen part; one file at a time.
  void open();
  // Opens a known file and part without asking (the part is asked for when the file lacks it).
  void openFile(const QString& path, std::optional<std::size_t> part);
  bool opening() const { return opening_; }
  // Remembers songs and runs from now on: the Songs button, the Progress button, and the last
  // song reopened once the screen is shown.
  void attachHistory(SongHistory& history);
  PracticeHistory* history() const { return history_.get(); }
  // Tests answer the file dialog themselves.
  void setFileDialog(std::unique_ptr<FileDialog> files) { files_ = std::move(files); }
  // A floating message over the bottom of the screen that goes by itself.
  void showSnackBar(const QString& text);

  // Lane mode practises the chord lane in its own run; the song run waits where it was.
  void setChords(bool on);
  bool laneMode() const { return laneMode_; }
  const std::vector<LaneChord>& lane() const { return lane_; }
  // Lane edits from the chord panel and the stage; each reloads the lane run.
  void acceptLane(const LaneDrag& drag, int index);
  void setLaneDuration(int index, int durationMs);
  void removeLane(int index);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncTicker();
  void clickOnCountBeat();
  void rebuild();
  void bindKeys();
  void onReady(const HeardInput& input);
  void placeSnackBar();
  void rebuildLane(bool keepPlace);
  void openThrough(std::function<void(std::function<void(Opened)>)> flow);

  SettingsStore& store_;
  std::unique_ptr<PracticeRun> songRun_;
  std::unique_ptr<PracticeRun> laneRun_;
  bool laneMode_ = false;
  std::vector<LaneChord> lane_;
  ChordGroup chordGroup_ = ChordGroup::open;
  std::string chordSection_;
  FrameTicker ticker_;
  Micros lastElapsed_{0};
  QElapsedTimer tickStopwatch_;
  CountInClicks countInClicks_;
  int loopStartBar_ = 0;
  std::optional<int> loopEndBar_;
  std::unique_ptr<GuitarEar> ear_;
  std::unique_ptr<BackingBand> band_;
  std::optional<HeardInput> input_;
  bool reopening_ = false;
  bool inputFailed_ = false;
  bool speakerOn_ = false;
  double volume_ = 1.0;
  ValueNotifier<double> level_{0.0};
  QTimer guitarSearch_;
  std::unique_ptr<GuitarProReader> reader_;
  std::unique_ptr<FileDialog> files_ = makeNativeFileDialog();
  bool opening_ = false;
  QPointer<TimingCheck> timingCheck_;
  QPointer<TunerPanel> tuner_;
  std::function<std::unique_ptr<CheckClock>()> checkClocks_;
  std::unique_ptr<PracticeHistory> history_;
  QLabel* snackBar_ = nullptr;
  QTimer snackTimer_;
  // Continuations of the ear's steps hold it weakly: a closed screen ignores them.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<Subscription> runListeners_;

  QPointer<QWidget> page_;
  InstrumentSwitch* instrumentSwitch_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* chordsButton_ = nullptr;
  QPushButton* songButton_ = nullptr;
  ChordPanel* chordPanel_ = nullptr;
  FeedbackStrip* feedback_ = nullptr;
  RunSummaryCard* summary_ = nullptr;
  LaneDropTarget* stageDrop_ = nullptr;
  QPushButton* songsButton_ = nullptr;
  SongHeading* heading_ = nullptr;
  NeckPicker* neckPicker_ = nullptr;
  InputBar* inputBar_ = nullptr;
  StageView* stage_ = nullptr;
  TransportDock* dock_ = nullptr;
};

}  // namespace kestrum
