#pragma once

#include <QWidget>

namespace kestrum {

// The finger colours with their names: index, middle, ring, pinky.
class FingerLegend : public QWidget {
  Q_OBJECT

 public:
  explicit FingerLegend(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
