/*
 * Builds the fonts of the shared look and draws text with digits of equal width. All fonts come
 * from one helper that copes with fractional pixel sizes. Measuring and drawing tabular text use
 * the same advance per character; if the two differed, right-aligned and centred text would land
 * in the wrong place.
 */
#include "app/theme/text_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"

namespace kestrum {

namespace {

// A size of 14 is set in pixels; 10.5 takes the point branch and becomes 7.875 points.
QFont sized(const char* family, double px, int weight) {
  QFont font(QString::fromUtf8(family));
  // setPixelSize takes whole pixels only; at the logical 96 dpi a point is 4/3 pixel.
  if (px == std::floor(px))
    font.setPixelSize(static_cast<int>(px));
  else
    font.setPointSizeF(px * 0.75);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

double digitAdvance(const QFontMetricsF& metrics) {
  double widest = 0;
  for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
    widest = std::max(widest, metrics.horizontalAdvance(digit));
  return widest;
}

}  // namespace

QFont sansFont(double px, int weight) { return sized(colors::kSans, px, weight); }

QFont serifFont(double px) { return sized(colors::kSerif, px, 400); }

QFont captionFont() {
  QFont font = sansFont(10.5, 600);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
  return font;
}

double tabularWidth(const QFont& font, const QString& text) {
  const QFontMetricsF metrics(font);
  const double digit = digitAdvance(metrics);
  double width = 0;
  for (QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
  return width;
}

void drawTabular(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                 const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const double digit = digitAdvance(metrics);
  const double width = tabularWidth(painter.font(), text);
  double x = box.left();
  if (alignment & Qt::AlignRight)
    x = box.right() - width;
  else if (alignment & Qt::AlignHCenter)
    x = box.center().x() - width / 2;
  // With ascent 12, descent 4 and a centre at y 20 the baseline is 24, so the text spans 12 to 28.
  const double baseline =
      box.center().y() + (metrics.ascent() - metrics.descent()) / 2;  // vertically centred
  for (QChar c : text) {
    const double advance = c.isDigit() ? digit : metrics.horizontalAdvance(c);
    // A narrow digit is centred in its cell: 5 wide in a cell of 8, it starts 1.5 further right.
    const double inset = c.isDigit() ? (digit - metrics.horizontalAdvance(c)) / 2 : 0;
    painter.drawText(QPointF(x + inset, baseline), QString(c));
    x += advance;
  }
}

// Alpha is written as 0 to 255, not as the 0 to 1 of web style sheets.
QString cssColor(QColor color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

}  // namespace kestrum
