/*
 * Shows the state of a practice run as four figures: the last note heard with its mark, the timing
 * gauge, the streak and the on-time share. FeedbackStrip listens to the run and hands it to
 * Figures::showRun after each judgement. showRun copies the values, starts the animations where
 * something changed and asks for a repaint. paintEvent then works from these copies and the
 * animations' current values, without reading the run.
 */
#include "app/widgets/practice/feedback_strip.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/sprite.h"
#include "app/widgets/stage/stage_ink.h"
#include "core/audio/pitch.h"

namespace kestrum {

namespace {

const QString kDash = QStringLiteral("\u2013");

constexpr double kPadX = 22;
constexpr double kPadY = 10;
constexpr double kHeardWidth = 132;
constexpr double kGaugeWidth = 124;
constexpr double kFigureWidth = 76;
constexpr double kGapSide = 18;
constexpr double kGapHeight = 34;
constexpr double kValuePx = 34;
constexpr double kDotDiameter = 10;

QColor qc(std::uint32_t argb) { return colors::qcolor(argb); }

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QFont wordsFont() { return sansFont(13, 500); }
QFont pillFont() { return sansFont(12, 700); }

double captionHeight() { return QFontMetricsF(captionFont()).height(); }

// A text line box of exactly `lineHeight`, glyphs shared out by their ascent and descent.
double baselineIn(const QFont& font, double top, double lineHeight) {
  // Scales the ascent to the line box: with an ascent of 30 and a descent of 10, a 34 px box puts
  // the baseline 25.5 px below its top.
  const QFontMetricsF metrics(font);
  return top + lineHeight * metrics.ascent() / (metrics.ascent() + metrics.descent());
}

}  // namespace

QString heardText(std::optional<int> midi) {
  return midi ? QString::fromStdString(pitchName(*midi)) : kDash;
}

QString markText(ScoreMark mark) {
  switch (mark) {
    case ScoreMark::hit:
      return QStringLiteral("Hit");
    case ScoreMark::early:
      return QStringLiteral("Early");
    case ScoreMark::late:
      return QStringLiteral("Late");
    case ScoreMark::miss:
      break;
  }
  return QStringLiteral("Miss");
}

QColor timingColor(std::optional<double> offsetMs) {
  if (!offsetMs) return qc(colors::kDim);
  // The limit itself still counts as on time, and early and late are treated alike.
  return qc(std::abs(*offsetMs) <= kOnTimeMs ? colors::kGood : colors::kAccent);
}

QString timingWords(std::optional<double> offsetMs) {
  if (!offsetMs) return kDash;
  // The rounded value decides the words, so −0.4 ms reads "On the beat" and −12.6 ms reads "13 ms
  // early".
  const long rounded = std::lround(*offsetMs);
  if (rounded == 0) return QStringLiteral("On the beat");
  return QStringLiteral("%1 ms %2").arg(std::labs(rounded)).arg(rounded < 0 ? "early" : "late");
}

// Maps the offset to −1 (early end) to 1 (late end); offsets beyond the judging window stay at the
// end of the gauge.
double gaugeFraction(double offsetMs) {
  return std::clamp(offsetMs / kJudgeWindowMs, -1.0, 1.0);
}

QString onTimeText(const RunSummary& summary) {
  // Before the first judgement there is no share to speak of, so a dash stands in for a
  // percentage.
  if (summary.onTime + summary.early + summary.late + summary.missed == 0) return kDash;
  return QStringLiteral("%1%").arg(std::lround(summary.accuracy() * 100));
}

class FeedbackStrip::Figures : public QWidget {
 public:
  Figures() : glide_(new QVariantAnimation(this)), pop_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    glide_->setObjectName(QStringLiteral("timing-glide"));
    glide_->setDuration(120);
    glide_->setEasingCurve(QEasingCurve::OutCubic);
    pop_->setObjectName(QStringLiteral("streak-pop"));
    pop_->setDuration(420);
    // The elastic curve overshoots its end, so the number shrinks from 1.35 to a little below full
    // size and swings until it settles at 1.
    QEasingCurve elastic(QEasingCurve::OutElastic);
    elastic.setPeriod(0.4);
    pop_->setEasingCurve(elastic);
    pop_->setStartValue(1.35);
    pop_->setEndValue(1.0);
    for (QVariantAnimation* animation : {glide_, pop_})
      connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });

    const double captions = captionHeight();
    const double figure = captions + 4 + kValuePx;
    const double gauge = captions + 7 + 12 + 5 + QFontMetricsF(wordsFont()).height();
    // The tallest column sets the common height, in which the others are centred. It is measured
    // once here, from the fonts.
    contentHeight_ = std::ceil(std::max({figure, gauge, kGapHeight}));
    // Must match the steps paintEvent takes: 132 + 124 + 2 × 76 + 3 × 37 = 519 px, plus 22 px at
    // either side.
    const double width = kHeardWidth + kGaugeWidth + 2 * kFigureWidth + 3 * (2 * kGapSide + 1);
    setFixedSize(static_cast<int>(width + 2 * kPadX),
                 static_cast<int>(contentHeight_ + 2 * kPadY));
  }

  void showRun(const PracticeRun& run) {
    heard_ = run.lastHeardMidi();
    mark_ = run.lastMark();
    summary_ = run.summary();

    const std::optional<double> offset = run.lastOffsetMs();
    // The dot glides only between two known offsets with different places on the gauge. If the
    // place is unchanged, a glide under way runs on to its end.
    if (offset && offset_ && gaugeFraction(*offset) != gaugeFraction(*offset_)) {
      // Read before the glide is stopped and offset_ is replaced, so a dot caught in mid-glide
      // goes on from where it is drawn.
      const double from = dotFraction();
      glide_->stop();
      glide_->setStartValue(from);
      glide_->setEndValue(gaugeFraction(*offset));
      glide_->start();
    } else if (!offset || !offset_) {
      glide_->stop();  // a dot that appears is placed at once
    }
    offset_ = offset;

    // Only a changed streak restarts the pop; other updates let a running one finish.
    if (run.streak() != streak_) {
      streak_ = run.streak();
      pop_->stop();
      if (streak_ != 0) pop_->start();  // a broken streak does not pop
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    double x = kPadX;
    const double top = kPadY;

    // The columns are painted from left to right, with x carried along; paintGap returns where the
    // next column starts.
    paintFigure(painter, x, top, QStringLiteral("HEARD"), heardText(heard_),
                qc(heard_ ? colors::kText : colors::kDim), 1.0, mark_);
    x += kHeardWidth;
    x = paintGap(painter, x, top);
    paintGauge(painter, x, top);
    x += kGaugeWidth;
    x = paintGap(painter, x, top);
    // From ten in a row the number turns to the lighter gold.
    paintFigure(painter, x, top, QStringLiteral("IN A ROW"), QString::number(streak_),
                qc(streak_ >= 10 ? colors::kLightAccent : colors::kText), streakScale(),
                std::nullopt);
    x += kFigureWidth;
    x = paintGap(painter, x, top);
    const bool judged = summary_.onTime + summary_.early + summary_.late + summary_.missed > 0;
    paintFigure(painter, x, top, QStringLiteral("ON TIME"), onTimeText(summary_),
                qc(judged ? colors::kText : colors::kDim), 1.0, std::nullopt);
  }

 private:
  // A stopped animation is ignored, because its last value may belong to an earlier offset; the
  // dot then sits at the stored one.
  double dotFraction() const {
    if (glide_->state() == QAbstractAnimation::Running) return glide_->currentValue().toDouble();
    return offset_ ? gaugeFraction(*offset_) : 0.0;
  }

  double streakScale() const {
    return pop_->state() == QAbstractAnimation::Running ? pop_->currentValue().toDouble() : 1.0;
  }

  void paintCaption(QPainter& painter, double x, double top, const QString& caption) {
    painter.setFont(captionFont());
    painter.setPen(qc(colors::kMuted));
    painter.drawText(QPointF(x, top + QFontMetricsF(captionFont()).ascent()), caption);
  }

  void paintFigure(QPainter& painter, double x, double top, const QString& caption,
                   const QString& value, QColor color, double scale,
                   std::optional<ScoreMark> mark) {
    const double height = captionHeight() + 4 + kValuePx;
    const double y = top + (contentHeight_ - height) / 2;
    paintCaption(painter, x, y, caption);

    const double rowTop = y + captionHeight() + 4;
    const QFont font = serifFont(kValuePx);
    painter.save();
    // Scaled about the value's left centre, so the pop grows to the right.
    painter.translate(x, rowTop + kValuePx / 2);
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(color);
    // The origin now lies at the value's left centre, so its 34 px line box runs from −17 to 17.
    painter.drawText(QPointF(0, baselineIn(font, -kValuePx / 2, kValuePx)), value);
    painter.restore();
    // The pill is placed by the unscaled width of the value, which fits because the figure with a
    // mark is painted at scale 1.
    if (mark) paintPill(painter, x + QFontMetricsF(font).horizontalAdvance(value) + 10,
                        rowTop + kValuePx / 2, *mark);
  }

  void paintPill(QPainter& painter, double x, double centreY, ScoreMark mark) {
    const QColor color = QColor::fromRgba(markColor(mark));
    const QFont font = pillFont();
    const QFontMetricsF metrics(font);
    const QString text = markText(mark);
    // The 18 and 6 px added here are the 9 px at each side and 3 px above and below that the text
    // position uses.
    const QRectF box(x, centreY - (metrics.height() + 6) / 2, metrics.horizontalAdvance(text) + 18,
                     metrics.height() + 6);
    painter.setPen(QPen(withAlpha(color, 0.7), 1));
    painter.setBrush(withAlpha(color, 0.16));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(box.left() + 9, box.top() + 3 + metrics.ascent()), text);
  }

  // Draws the hairline in the middle of the gap: from x = 154 the line is at 172 and the next
  // column starts at 191.
  double paintGap(QPainter& painter, double x, double top) {
    painter.fillRect(QRectF(x + kGapSide, top + (contentHeight_ - kGapHeight) / 2, 1, kGapHeight),
                     qc(colors::kLine));
    return x + 2 * kGapSide + 1;
  }

  void paintGauge(QPainter& painter, double x, double top) {
    const double wordsHeight = QFontMetricsF(wordsFont()).height();
    const double height = captionHeight() + 7 + 12 + 5 + wordsHeight;
    // This sum of heights is also used in the constructor for contentHeight_; the two must change
    // together.
    const double y = top + (contentHeight_ - height) / 2;
    paintCaption(painter, x, y, QStringLiteral("TIMING"));

    const double stackTop = y + captionHeight() + 7;
    const double mid = stackTop + 6;
    auto bar = [&](double width, QColor color) {
      QPainterPath path;
      path.addRoundedRect(QRectF(x + (kGaugeWidth - width) / 2, mid - 2, width, 4), 2, 2);
      painter.fillPath(path, color);
    };
    bar(kGaugeWidth, qc(colors::kLine));
    // The green zone takes the same share of the bar as the on-time limit takes of the judging
    // window.
    bar(kGaugeWidth * kOnTimeMs / kJudgeWindowMs, withAlpha(qc(colors::kGood), 0.28));
    painter.fillRect(QRectF(x + kGaugeWidth / 2 - 0.5, stackTop, 1, 12), qc(colors::kOutline));

    const QColor k = timingColor(offset_);
    if (offset_) {
      // The travel is shortened by the dot's width, so it stays inside the gauge at both ends: at
      // most (124 − 10) / 2 = 57 px from the centre, and 28.5 px at a fraction of 0.5.
      const QPointF centre(x + kGaugeWidth / 2 + dotFraction() * (kGaugeWidth - kDotDiameter) / 2,
                           mid);
      glowFor(k).draw(painter, centre);
      painter.setPen(Qt::NoPen);
      painter.setBrush(k);
      painter.drawEllipse(centre, kDotDiameter / 2, kDotDiameter / 2);
    }

    painter.setFont(wordsFont());
    painter.setPen(k);
    drawTabular(painter, QRectF(x, stackTop + 12 + 5, kGaugeWidth, wordsHeight), Qt::AlignLeft,
                timingWords(offset_));
  }

  // The dot's soft halo: its colour at alpha 0.6, blurred by 8.
  const Sprite& glowFor(QColor color) {
    const double ratio = devicePixelRatioF();
    // Blurring is done once per colour and pixel ratio. A missing key inserts a null sprite, which
    // is filled below; a screen with another ratio gets its own entry.
    auto& sprite = glows_[{color.rgba(), ratio}];
    if (sprite.isNull()) {
      const QRectF dot(-kDotDiameter / 2, -kDotDiameter / 2, kDotDiameter, kDotDiameter);
      sprite = blurredSprite(dot, sigmaForBlurRadius(8), ratio, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color, 0.6));
        p.drawEllipse(dot);
      });
    }
    return sprite;
  }

  std::optional<int> heard_;
  std::optional<ScoreMark> mark_;
  std::optional<double> offset_;
  int streak_ = 0;
  RunSummary summary_;
  double contentHeight_ = 0;
  QVariantAnimation* glide_;
  QVariantAnimation* pop_;
  std::map<std::pair<QRgb, double>, Sprite> glows_;
};

// Delegates so that the same Figures object reaches both the GlassPanel base and figures_.
FeedbackStrip::FeedbackStrip(PracticeRun* run, QWidget* parent)
    : FeedbackStrip(new Figures(), run, parent) {}

FeedbackStrip::FeedbackStrip(Figures* figures, PracticeRun* run, QWidget* parent)
    : GlassPanel(figures, 0, parent), figures_(figures) {
  setRun(run);
}

// The old subscription is dropped before the new one is made. With null nothing is repainted, so
// the last figures stay on view.
void FeedbackStrip::setRun(PracticeRun* run) {
  if (run == run_) return;
  run_ = run;
  judged_ = {};
  if (!run_) return;
  // The callback dereferences run_, so the run must stay alive until setRun replaces it. Showing
  // it at once saves waiting for the next judgement.
  judged_ = run_->judged().listen([this] { figures_->showRun(*run_); });
  figures_->showRun(*run_);
}

}  // namespace kestrum
