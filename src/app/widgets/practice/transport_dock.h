#pragma once

#include <QAbstractButton>
#include <QString>
#include <optional>
#include <utility>

#include "app/widgets/controls.h"
#include "app/widgets/practice/position_slider.h"
#include "app/widgets/room.h"
#include "core/music/practice_run.h"
#include "core/music/song_sections.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace kestrum {

// "0:07" for 7300 ms, "12:34" for 754999 ms: whole seconds, minutes unpadded.
QString clockLabel(double ms);

// The round play/pause button: gold while it can be pressed, grey when not; it grows under the
// mouse, shrinks while pressed and cross-fades its icon. Its glow is painted by the dock behind
// it (see glowing()), where there is room for it.
class PlayButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PlayButton(QWidget* parent = nullptr);

  void setPlaying(bool playing);
  bool playing() const { return playing_; }
  // Enabled, and playing or under the mouse.
  bool glowing() const;
  double scale() const;

  QSize sizeHint() const override { return QSize(52, 52); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scaleTo(double target);

  bool playing_ = false;
  bool hovered_ = false;
  QVariantAnimation* scale_;
  QVariantAnimation* swap_;  // 0 → 1 while the new icon replaces the old one
};

// The control strip under the stage: restart, play, loop with its bar range, speed, and the
// position slider with the clock. Controls follow the run's change notifications; only the
// slider and the clock follow its frames.
class TransportDock : public GlassPanel {
  Q_OBJECT

 public:
  explicit TransportDock(PracticeRun* run, QWidget* parent = nullptr);

  // Acts on one run at a time; a run must outlive the dock or be replaced first.
  void setRun(PracticeRun* run);
  // Restart, play, loop and the slider work only while the screen can play.
  void setCanPlay(bool canPlay);
  // The loop's first and last bar, from 0.
  void setLoopBars(int startBar, int endBar);
  // More controls after the speed, each group followed by a divider.
  void addControls(QWidget* group);
  // The speed trainer's switch beside the speed, with what it does in its tooltip.
  void setSpeedTrainer(bool on, const QString& tooltip);

 signals:
  void loopToggled();
  void loopBarsChosen(int startBar, int endBar);
  // A stretch of the song dragged along the position slider, in song ms (either order).
  void loopSpanChosen(double fromMs, double toMs);
  void speedTrainerToggled(bool on);

 private:
  class Row;
  struct Stepper {
    QWidget* box;
    QToolButton* minus;
    QLabel* value;
    QToolButton* plus;
  };

  // The least width the position slider and clock are given beside the controls.
  static constexpr int kNarrowestPosition = 180;
  static constexpr int kGroupGap = 12;

  TransportDock(Row* row, PracticeRun* run, QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;
  void arrange();
  Stepper addStepper(const QString& caption, const QString& minusTip, const QString& plusTip);
  void showControls();
  void showSections();
  void showPosition();
  void scrubStarted();
  void scrubEnded();

  Row* row_;
  QHBoxLayout* top_;
  QHBoxLayout* bottom_;
  QHBoxLayout* controls_;
  QHBoxLayout* extras_;
  QHBoxLayout* positionRow_;
  bool stacked_ = false;
  PracticeRun* run_ = nullptr;
  Subscription transport_;
  Subscription frames_;
  std::optional<std::pair<bool, bool>> loopLook_;  // looping, can play
  bool canPlay_ = true;
  int startBar_ = 0;
  int endBar_ = 0;
  bool scrubbing_ = false;
  bool playingBeforeScrub_ = false;
  double positionBeforeScrub_ = 0;
  std::optional<std::pair<int, int>> chosenSpan_;

  QToolButton* restart_;
  PlayButton* play_;
  QPushButton* loop_;
  // The file's sections beside the loop, each a loop over its bars; shown only for a song with them.
  QPushButton* sections_;
  QMenu* sectionMenu_;
  std::vector<SongSection> shownSections_;
  QWidget* loopBars_;
  Stepper from_;
  Stepper to_;
  Stepper speed_;
  QPushButton* trainer_;
  PositionSlider* position_;
  QWidget* clock_;
};

}  // namespace kestrum
