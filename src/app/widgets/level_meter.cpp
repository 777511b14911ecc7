/*
 * Paints the input level as a bar whose filled share comes from meterFraction.
 */
#include "app/widgets/level_meter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/theme/colors.h"

namespace kestrum {

double meterFraction(double level) {
  const double fraction = level / 0.2;
  return fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // also catches NaN
}

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("level-meter"));
  setFixedSize(96, 8);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LevelMeter::setLevel(double level) {
  // Compares what would be drawn, so levels that all fill the bar, such as 0.3 and 0.5, cause no
  // repaint.
  if (meterFraction(level) != meterFraction(level_)) update();
  level_ = level;
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(rect()), 4, 4);
  painter.fillPath(bar, colors::qcolor(colors::kLine));
  const double fraction = meterFraction(level_);
  if (fraction <= 0) return;
  // Clipping to the bar rounds the fill's corners. Red starts above a level of 0.17.
  painter.setClipPath(bar);
  painter.fillRect(QRectF(0, 0, width() * fraction, height()),
                   colors::qcolor(fraction > 0.85 ? colors::kBad : colors::kGood));
}

}  // namespace kestrum
