/*
 * Measures how late an input reports notes by playing planned clicks and timing the player's notes
 * against them. start() plans the clicks and starts the clock; frames move the count on while
 * plucks from the ear are stamped on the same scale, in milliseconds since the start. When the
 * time is up or the input goes away, endTry() works out the result, and rebuild() brings the dots,
 * status line and buttons in step. The dialog holds the ear's pluck handler from its construction
 * and gives it back on closing or destruction.
 */
#include "app/widgets/practice/timing_check_dialog.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/widgets/controls.h"
#include "core/music/timing_check.h"
#include "platform/band_player.h"
#include "platform/frame_ticker.h"

namespace kestrum {

namespace {

constexpr int kDotPx = 14;
constexpr int kDotGapPx = 10;
constexpr int kGlowPx = 9;  // how far the glow reaches beyond a dot
constexpr std::uint32_t kUnlit = 0xFF3A342C;

class FrameClock final : public CheckClock {
 public:
  FrameClock() : ticker_([this](FrameTicker::Micros elapsed) { onFrame_(elapsed.count() / 1000.0); }) {
    wall_.start();
  }
  void start(Frame onFrame) override {
    onFrame_ = std::move(onFrame);
    // Stopping first restarts the ticker even if it is running, so that elapsed time counts from
    // zero for the new try.
    ticker_.stop();
    ticker_.start();
  }
  void stop() override { ticker_.stop(); }
  double nowMs() const override { return wall_.nsecsElapsed() / 1e6; }

 private:
  Frame onFrame_;
  FrameTicker ticker_;
  QElapsedTimer wall_;
};

}  // namespace

std::unique_ptr<CheckClock> makeFrameClock() { return std::make_unique<FrameClock>(); }

ProgressDots::ProgressDots(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("timing-dots"));
  for (auto& fade : fades_) {
    fade = new QVariantAnimation(this);
    fade->setDuration(120);
    // Equal ends give the fade a valid current colour before it has ever run, which paintEvent()
    // and setLit() read.
    fade->setStartValue(colors::qcolor(kUnlit));
    fade->setEndValue(colors::qcolor(kUnlit));
    connect(fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  setFixedSize(sizeHint());
}

QSize ProgressDots::sizeHint() const {
  // Eight dots and seven gaps, with room for the glow on both sides: 8 * 14 + 7 * 10 + 2 * 9 = 200
  // px wide, 14 + 18 = 32 px high.
  return {kDots * kDotPx + (kDots - 1) * kDotGapPx + 2 * kGlowPx, kDotPx + 2 * kGlowPx};
}

// The count may be negative, as rebuild() passes it during the ready clicks; it is clamped to no
// lit dots. Only dots whose state changes get a new fade.
void ProgressDots::setLit(int lit, bool running) {
  lit = std::clamp(lit, 0, kDots);
  if (lit == lit_ && running == running_) return;
  for (int i = 0; i < kDots; ++i) {
    const bool was = i < lit_, is = i < lit;
    if (was == is) continue;
    QVariantAnimation* fade = fades_[static_cast<std::size_t>(i)];
    // Read before the ends are changed, so a dot reversed in the middle of a fade carries on from
    // the colour it shows instead of jumping.
    const QVariant from = fade->currentValue();
    fade->stop();
    fade->setStartValue(from);
    fade->setEndValue(colors::qcolor(is ? colors::kAccent : kUnlit));
    fade->start();
  }
  lit_ = lit;
  running_ = running;
  update();
}

void ProgressDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < kDots; ++i) {
    const QRectF dot(kGlowPx + i * (kDotPx + kDotGapPx), kGlowPx, kDotPx, kDotPx);
    if (running_ && i == lit_ - 1) {
      QColor glow = colors::qcolor(colors::kAccent);
      QRadialGradient halo(dot.center(), kDotPx / 2.0 + kGlowPx);
      glow.setAlphaF(0.55f);
      // The halo's radius is 7 + 9 = 16 px, so the full glow ends at 6.4 px, just under the dot's
      // 7 px edge, and only the falling part shows.
      halo.setColorAt(0.4, glow);
      glow.setAlphaF(0.0f);
      halo.setColorAt(1.0, glow);
      painter.setBrush(halo);
      painter.drawEllipse(dot.center(), kDotPx / 2.0 + kGlowPx, kDotPx / 2.0 + kGlowPx);
    }
    painter.setBrush(fades_[static_cast<std::size_t>(i)]->currentValue().value<QColor>());
    painter.drawEllipse(dot);
  }
}

QString timingCheckStatus(TimingCheck::Step step, int clicks, bool heardNotes, std::optional<double> result) {
  switch (step) {
    case TimingCheck::Step::ready:
      return QStringLiteral("Press Start when your hands are ready.");
    case TimingCheck::Step::running:
      // Clicks 1 to 4 still say to get ready; the text changes when the fifth, the first measured
      // one, is heard.
      return clicks <= TimingCheck::kReadyClicks ? QStringLiteral("Get ready\u2026")
                                                 : QStringLiteral("Play on each click.");
    case TimingCheck::Step::done:
      break;
  }
  if (!heardNotes) return QStringLiteral("No notes were heard. Check that the level bar moves when you play.");
  if (!result) return QStringLiteral("That was too uneven to measure. Try again, one note on each click.");
  return QStringLiteral("Your notes arrive %1 ms %2 the click.")
      .arg(std::lround(std::abs(*result)))
      .arg(*result >= 0 ? QStringLiteral("after") : QStringLiteral("before"));
}

TimingCheck::TimingCheck(GuitarEar& ear, std::unique_ptr<CheckClock> clock, QWidget* parent)
    : GlassDialog(QStringLiteral("Timing check"), parent), ear_(ear), clock_(clock ? std::move(clock) : makeFrameClock()) {
  setObjectName(QStringLiteral("timing-check-dialog"));
  QVBoxLayout* column = this->column();
  column->setSpacing(16);

  auto* explain = new QLabel(QStringLiteral(
      "Every input is a little behind the string. This measures how much, so a note played on time is "
      "scored on time.\n\nPlay any one note on each click. The first four clicks are to get ready. The next "
      "eight are measured."));
  applyTextStyle(explain, bodyStyle());
  explain->setWordWrap(true);
  column->addWidget(explain);

  dots_ = new ProgressDots;
  column->addWidget(dots_, 0, Qt::AlignLeft);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("timing-status"));
  applyTextStyle(status_, bodyStyle());
  status_->setWordWrap(true);
  status_->setMinimumHeight(40);
  column->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = dialogButton(QStringLiteral("Cancel"), "timing-cancel", ButtonKind::text);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  startButton_ = dialogButton(QString(), "timing-start", ButtonKind::outlined);
  connect(startButton_, &QPushButton::clicked, this, [this] { start(); });
  buttons->addWidget(startButton_);
  useIt_ = dialogButton(QStringLiteral("Use it"), "timing-use", ButtonKind::filled);
  connect(useIt_, &QPushButton::clicked, this, [this] {
    // Set before accept(), because closing emits finished and the listener in showTimingCheck()
    // reads chosen() then.
    chosen_ = result_;
    accept();
  });
  buttons->addWidget(useIt_);
  column->addLayout(buttons);


  savedPluck_ = std::move(ear_.onPluck);
  earHeld_ = true;
  ear_.onPluck = [this](const Pluck&, double msAgo) { onNote(msAgo); };
  rebuild();
}

// Covers a dialog destroyed without done() having run; after done() the ear is already back and
// giveBackEar() does nothing.
TimingCheck::~TimingCheck() {
  clock_->stop();
  giveBackEar();
}

void TimingCheck::giveBackEar() {
  if (!earHeld_) return;
  earHeld_ = false;
  ear_.onPluck = std::move(savedPluck_);
}

void TimingCheck::done(int code) {
  clock_->stop();
  if (step_ == Step::running) ear_.cancelClicks();
  // Comes before QDialog::done(), which emits finished: listeners then find the ear with its
  // former handler.
  giveBackEar();
  QDialog::done(code);
}

void TimingCheck::start() {
  clickTimes_.clear();
  noteTimes_.clear();
  clock_->stop();
  ear_.cancelClicks();
  step_ = Step::running;
  clicks_ = 0;
  elapsedMs_ = 0;
  // Lets a note that comes before the first frame be timed from the start.
  frameAtMs_ = clock_->nowMs();
  result_.reset();
  source_ = ear_.source();
  // Every click is planned now, for when it will be heard, on the output's own clock.
  leadMs_ = double(ear_.outputLatencyUs()) / 1000.0 + kLeadMs;
  const std::int64_t startUs = steadyMicros();
  for (int i = 0; i < kClicks; ++i) {
    const double heardMs = leadMs_ + i * kClickMs;
    // The first argument is true for clicks 0, 4 and 8. With 20 ms of output latency the lead is
    // 140 ms, so click 4, the first measured, is due at 140 + 4 * 600 = 2540 ms.
    ear_.clickAt(i % kReadyClicks == 0, startUs + std::llround(heardMs * 1000));
    if (i >= kReadyClicks) clickTimes_.push_back(heardMs);
  }
  clock_->start([this](double elapsedMs) { onFrame(elapsedMs); });
  rebuild();
}

void TimingCheck::onFrame(double elapsedMs) {
  if (step_ != Step::running) return;
  elapsedMs_ = elapsedMs;
  frameAtMs_ = clock_->nowMs();
  // An input that went away mid-try hears nothing more; waiting out the clicks would mislead.
  if (!ear_.started() || ear_.source() != source_ || !source_) return endTry(true);
  // The clicks heard so far.
  const int heard = std::clamp(int(std::floor((elapsedMs_ - leadMs_) / kClickMs)) + 1, 0, kClicks);
  // The floor() matters before the first click: at 100 ms with a 140 ms lead it gives -1, hence 0
  // heard, where truncation would already count one.
  if (heard != clicks_) {
    clicks_ = heard;
    rebuild();
  }
  // The last click is heard 11 * 600 = 6600 ms after the first, which leaves 300 ms for its note.
  if (elapsedMs_ >= leadMs_ + kEndMs) endTry(false);
}

void TimingCheck::endTry(bool inputLost) {
  clock_->stop();
  if (inputLost) ear_.cancelClicks();
  step_ = Step::done;
  if (inputLost) noteTimes_.clear();
  std::vector<double> notes = noteTimes_;
  // A pluck confirmed late can be reported after a later one.
  std::sort(notes.begin(), notes.end());
  result_ = inputLost ? std::nullopt : measuredDelayMs(clickTimes_, notes);
  rebuild();
}

void TimingCheck::onNote(double msAgo) {
  if (step_ != Step::running) return;
  // Time since the latest frame is added and the pluck's age taken off: a frame at 1000 ms, 6 ms
  // ago, and a pluck 30 ms old give 976 ms.
  noteTimes_.push_back(elapsedMs_ + (clock_->nowMs() - frameAtMs_) - msAgo);
}

QString TimingCheck::status() const { return timingCheckStatus(step_, clicks_, !noteTimes_.empty(), result_); }

void TimingCheck::rebuild() {
  const bool running = step_ == Step::running;
  dots_->setLit(clicks_ - kReadyClicks, running);
  status_->setText(status());
  startButton_->setVisible(!running);
  startButton_->setText(step_ == Step::ready ? QStringLiteral("Start") : QStringLiteral("Again"));
  useIt_->setVisible(result_.has_value());
}

TimingCheck* showTimingCheck(QWidget* parent, GuitarEar& ear, std::function<void(std::optional<double>)> done,
                             std::unique_ptr<CheckClock> clock) {
  auto* check = new TimingCheck(ear, std::move(clock), parent);
  check->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(check, &QDialog::finished, check, [check, done = std::move(done)] {
    if (done) done(check->chosen());
  });
  check->open();
  return check;
}

}  // namespace kestrum
