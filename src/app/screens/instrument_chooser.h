#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/models/instrument.h"

namespace kestrum {

// The strings of an instrument, thicker towards the low strings.
class StringsDrawing : public QWidget {
  Q_OBJECT

 public:
  explicit StringsDrawing(int stringCount, QWidget* parent = nullptr);
  int stringCount() const { return stringCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int stringCount_;
};

// One instrument to choose: its strings, its name and its tuning. Lifts and glows under the mouse.
class InstrumentCard : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kWidth = 260;
  static constexpr int kLift = 6;
  // Room around the card for the lift, the shadow and the glow.
  static constexpr int kMargin = 12;
  static constexpr int kBottomMargin = 24;

  explicit InstrumentCard(Instrument instrument, QWidget* parent = nullptr);
  Instrument instrument() const { return instrument_; }
  // 0 at rest, 1 fully lifted.
  double hoverProgress() const { return progress_; }
  QRectF cardRect() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void animateTo(double target);

  Instrument instrument_;
  double progress_ = 0;
  QVariantAnimation hover_;
};

// The first screen: which instrument do you play?
class InstrumentChooser : public QWidget {
  Q_OBJECT

 public:
  using Choose = std::function<void(Instrument)>;
  explicit InstrumentChooser(Choose onChoose, QWidget* parent = nullptr);
  const std::vector<InstrumentCard*>& cards() const { return cards_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<InstrumentCard*> cards_;  // bass, then guitar
};

}  // namespace kestrum
