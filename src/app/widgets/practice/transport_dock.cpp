/*
 * Draws and drives the transport bar of a practice run: play and restart, loop and section choice,
 * speed, and a position slider with a clock. Presses go to the run or out as signals; the widgets
 * follow when the run's transport listener calls showControls() or its frame listener calls
 * showPosition(). Loop bars are not changed here on a press: the dock emits the wanted bars and
 * shows what setLoopBars() hands it. A drag on the slider pauses the run between scrubStarted()
 * and scrubEnded(). arrange() splits the bar into two rows when it is too narrow.
 */
#include "app/widgets/practice/transport_dock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"
#include "app/widgets/sprite.h"

namespace kestrum {

namespace {

constexpr double kPlayDiameter = 48;
constexpr int kGlowReach = 30;

QColor qc(std::uint32_t argb) { return colors::qcolor(argb); }

QString minusSign() { return QStringLiteral("\u2212"); }

}  // namespace

// Rounds down to whole seconds and pads only the seconds: 65999 ms gives 1:05.
QString clockLabel(double ms) {
  const long long seconds = static_cast<long long>(std::floor(ms)) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---- PlayButton ----

PlayButton::PlayButton(QWidget* parent)
    : QAbstractButton(parent), scale_(new QVariantAnimation(this)), swap_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("play"));
  setFixedSize(sizeHint());
  takesKeyboard(this);
  setCursor(Qt::PointingHandCursor);
  scale_->setDuration(120);
  scale_->setEasingCurve(easeOut());
  // Equal ends make currentValue() 1.0 before either animation has run: the button at full size,
  // the glyph fully swapped in.
  scale_->setStartValue(1.0);
  scale_->setEndValue(1.0);
  swap_->setDuration(220);
  swap_->setStartValue(1.0);
  swap_->setEndValue(1.0);
  // The glow lies outside the button's own rectangle and is drawn by the row, so the parent has to
  // be repainted around the button on each step.
  auto repaint = [this] {
    update();
    if (parentWidget())
      parentWidget()->update(geometry().adjusted(-kGlowReach, -kGlowReach, kGlowReach, kGlowReach));
  };
  connect(scale_, &QVariantAnimation::valueChanged, this, repaint);
  connect(swap_, &QVariantAnimation::valueChanged, this, repaint);
  connect(this, &QAbstractButton::pressed, this, [this] { scaleTo(0.94); });
  connect(this, &QAbstractButton::released, this, [this] { scaleTo(hovered_ ? 1.07 : 1.0); });
  setPlaying(false);
}

// Name and tooltip are set on every call, but the glyph swap runs only on a real change, so the
// repeated calls from showControls() do not restart it.
void PlayButton::setPlaying(bool playing) {
  const bool changed = playing != playing_;
  playing_ = playing;
  const QString label = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
  setAccessibleName(label);
  setToolTip(label + QStringLiteral(" (Space)"));
  if (changed) {
    swap_->stop();
    swap_->setStartValue(0.0);
    swap_->start();
  }
  update();
}

bool PlayButton::glowing() const { return isEnabled() && (playing_ || hovered_); }

double PlayButton::scale() const { return scale_->currentValue().toDouble(); }

// The target is compared with where the animation is heading, not with the present size, so asking
// again for the same size does not restart it. A change midway sets out from the size now shown. A
// disabled button goes to 1.0 whatever is asked.
void PlayButton::scaleTo(double target) {
  if (!isEnabled()) target = 1.0;
  if (target == scale_->endValue().toDouble()) return;
  const double from = scale();
  scale_->stop();
  scale_->setStartValue(from);
  scale_->setEndValue(target);
  scale_->start();
}

void PlayButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  scaleTo(isDown() ? 0.94 : 1.07);
  QAbstractButton::enterEvent(event);
}

void PlayButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  scaleTo(isDown() ? 0.94 : 1.0);
  QAbstractButton::leaveEvent(event);
}

void PlayButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    scaleTo(hovered_ && isEnabled() ? 1.07 : 1.0);
    if (parentWidget())
      parentWidget()->update(geometry().adjusted(-kGlowReach, -kGlowReach, kGlowReach, kGlowReach));
  }
  QAbstractButton::changeEvent(event);
}

void PlayButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double radius = kPlayDiameter / 2 * scale();
  const bool enabled = isEnabled();
  QLinearGradient fill(0, centre.y() - radius, 0, centre.y() + radius);
  fill.setColorAt(0, qc(enabled ? colors::kLightAccent : colors::kOutline));
  fill.setColorAt(1, qc(enabled ? colors::kAccent : colors::kLine));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(centre, radius, radius);

  const QColor ink = qc(enabled ? colors::kPage : colors::kDim);
  // The progress of swap_ drives both glyphs: the outgoing one shrinks and fades by 1 - p while
  // the incoming one grows by p. At p = 0.25 and scale 1 they are 19.5 px and 6.5 px wide. At p =
  // 1 the outgoing one is skipped.
  const double p = swap_->currentValue().toDouble();
  auto glyph = [&](Glyph g, double amount) {
    if (amount <= 0) return;
    const double side = 26 * scale() * amount;
    painter.setOpacity(amount);
    paintGlyph(painter, g, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), ink);
  };
  glyph(playing_ ? Glyph::play : Glyph::pause, 1 - p);
  glyph(playing_ ? Glyph::pause : Glyph::play, p);
  painter.setOpacity(1);
  if (hasFocus()) paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

// ---- TransportDock ----

// The dock's one row; it paints the play button's glow, which reaches past the button.
class TransportDock::Row : public QWidget {
 public:
  PlayButton* play = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!play || !play->glowing()) return;
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    // The blurred disc is made once and kept until the pixel ratio changes, as on a move to
    // another screen, so that repaints during a hover or press need no new blur.
    if (glow_.isNull() || glowRatio_ != ratio) {
      // Centred on the origin, so that after the translate below scaling works about the button's
      // centre and the glow follows its size.
      const QRectF disc(-kPlayDiameter / 2, -kPlayDiameter / 2, kPlayDiameter, kPlayDiameter);
      glow_ = blurredSprite(disc, sigmaForBlurRadius(18), ratio, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x55E4B15A));
        p.drawEllipse(disc);
      });
      glowRatio_ = ratio;
    }
    const QPointF centre = QRectF(play->geometry()).center();
    painter.translate(centre);
    painter.scale(play->scale(), play->scale());
    glow_.draw(painter, QPointF(0, 0));
  }

 private:
  Sprite glow_;
  double glowRatio_ = 0;
};

namespace {

// The clock beside the slider: right-aligned tabular figures in a fixed 92 px.
class Clock : public QWidget {
 public:
  Clock() {
    setObjectName(QStringLiteral("clock"));
    setFixedSize(92, 24);
  }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(sansFont(13, 500));
    painter.setPen(qc(colors::kMuted));
    drawTabular(painter, rect(), Qt::AlignRight, text_);
  }

 private:
  QString text_;
};

}  // namespace

// The row is made first because the base panel takes it in its constructor and the dock keeps a
// typed pointer to it as well.
TransportDock::TransportDock(PracticeRun* run, QWidget* parent)
    : TransportDock(new Row(), run, parent) {}

TransportDock::TransportDock(Row* row, PracticeRun* run, QWidget* parent)
    : GlassPanel(row, 0, parent), row_(row) {
  auto* rows = new QVBoxLayout(row_);
  rows->setContentsMargins(14, 8, 14, 8);
  rows->setSpacing(8);
  top_ = new QHBoxLayout();
  top_->setSpacing(kGroupGap);
  bottom_ = new QHBoxLayout();
  bottom_->setSpacing(kGroupGap);
  rows->addLayout(top_);
  rows->addLayout(bottom_);
  auto* controls = new QHBoxLayout();
  controls_ = controls;
  controls->setSpacing(6);
  top_->addLayout(controls);
  extras_ = new QHBoxLayout();
  extras_->setSpacing(6);
  top_->addLayout(extras_);

  restart_ = iconButton(Glyph::replay, QStringLiteral("Restart (R)"));
  restart_->setObjectName(QStringLiteral("restart"));
  connect(restart_, &QToolButton::clicked, this, [this] {
    if (run_) run_->restart();
  });
  controls->addWidget(restart_);

  play_ = new PlayButton();
  row_->play = play_;
  connect(play_, &PlayButton::clicked, this, [this] {
    if (run_) run_->toggle();
  });
  controls->addWidget(play_);

  auto addDivider = [controls] {
    controls->addSpacing(6);
    controls->addWidget(new Divider(30));
    controls->addSpacing(6);
  };
  addDivider();

  loop_ = pushButton(QString());
  loop_->setObjectName(QStringLiteral("loop"));
  loop_->setIconSize(QSize(18, 18));
  connect(loop_, &QPushButton::clicked, this, &TransportDock::loopToggled);
  controls->addWidget(loop_);

  sections_ = pushButton(QStringLiteral("Sections \u25BE"));
  sections_->setObjectName(QStringLiteral("sections"));
  sections_->setToolTip(QStringLiteral("Loop a section of the song"));
  // The arrow is in the text: the style's own indicator sits on the border.
  sections_->setStyleSheet(styleSheetFor(ButtonLook{qc(colors::kText), Qt::transparent, qc(colors::kLine)}) +
                           QStringLiteral("QPushButton::menu-indicator { image: none; width: 0; }"));
  sectionMenu_ = new QMenu(sections_);
  sectionMenu_->setObjectName(QStringLiteral("section-menu"));
  sectionMenu_->setFont(sansFont(13, 500));
  sectionMenu_->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                                             "QMenu::item { padding: 6px 14px; border-radius: 6px; }"
                                             "QMenu::item:selected { background: %4; color: %5; }")
                                  .arg(cssColor(qc(colors::kPanel)), cssColor(qc(colors::kText)),
                                       cssColor(qc(colors::kLine)), cssColor(qc(colors::kAccent)),
                                       cssColor(qc(colors::kPage))));
  sections_->setMenu(sectionMenu_);
  sections_->hide();
  controls->addWidget(sections_);

  loopBars_ = new QWidget();
  auto* bars = new QHBoxLayout(loopBars_);
  bars->setContentsMargins(0, 0, 0, 0);
  bars->setSpacing(6);
  from_ = addStepper(QStringLiteral("FROM"), QStringLiteral("Start the loop a bar earlier"),
                     QStringLiteral("Start the loop a bar later"));
  to_ = addStepper(QStringLiteral("TO"), QStringLiteral("End the loop a bar earlier"),
                   QStringLiteral("End the loop a bar later"));
  bars->addWidget(from_.box);
  bars->addWidget(to_.box);
  controls->addWidget(loopBars_);
  // The steppers work on zero-based bars and only ask: with the loop on bars 2 to 5, FROM's minus
  // emits (1, 5), and the numbers stay until setLoopBars() brings new ones. The limits are kept by
  // showControls(), which decides which of the four buttons are clickable.
  connect(from_.minus, &QToolButton::clicked, this,
          [this] { emit loopBarsChosen(startBar_ - 1, endBar_); });
  connect(from_.plus, &QToolButton::clicked, this,
          [this] { emit loopBarsChosen(startBar_ + 1, endBar_); });
  connect(to_.minus, &QToolButton::clicked, this,
          [this] { emit loopBarsChosen(startBar_, endBar_ - 1); });
  connect(to_.plus, &QToolButton::clicked, this,
          [this] { emit loopBarsChosen(startBar_, endBar_ + 1); });
  addDivider();

  speed_ = addStepper(QStringLiteral("SPEED"), QStringLiteral("Slower (") + minusSign() + ")",
                      QStringLiteral("Faster (+)"));
  speed_.box->setObjectName(QStringLiteral("speed"));
  connect(speed_.minus, &QToolButton::clicked, this, [this] {
    if (run_) run_->nudgeSpeed(-1);
  });
  connect(speed_.plus, &QToolButton::clicked, this, [this] {
    if (run_) run_->nudgeSpeed(+1);
  });
  controls->addWidget(speed_.box);
  trainer_ = toggleButton(QStringLiteral("Trainer"), QStringLiteral("speed-trainer"));
  connect(trainer_, &QPushButton::toggled, this, &TransportDock::speedTrainerToggled);
  showToggle(trainer_, false, true);
  controls->addSpacing(6);
  controls->addWidget(trainer_);
  addDivider();

  auto* position = new QHBoxLayout();
  positionRow_ = position;
  position->setSpacing(8);
  position_ = new PositionSlider();
  position_->setToolTip(QStringLiteral("Click to go there, drag to loop those bars; a bar back or forward (\u2190 \u2192)"));
  position_->setObjectName(QStringLiteral("position"));
  connect(position_, &QSlider::sliderPressed, this, &TransportDock::scrubStarted);
  connect(position_, &QSlider::valueChanged, this, [this](int value) {
    // Only a scrub may seek; other changes of the slider's value are left alone.
    if (scrubbing_ && run_) run_->seek(value);
  });
  // The span is only noted here and acted on by scrubEnded(), so it counts when it comes between
  // the press and the release.
  connect(position_, &PositionSlider::spanChosen, this, [this](int from, int to) { chosenSpan_ = std::pair(from, to); });
  connect(position_, &QSlider::sliderReleased, this, &TransportDock::scrubEnded);
  position->addWidget(position_, 1);
  clock_ = new Clock();
  position->addWidget(clock_);
  top_->addLayout(position, 1);

  // Comes last, because showControls() and showPosition() touch the widgets made above.
  setRun(run);
}

void TransportDock::resizeEvent(QResizeEvent* event) {
  GlassPanel::resizeEvent(event);
  arrange();
}

// One row of the transport, the added controls and the position slider; on a dock too narrow for
// that, the added controls and the slider go to a second row under the transport.
void TransportDock::arrange() {
  const QMargins margins = row_->layout()->contentsMargins();
  // A layout keeps its size hint until its next pass: the loop's steppers just shown or hidden
  // would otherwise count as they were, and the next change of state would rearrange the dock.
  controls_->invalidate();
  extras_->invalidate();
  const int transport = controls_->sizeHint().width();
  const int rest = extras_->sizeHint().width() + kGroupGap + kNarrowestPosition;
  // The minimum is what two rows need, the wider of them; the test below asks what one row needs.
  // With a transport of 500 px and a rest of 300 px, the row is at least 528 px wide, and the dock
  // stacks below 828 px plus kGroupGap.
  row_->setMinimumWidth(std::max(transport, rest) + margins.left() + margins.right());
  const bool stacked = width() < transport + kGroupGap + rest + margins.left() + margins.right();
  // The moves below assume the other arrangement is in place, so they run only when it flips;
  // repeating them would upset the stretch and its index.
  if (stacked == stacked_) return;
  stacked_ = stacked;
  QHBoxLayout* from = stacked ? top_ : bottom_;
  QHBoxLayout* to = stacked ? bottom_ : top_;
  from->removeItem(extras_);
  from->removeItem(positionRow_);
  if (stacked) top_->addStretch(1);  // the transport keeps to the left
  to->addLayout(extras_);
  to->addLayout(positionRow_, 1);
  // With the two layouts back, the top row holds transport, stretch, extras and position, so the
  // stretch is at index 1. takeAt() hands over ownership, hence the delete.
  if (!stacked) delete top_->takeAt(1);  // the stretch, now between the transport and the rest
}

// Builds a minus button, a caption over a value, and a plus button. It connects nothing and adds
// the box nowhere: the caller does both, and showControls() fills in the value.
TransportDock::Stepper TransportDock::addStepper(const QString& caption, const QString& minusTip,
                                                 const QString& plusTip) {
  Stepper stepper{};
  stepper.box = new QWidget();
  auto* row = new QHBoxLayout(stepper.box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  stepper.minus = iconButton(Glyph::minus, minusTip);
  stepper.plus = iconButton(Glyph::plus, plusTip);

  auto* column = new QWidget();
  // A fixed width keeps the buttons in place as the value grows, say from 95% to 100%.
  column->setFixedWidth(52);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* title = new QLabel(caption);
  title->setFont(captionFont());
  title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(qc(colors::kMuted))));
  title->setAlignment(Qt::AlignHCenter);
  stepper.value = new QLabel();
  stepper.value->setFont(sansFont(14, 600));
  stepper.value->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(qc(colors::kText))));
  stepper.value->setAlignment(Qt::AlignHCenter);
  stack->addWidget(title);
  stack->addWidget(stepper.value);

  row->addWidget(stepper.minus);
  row->addWidget(column);
  row->addWidget(stepper.plus);
  return stepper;
}

void TransportDock::setRun(PracticeRun* run) {
  if (run == run_) return;
  run_ = run;
  // A scrub begun on the old run must not be finished on the new one, since its saved position
  // belongs to the old; scrubEnded() returns early once this is false.
  scrubbing_ = false;
  transport_ = {};
  frames_ = {};
  if (!run_) return;
  transport_ = run_->transport().listen([this] { showControls(); });
  frames_ = run_->frames().listen([this] { showPosition(); });
  showControls();
  showPosition();
}

// Each group brings its own divider after it, which parts it from the next group or the slider.
// The extra width may no longer fit in one row, hence arrange().
void TransportDock::addControls(QWidget* group) {
  extras_->addWidget(group);
  extras_->addSpacing(6);
  extras_->addWidget(new Divider(30));
  extras_->addSpacing(6);
  arrange();
}

void TransportDock::setSpeedTrainer(bool on, const QString& tooltip) {
  showToggle(trainer_, on, true);
  trainer_->setToolTip(tooltip);
}

void TransportDock::setCanPlay(bool canPlay) {
  if (canPlay == canPlay_) return;
  canPlay_ = canPlay;
  showControls();
}

// Bars count from zero and the end bar is part of the loop; showControls() adds one for display.
// Equal values return early and touch no widget.
void TransportDock::setLoopBars(int startBar, int endBar) {
  if (startBar == startBar_ && endBar == endBar_) return;
  startBar_ = startBar;
  endBar_ = endBar;
  showControls();
}

void TransportDock::showControls() {
  if (!run_) return;
  setClickable(restart_, canPlay_);
  play_->setEnabled(canPlay_);
  play_->setPlaying(run_->playing());

  const bool looping = run_->loop().has_value();
  loop_->setText(looping ? QStringLiteral("Looping") : QStringLiteral("Loop"));
  loop_->setToolTip(looping ? QStringLiteral("Stop looping (L)") : QStringLiteral("Loop (L)"));
  setClickable(loop_, canPlay_);
  // A style sheet and an icon are costly to make: only when the look changes.
  if (loopLook_ != std::pair(looping, canPlay_)) {
    loopLook_ = std::pair(looping, canPlay_);
    ButtonLook look{qc(looping ? colors::kPage : colors::kText)};
    if (looping) look.fill = look.border = qc(colors::kAccent);
    if (!canPlay_) look.text = qc(colors::kDim);
    look.padX = 12;
    loop_->setStyleSheet(styleSheetFor(look));
    loop_->setIcon(glyphIcon(Glyph::repeat, look.text, look.text));
  }

  showSections();
  setClickable(sections_, canPlay_);
  const int barCount = static_cast<int>(run_->timeline().song().bars.size());
  // A song of one bar has nothing to step, so the steppers stay hidden even while it loops.
  loopBars_->setVisible(looping && barCount >= 2);
  from_.value->setText(QString::number(startBar_ + 1));
  to_.value->setText(QString::number(endBar_ + 1));
  // Start and end may meet but not cross, which allows a loop of one bar. In an 8-bar song looping
  // bars 0 to 7, FROM can only go up and TO only down; at 3 to 3, FROM can only go down and TO
  // only up.
  setClickable(from_.minus, startBar_ >= 1);
  setClickable(from_.plus, startBar_ < endBar_);
  setClickable(to_.minus, startBar_ < endBar_);
  setClickable(to_.plus, endBar_ < barCount - 1);

  const double speed = run_->speed();
  // Rounded, not cut: 0.57 * 100 falls just under 57 in doubles and would otherwise show 56%.
  speed_.value->setText(QStringLiteral("%1%").arg(std::lround(speed * 100)));
  // The small margin keeps a speed that has reached its limit through inexact steps from counting
  // as short of it.
  setClickable(speed_.minus, speed > PracticeRun::kSlowestSpeed + 1e-9);
  setClickable(speed_.plus, speed < PracticeRun::kFastestSpeed - 1e-9);

  position_->setEnabled(canPlay_);
  showPosition();
  arrange();  // the loop's steppers come and go
}

// Needs a run: showControls() has checked for one. The menu is rebuilt only when the sections
// differ, since this runs on each transport change.
void TransportDock::showSections() {
  std::vector<SongSection> sections = songSections(run_->timeline().song());
  if (sections == shownSections_) return;
  shownSections_ = std::move(sections);
  sectionMenu_->clear();
  for (const SongSection& section : shownSections_) {
    const QString bars = section.firstBar == section.lastBar
                             ? QStringLiteral("bar %1").arg(section.firstBar + 1)
                             : QStringLiteral("bars %1\u2013%2").arg(section.firstBar + 1).arg(section.lastBar + 1);
    QAction* action = sectionMenu_->addAction(QString::fromStdString(section.name) + QStringLiteral(" \u00b7 ") + bars);
    // The bars are captured by value, because the section belongs to a list that is replaced when
    // the sections change.
    connect(action, &QAction::triggered, this,
            [this, first = section.firstBar, last = section.lastBar] { emit loopBarsChosen(first, last); });
  }
  sections_->setVisible(!shownSections_.empty());
}

void TransportDock::showPosition() {
  if (!run_) return;
  const int lengthMs = run_->timeline().lengthMs();
  // At least 1, so a song of no length still gives the slider and the clamp a proper range.
  const int top = std::max(lengthMs, 1);
  const int shown =
      static_cast<int>(std::lround(std::clamp(run_->positionMs(), 0.0, static_cast<double>(top))));
  // While the player holds the handle its place is theirs; the clock below still follows the run.
  if (!position_->isSliderDown()) {
    // Following the run must not raise valueChanged. The range goes first, because setValue()
    // clamps to it.
    const QSignalBlocker quiet(position_);
    if (position_->maximum() != top) position_->setRange(0, top);
    position_->setValue(shown);
  }
  // The clock tells real time: at half speed the song lasts twice as long.
  const double speed = run_->speed();
  // Song time is divided by speed: 60 s into a 180 s song at 0.5 shows 2:00 / 6:00. The min()
  // undoes the 1 ms minimum range for a song of no length.
  static_cast<Clock*>(clock_)->setText(clockLabel(static_cast<int>(std::min(shown, lengthMs) / speed)) +
                                       QStringLiteral(" / ") + clockLabel(static_cast<int>(lengthMs / speed)));
}

void TransportDock::scrubStarted() {
  if (!run_) return;
  scrubbing_ = true;
  // Both are read before pause(), which would otherwise hide whether the run was playing.
  playingBeforeScrub_ = run_->playing();
  positionBeforeScrub_ = run_->positionMs();
  chosenSpan_.reset();
  run_->pause();
}

void TransportDock::scrubEnded() {
  // The flag scrubbing_ is false here if setRun() changed the run during the drag.
  if (!run_ || !scrubbing_) return;
  scrubbing_ = false;
  if (const auto span = std::exchange(chosenSpan_, std::nullopt)) {
    // A stretch marked rather than a jump: the playhead goes back where it was and the loop decides
    // from there, as for a drag across the stage.
    run_->seek(positionBeforeScrub_);
    if (playingBeforeScrub_) run_->play();
    emit loopSpanChosen(span->first, span->second);
    return;
  }
  // Seeks once more, because a press that leaves the value as it was raises no valueChanged.
  run_->seek(position_->value());
  if (playingBeforeScrub_) run_->play();
}

}  // namespace kestrum
