#pragma once

#include <QWidget>

namespace kestrum {

// Share of the meter that a block's RMS level fills: full at 0.2, 0 for nonsense.
double meterFraction(double level);

// The input level as a 96 × 8 bar: green, red when nearly full.
class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  explicit LevelMeter(QWidget* parent = nullptr);

  double level() const { return level_; }
  void setLevel(double level);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double level_ = 0;
};

}  // namespace kestrum
