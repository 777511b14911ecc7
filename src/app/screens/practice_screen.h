#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include <QTimer>

#include "app/screens/practice_session.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "app/widgets/practice/tuner_panel.h"
#include "platform/file_dialog.h"

class QLabel;
class QPushButton;

namespace kestrum {

class BackingBand;
class ChordPanel;
class FeedbackStrip;
class InputBar;
class NeckPicker;
class PracticeHistory;
class SongHeading;
class SongHistory;
class InstrumentSwitch;
class LaneDropTarget;
class RunSummaryCard;
class StageView;
class TransportDock;

// The main screen: lays out the practice session (the song run, the ear's judgement, the lane) and
// binds its controls to it.
class PracticeScreen : public QWidget {
  Q_OBJECT

 public:
  using Micros = std::chrono::microseconds;

  // Without an ear the screen listens through the Qt devices and the host's channels.
  explicit PracticeScreen(SettingsStore& store, std::unique_ptr<GuitarEar> ear = nullptr,
                          QWidget* parent = nullptr);
  ~PracticeScreen() override;

  // What the screen shows and steers; the calls below pass through to it.
  PracticeSession& session() { return session_; }

  PracticeRun& songRun() { return session_.songRun(); }
  PracticeRun& laneRun() { return session_.laneRun(); }
  PracticeRun& activeRun() { return session_.activeRun(); }
  const PracticeRun& activeRun() const { return session_.activeRun(); }
  bool canPlay() const { return session_.canPlay(); }
  bool tickerRunning() const { return session_.tickerRunning(); }
  int loopStartBar() const { return session_.loopStartBar(); }
  std::optional<int> loopEndBar() const { return session_.loopEndBar(); }

  // file: where the song came from; none for a warm-up.
  void showSong(TabSong song, std::optional<OpenedFile> file = std::nullopt) {
    session_.showSong(std::move(song), std::move(file));
  }
  void chooseInstrument(Instrument instrument) { session_.chooseInstrument(instrument); }
  // The instrument switch: the song from a file stays, in its part for the other instrument, when
  // it has one; otherwise (and for a warm-up) the instrument's warm-up.
  void switchInstrument(Instrument instrument);
  std::optional<LoopRange> loopRange() const { return session_.loopRange(); }
  void setLoopBars(int start, int end) { session_.setLoopBars(start, end); }
  void toggleLoop() { session_.toggleLoop(); }

  void onTick(Micros elapsed) { session_.onTick(elapsed); }
  void onPluck(const Pluck& pluck, double msAgo) { session_.onPluck(pluck, msAgo); }
  void onEvidence(const Pluck& pluck) { session_.onEvidence(pluck); }

  GuitarEar& ear() { return session_.ear(); }
  BackingBand& band() { return session_.band(); }
  const std::optional<HeardInput>& input() const { return session_.input(); }
  bool inputFailed() const { return session_.inputFailed(); }
  bool reopening() const { return session_.reopening(); }
  bool speakerOn() const { return session_.speakerOn(); }
  double volume() const { return session_.volume(); }
  ValueNotifier<double>& level() { return session_.level(); }
  std::optional<double> measuredDelayMs() const { return session_.measuredDelayMs(); }
  void reopenInput(std::function<void(GuitarEar&, GuitarEar::Done)> action) {
    session_.reopenInput(std::move(action));
  }
  void setVolume(double volume) { session_.setVolume(volume); }
  void setSpeakerOn(bool on) { session_.setSpeakerOn(on); }
  // The input bar's timing button: measures the route's delay and keeps it when the player agrees.
  void checkTiming();
  TimingCheck* timingCheck() const { return timingCheck_; }
  // The input bar's tuner: pauses the run and keeps the plucks from it while open.
  void openTuner();
  TunerPanel* tuner() const { return tuner_; }
  // Asked once when a song from a file wants another tuning than the one played before.
  TuningPrompt* tuningPrompt() const { return tuningPrompt_; }
  // The timing check or the tuner is open: they have the keys.
  bool dialogOpen() const;
  // Tests drive the check's frames themselves.
  void setCheckClocks(std::function<std::unique_ptr<CheckClock>()> clocks) { checkClocks_ = std::move(clocks); }

  // The Open button: asks for a Guitar Pro file and shows the chosen part; one file at a time.
  void open();
  // Opens a known file and part without asking (the part is asked for when the file lacks it), once
  // the file being read, if any, is done.
  void openFile(const QString& path, std::optional<std::size_t> part);
  bool opening() const { return session_.opening(); }
  // Remembers songs and runs from now on: the Songs button, the Progress button, and the last
  // song reopened once the screen is shown.
  void attachHistory(SongHistory& history);
  PracticeHistory* history() const { return history_.get(); }
  // Tests answer the file dialog themselves.
  void setFileDialog(std::unique_ptr<FileDialog> files) { files_ = std::move(files); }
  // A floating message over the bottom of the screen that goes by itself.
  void showSnackBar(const QString& text);

  void setChords(bool on) { session_.setChords(on); }
  bool laneMode() const { return session_.laneMode(); }
  const std::vector<LaneChord>& lane() const { return session_.lane(); }
  void acceptLane(const LaneDrag& drag, int index) { session_.acceptLane(drag, index); }
  void setLaneDuration(int index, int durationMs) { session_.setLaneDuration(index, durationMs); }
  void removeLane(int index) { session_.removeLane(index); }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void bindKeys();
  void bindKey(const QKeySequence& key, std::function<void()> action);
  void bindCommandKeys();
  void bindSession();
  // Each refreshes the controls that show one part of the session.
  void showActiveRun();
  void showInput();
  void showOpening();
  void showLoop();
  void showLane();
  void showNeck();
  void placeSnackBar();

  SettingsStore& store_;
  PracticeSession session_;
  ChordGroup chordGroup_ = ChordGroup::open;
  std::string chordSection_;
  QTimer guitarSearch_;
  std::unique_ptr<FileDialog> files_ = makeNativeFileDialog();
  QPointer<TimingCheck> timingCheck_;
  QPointer<TunerPanel> tuner_;
  QPointer<TuningPrompt> tuningPrompt_;
  std::function<std::unique_ptr<CheckClock>()> checkClocks_;
  std::unique_ptr<PracticeHistory> history_;
  QLabel* snackBar_ = nullptr;
  QTimer snackTimer_;
  // Continuations of the dialogs hold it weakly: a closed screen ignores them.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<Subscription> sessionListeners_;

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
  QPushButton* progressButton_ = nullptr;
  SongHeading* heading_ = nullptr;
  NeckPicker* neckPicker_ = nullptr;
  QWidget* bottomRow_ = nullptr;
  InputBar* inputBar_ = nullptr;
  StageView* stage_ = nullptr;
  TransportDock* dock_ = nullptr;
};

}  // namespace kestrum
