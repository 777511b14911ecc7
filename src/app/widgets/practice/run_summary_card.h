#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <vector>

#include "core/music/practice_run.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace kestrum {

class CardShadow;

// Bar numbers (from 1, ascending, once each) holding a moment marked missed in the current pass.
std::vector<int> barsWithMisses(const PracticeRun& run);
// A few lines on timing, wrong notes and where the misses were, joined by line breaks.
QString adviceFor(const PracticeRun& run);

// The card that slides in over the stage when a run has played to the end: counts, accuracy,
// best streak, advice, "Again" and "Close". It lies over its parent (the stage), 28 px in from
// the right edge and centred vertically, and decides itself when it is shown.
class RunSummaryCard : public QWidget {
  Q_OBJECT

 public:
  // A run must outlive the card or be replaced first.
  RunSummaryCard(PracticeRun* run, QWidget* parent);

  void setRun(PracticeRun* run);
  // The run has finished and the player has not closed the card.
  bool shown() const;
  // The "Progress" button and the line of remembered shares, shown while the card shows this run.
  void offerProgressFor(PracticeRun* run);
  // "Best 82 % · last time 75 %" under the accuracy, or why the run could not be saved; none when
  // empty.
  void setHistoryLine(const QString& text);

 signals:
  void progressAsked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onRunChanged();
  void showContent();
  void settle(bool animate);
  void place();
  void showHistory();

  PracticeRun* run_ = nullptr;
  Subscription transport_;
  bool dismissed_ = false;
  bool target_ = false;  // the state the animations head for

  QLabel* accuracy_;
  QLabel* bestStreak_;
  QLabel* historyLine_;
  QPushButton* progress_;
  PracticeRun* progressRun_ = nullptr;
  QString historyText_;
  std::array<QLabel*, 4> counts_{};
  QLabel* advice_;
  CardShadow* shadow_;
  QGraphicsOpacityEffect* fade_;
  QGraphicsOpacityEffect* shadowFade_;
  QVariantAnimation* opacity_;
  QVariantAnimation* slide_;  // 0 in place, 1 moved down by 12 % of the height
};

}  // namespace kestrum
