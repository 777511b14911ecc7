#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/data/settings_store.h"
#include "core/music/practice_rules.h"
#include "core/music/practice_run.h"
#include "platform/frame_ticker.h"
#include "platform/stopwatch.h"

class QLabel;
class QPushButton;

namespace kestrum {

class InstrumentSwitch;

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

  explicit PracticeScreen(SettingsStore& store, QWidget* parent = nullptr);
  ~PracticeScreen() override;

  PracticeRun& songRun() { return *songRun_; }
  // Every control, key, frame and pluck goes to the active run.
  PracticeRun& activeRun() { return *songRun_; }
  bool canPlay() const;
  bool tickerRunning() const { return ticker_.isActive(); }
  int loopStartBar() const { return loopStartBar_; }
  std::optional<int> loopEndBar() const { return loopEndBar_; }

  void showSong(TabSong song);
  void chooseInstrument(Instrument instrument);
  std::optional<LoopRange> loopRange();
  void setLoopBars(int start, int end);
  void toggleLoop();

  // One display frame: elapsed is the ticker's time since it started.
  void onTick(Micros elapsed);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void syncTicker();
  void clickOnCountBeat();
  void rebuild();
  void bindKeys();

  SettingsStore& store_;
  std::unique_ptr<PracticeRun> songRun_;
  FrameTicker ticker_;
  Micros lastElapsed_{0};
  QElapsedTimer tickStopwatch_;
  CountInClicks countInClicks_;
  int loopStartBar_ = 0;
  std::optional<int> loopEndBar_;

  QPointer<QWidget> page_;
  InstrumentSwitch* instrumentSwitch_ = nullptr;
  SongHeading* heading_ = nullptr;
  NeckPicker* neckPicker_ = nullptr;
};

}  // namespace kestrum
