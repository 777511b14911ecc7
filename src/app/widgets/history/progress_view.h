#pragma once

#include <QDialog>
#include <QWidget>
#include <map>
#include <vector>

#include "app/data/song_history.h"

class QLabel;

namespace kestrum {

// On-time share over the runs, one line per speed; x is the run's place among all runs.
class SharesChart : public QWidget {
  Q_OBJECT

 public:
  explicit SharesChart(QWidget* parent = nullptr);
  void setRuns(std::vector<RunPoint> runs);
  // Speeds in percent, to the nearest 5 % (50 to 100) → the places of their runs.
  const std::map<int, std::vector<std::size_t>>& lines() const { return lines_; }
  // Where run i sits on the chart.
  QPointF pointAt(std::size_t i) const;
  static QColor colorFor(int percent);
  // The chart's key for a run's speed: its percent, to the nearest 5 %.
  static int speedKey(double speed);
  QSize sizeHint() const override { return {560, 190}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF plot() const;
  std::vector<RunPoint> runs_;
  std::map<int, std::vector<std::size_t>> lines_;
};

// How early or late the good marks of the last run were, in 20 ms bins from −250 to +250 ms, with
// the ±80 ms on-time window marked.
class TimingHistogram : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBinMs = 20;
  static constexpr int kReachMs = 250;
  explicit TimingHistogram(QWidget* parent = nullptr);
  void setOffsets(const std::vector<double>& offsetsMs);
  const std::vector<int>& bins() const { return bins_; }
  QRectF windowRect() const;
  QSize sizeHint() const override { return {560, 150}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF plot() const;
  double xOf(double ms) const;
  std::vector<int> bins_;
};

// The bars of the song as a strip of cells over their numbers; the more often a bar was missed in
// the last ten runs, the redder its cell.
class MissedBarsStrip : public QWidget {
  Q_OBJECT

 public:
  explicit MissedBarsStrip(QWidget* parent = nullptr);
  void setBars(int barCount, std::vector<BarMisses> missed);
  QRectF cellOf(int bar) const;  // bar from 1
  QSize sizeHint() const override { return {560, 56}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int barCount_ = 0;
  std::vector<BarMisses> missed_;
};

// "Last loop: 12 passes · best pass 92 % · last pass 85 %" of the latest looped run; empty without one.
QString passesLine(const std::vector<RunPoint>& runs);

// The "Progress" panel of one song and part.
class ProgressView : public QDialog {
  Q_OBJECT

 public:
  ProgressView(const QString& songTitle, const SongProgress& progress, int barCount, QWidget* parent = nullptr);
  SharesChart* shares() const { return shares_; }
  TimingHistogram* timing() const { return timing_; }
  MissedBarsStrip* missedBars() const { return missed_; }

 private:
  SharesChart* shares_;
  TimingHistogram* timing_;
  MissedBarsStrip* missed_;
};

}  // namespace kestrum
