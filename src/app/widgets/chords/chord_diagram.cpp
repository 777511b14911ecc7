/*
 * Draws chord charts and the cards that show them under a chord name. A card turns its grip into a
 * ChordChart once, when it is made or changed, and its paint event asks chordChartPixmap for the
 * picture. That function looks in Qt's global pixmap cache and runs paintChordChart only on a
 * miss, counting each such painting in a file-wide counter. Since pixmaps and their cache are
 * involved, this belongs on the GUI thread.
 */
#include "app/widgets/chords/chord_diagram.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmapCache>

#include "app/theme/text_style.h"
#include "app/widgets/room.h"
#include "app/widgets/stage/stage_ink.h"

namespace kestrum {

namespace {

// Chart geometry in logical pixels: six strings have five gaps of 16 between them, so the last
// string lies at 22 + 80 = 102.
constexpr double kLeft = 22, kTop = 14, kStep = 16, kRight = kLeft + 5 * kStep;
constexpr double kThin = 1.2, kNut = 3.5;
constexpr QRgb kNoteInk = 0xFF6E675E;
constexpr double kCorner = 12, kSide = 8, kAbove = 8, kBelow = 6, kNameGap = 2;
constexpr QRgb kCardShadow = 0x66000000;

int painted = 0;

QFont nameFont() { return sansFont(16, 700); }
double nameHeight() { return std::ceil(QFontMetricsF(nameFont()).height()); }

double columnX(int column) { return kLeft + kStep * column; }

// The key must hold everything paintChordChart reads, or two different charts would share one
// picture. -1 marks a missing fret or finger, which keeps a muted string apart from an open one
// with fret 0. The prefix separates these entries from others in the application-wide cache.
QString chartKey(const ChordChart& chart, double pixelRatio) {
  QString key = QStringLiteral("chord-chart:%1:%2:%3").arg(pixelRatio).arg(chart.baseFret).arg(chart.fretCount);
  for (const ChartString& s : chart.strings) {
    key += QStringLiteral("|%1,%2,%3")
               .arg(s.fret ? *s.fret : -1)
               .arg(s.finger ? static_cast<int>(fingerSlot(*s.finger)) : -1)
               .arg(s.note ? qstr(*s.note) : QString());
  }
  for (const ChartBarre& b : chart.barres)
    key += QStringLiteral("/%1,%2,%3,%4").arg(fingerSlot(b.finger)).arg(b.fret).arg(b.fromColumn).arg(b.toColumn);
  return key;
}

}  // namespace

void paintLetter(QPainter& painter, const QString& text, QPointF centre, int weight, double size,
                 QColor color) {
  const QFont font = sansFont(size, weight);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(color);
  const double baseline = centre.y() + (metrics.ascent() - metrics.descent()) / 2;
  painter.drawText(QPointF(centre.x() - metrics.horizontalAdvance(text) / 2, baseline), text);
}

void paintChordChart(QPainter& painter, const ChordChart& chart) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = QColor::fromRgba(kChartInk);
  const int rows = chart.fretCount;
  const double bottom = kTop + kStep * rows;
  const int firstRowFret = chart.baseFret > 0 ? chart.baseFret : 1;
  // Gives the middle of a fret's row, between two fret lines. With base fret 5, fret 7 is the
  // third row: 14 + 16 * 2 + 8 = 54. Base fret 0 counts rows from fret 1, whose middle is 22.
  const auto rowY = [&](int fret) { return kTop + kStep * (fret - firstRowFret) + kStep / 2; };

  painter.setPen(QPen(ink, kThin, Qt::SolidLine, Qt::FlatCap));
  for (int column = 0; column < 6; ++column)
    painter.drawLine(QPointF(columnX(column), kTop), QPointF(columnX(column), bottom));
  // Base fret 0 means the chart starts at the nut, drawn as a thick top line. Higher up the neck
  // the line is thin and the fret number stands beside the first row.
  painter.setPen(QPen(ink, chart.baseFret == 0 ? kNut : kThin, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(QPointF(kLeft, kTop), QPointF(kRight, kTop));
  painter.setPen(QPen(ink, kThin, Qt::SolidLine, Qt::FlatCap));
  for (int i = 1; i <= rows; ++i) painter.drawLine(QPointF(kLeft, kTop + kStep * i), QPointF(kRight, kTop + kStep * i));
  if (chart.baseFret > 0) paintLetter(painter, QString::number(chart.baseFret), {8, 22}, 700, 11);

  for (const ChartBarre& barre : chart.barres) {
    const std::size_t slot = fingerSlot(barre.finger);
    const double y = rowY(barre.fret);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(fingerColors[slot]));
    // The bar is 10 high with a corner radius of 5, which gives it fully round ends.
    painter.drawRoundedRect(QRectF(QPointF(columnX(barre.fromColumn), y - 5), QPointF(columnX(barre.toColumn), y + 5)), 5, 5);
    paintLetter(painter, QString::number(fingerNumber(barre.finger)), {columnX(barre.fromColumn), y}, 700, 10,
                QColor::fromRgba(fingerTextColors[slot]));
  }

  // Strings come after the barres, so their dots lie on top. Muted and open strings are marked
  // above the grid; a string for which covers() holds gets no dot of its own, and a dot without a
  // finger is plain ink with no number.
  for (int column = 0; column < 6; ++column) {
    const ChartString& s = chart.strings[static_cast<std::size_t>(column)];
    const double x = columnX(column);
    if (!s.fret) {
      paintLetter(painter, QStringLiteral("X"), {x, 7}, 700, 10);
    } else if (*s.fret == 0) {
      painter.setPen(QPen(ink, 1.4));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QPointF(x, 7), 4, 4);
    } else if (!chart.covers(column)) {
      const QPointF centre(x, rowY(*s.fret));
      painter.setPen(Qt::NoPen);
      painter.setBrush(s.finger ? QColor::fromRgba(fingerColors[fingerSlot(*s.finger)]) : ink);
      painter.drawEllipse(centre, 7, 7);
      if (s.finger)
        paintLetter(painter, QString::number(fingerNumber(*s.finger)), centre, 700, 10,
                    QColor::fromRgba(fingerTextColors[fingerSlot(*s.finger)]));
    }
    if (s.note) paintLetter(painter, qstr(*s.note), {x, bottom + 11}, 600, 9, QColor::fromRgba(kNoteInk));
  }
  painter.restore();
}

QPixmap chordChartPixmap(const ChordChart& chart, double pixelRatio) {
  const QString key = chartKey(chart, pixelRatio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  // Sized in device pixels; the ratio set next lets the painter keep using logical coordinates, so
  // a ratio of 2 gives twice the detail at the same size on screen.
  pixmap = QPixmap(kChartSize * pixelRatio);
  pixmap.setDevicePixelRatio(pixelRatio);
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished before the pixmap is copied into
    // the cache.
    QPainter painter(&pixmap);
    paintChordChart(painter, chart);
  }
  ++painted;
  // The result is returned from the local pixmap, so it does not depend on whether the cache
  // accepts or later drops the entry.
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

int chordChartsPainted() { return painted; }

// Only a lower-case b counts: "Bb" is spelled with flats, "B" and "C#m" are not.
bool spellsWithFlats(const std::string& name) { return name.find('b') != std::string::npos; }

ChordShapeCard::ChordShapeCard(const std::string& name, const ChordGrip& grip, QRgb color,
                               QWidget* parent)
    : QWidget(parent), name_(qstr(name)), chart_(chartFor(grip, spellsWithFlats(name))), color_(color) {
  // Qt leaves the background unfilled, so the area outside the rounded corners is not painted
  // over.
  setAttribute(Qt::WA_NoSystemBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(cardHeight());
  new CardShadow(this, kCorner, {{kCardShadow, QPointF(0, 2), 8}});
}

void ChordShapeCard::setCard(const std::string& name, const ChordGrip& grip, QRgb color) {
  ChordChart chart = chartFor(grip, spellsWithFlats(name));
  // Compares the finished chart, not the grip, and skips the repaint when nothing visible changes.
  // The card's height does not depend on its content, so a repaint is enough and no new layout is
  // needed.
  if (qstr(name) == name_ && chart == chart_ && color == color_) return;
  name_ = qstr(name);
  chart_ = std::move(chart);
  color_ = color;
  update();
}

void ChordShapeCard::setOpacity(double opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

QPixmap ChordShapeCard::picture() {
  const double ratio = devicePixelRatioF();
  QPixmap pixmap(size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  // render() runs the paint event at once, and that reads opacity_, so the card is made opaque for
  // the call and then gets its former value back. The empty flags leave out the window background
  // and child widgets.
  const double kept = opacity_;
  opacity_ = 1;
  render(&pixmap, QPoint(), QRegion(), QWidget::RenderFlags());
  opacity_ = kept;
  return pixmap;
}

int ChordShapeCard::cardHeight() {
  // With a name 20 high this is 8 + 20 + 2 + 6 = 36 plus the chart's height, the same steps the
  // paint event goes through from the top down.
  return static_cast<int>(kAbove + nameHeight() + kNameGap + kChartSize.height() + kBelow);
}

QSize ChordShapeCard::sizeHint() const {
  return {static_cast<int>(kChartSize.width() + 2 * kSide), cardHeight()};
}

void ChordShapeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(color_));
  painter.drawRoundedRect(QRectF(rect()), kCorner, kCorner);
  const QFont font = nameFont();
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(kChartInk));
  const QRectF nameBox(kSide, kAbove, width() - 2 * kSide, nameHeight());
  painter.drawText(nameBox, Qt::AlignCenter, QFontMetricsF(font).elidedText(name_, Qt::ElideRight, nameBox.width()));
  // Rounded to a whole logical pixel, since an odd difference in width would put the cached
  // picture on a half pixel and could blur it.
  const QPointF chartAt(std::round((width() - kChartSize.width()) / 2.0), nameBox.bottom() + kNameGap);
  painter.drawPixmap(chartAt, chordChartPixmap(chart_, devicePixelRatioF()));
}

}  // namespace kestrum
