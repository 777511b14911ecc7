#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <string_view>

class QPainter;

namespace kestrum {

// Fonts of the shared look. Sizes are logical pixels and may be fractional (10.5).
QFont sansFont(double px, int weight = 400);
QFont serifFont(double px);
// Small upper-case captions over figures: sans 10.5, weight 600, letter spacing 1.4.
QFont captionFont();

// Text drawn with tabular figures: every digit takes the advance of the widest digit, so a
// running clock or a changing number does not jitter. Returns the width used.
double tabularWidth(const QFont& font, const QString& text);
void drawTabular(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                 const QString& text);

inline QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A style-sheet colour that keeps the alpha ("rgba(r, g, b, a)").
QString cssColor(QColor color);

}  // namespace kestrum
