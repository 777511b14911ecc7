#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>

#include "core/music/chord_book.h"
#include "core/music/chord_chart.h"

class QPainter;

namespace kestrum {

inline constexpr QSize kChartSize(128, 132);
inline constexpr QRgb kChartInk = 0xFF2A241C;

// Text in the sans font, centred on `centre`.
void paintLetter(QPainter& painter, const QString& text, QPointF centre, int weight, double size,
                 QColor color = QColor::fromRgba(kChartInk));

// The diagram of a chart on a 128 × 132 canvas whose top left is the painter's origin.
void paintChordChart(QPainter& painter, const ChordChart& chart);

// The diagram painted once per chart and pixel ratio, then reused from a cache: scrolling and
// dragging cards only copies pixels.
QPixmap chordChartPixmap(const ChordChart& chart, double pixelRatio);
// Diagrams painted so far; the cache's hits do not count.
int chordChartsPainted();

// Card names with a lower-case "b" (Bb7, Eb5 low E) spell their notes with flats.
bool spellsWithFlats(const std::string& name);

// A chord card: its name over the diagram of its grip, on its group's colour. It repaints only
// when given a different name, chart or colour.
class ChordShapeCard : public QWidget {
 public:
  ChordShapeCard(const std::string& name, const ChordGrip& grip, QRgb color,
                 QWidget* parent = nullptr);

  void setCard(const std::string& name, const ChordGrip& grip, QRgb color);
  const ChordChart& chart() const { return chart_; }
  // How strongly the card is drawn: 1, or 0.35 for the card a drag took hold of.
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }
  // The card alone, as it looks at full strength, with transparent corners.
  QPixmap picture();

  // Margins, the name's line and the diagram.
  static int cardHeight();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  ChordChart chart_;
  QRgb color_;
  double opacity_ = 1;
};

}  // namespace kestrum
