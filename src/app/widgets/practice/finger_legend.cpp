/*
 * Paints a coloured dot and a name for each finger in one row. sizeHint() and paintEvent() walk
 * the same steps with the same constants, so a change to the spacing in one must be made in the
 * other.
 */
#include "app/widgets/practice/finger_legend.h"

#include <QPainter>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/stage/stage_ink.h"

namespace kestrum {

namespace {
constexpr const char* kFingerNames[] = {"Index", "Middle", "Ring", "Pinky"};
constexpr double kDot = 12, kDotGap = 6, kFingerGap = 16;
}  // namespace

FingerLegend::FingerLegend(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("finger-legend"));
  setFont(sansFont(13, 500));
}

QSize FingerLegend::sizeHint() const {
  double width = 0;
  // The dots and gaps give 4 * 34 = 136 px; taking off the gap after the last name leaves 120 px
  // plus the names, rounded up so that the last one is not cut.
  for (const char* name : kFingerNames) width += kDot + kDotGap + fontMetrics().horizontalAdvance(name) + kFingerGap;
  return {static_cast<int>(std::ceil(width - kFingerGap)), std::max(static_cast<int>(kDot), fontMetrics().height())};
}

void FingerLegend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double x = 0;
  // The number of colours drives the loop, so kFingerNames must hold a name for each of them.
  for (std::size_t i = 0; i < fingerColors.size(); ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fingerColors[i]));
    p.drawEllipse(QRectF(x, (height() - kDot) / 2, kDot, kDot));
    x += kDot + kDotGap;
    const QString name = QString::fromLatin1(kFingerNames[i]);
    p.setPen(colors::qcolor(colors::kMuted));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    x += fontMetrics().horizontalAdvance(name) + kFingerGap;
  }
}

}  // namespace kestrum
