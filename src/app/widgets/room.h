#pragma once

#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <vector>

#include "app/widgets/sprite.h"

namespace kestrum {

struct BoxShadow {
  QRgb color = 0;
  QPointF offset;
  double blurRadius = 0;
};

// The soft drop shadows of a rounded card. A widget cannot paint outside its own rectangle, so
// the shadows live in this sibling just beneath the card and follow it around; the blurred
// images are made once per card size.
class CardShadow : public QWidget {
 public:
  CardShadow(QWidget* card, double cornerRadius, std::vector<BoxShadow> shadows);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  QPointer<QWidget> card_;
  double cornerRadius_;
  std::vector<BoxShadow> shadows_;
  std::vector<Sprite> sprites_;
  QSize spriteSize_;
  double spriteRatio_ = 0;
  QRectF reach_;
};

// The warm backdrop behind whole screens; its one child fills it.
class Room : public QWidget {
 public:
  explicit Room(QWidget* child = nullptr, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The dark bevelled panel with a lit top edge around one child and an inner padding.
class GlassPanel : public QWidget {
 public:
  explicit GlassPanel(QWidget* child = nullptr, int padding = 0, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
