/*
 * Shows how far a played string is from its note. While open, the panel holds the ear's two
 * handlers; samples go through hear() into a pitch tracker, tunerViewOf() turns the frequency into
 * texts and a needle value, and display() puts that view on the labels and the needle. A changed
 * A4 sends the last pitch through the same two steps again. The sample handler points at the
 * panel, so done() and the destructor both see to it that the ear gets its own handlers back. A
 * separate prompt asks whether to tune and runs its callback after closing.
 */
#include "app/widgets/practice/tuner_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/controls.h"
#include "core/audio/pitch.h"
#include "core/music/tuning.h"

namespace kestrum {

namespace {

// With the top string at E4 (329.6 Hz) the 24th fret gives 1318.5 Hz, which leaves about a
// semitone of room.
constexpr double kHighestHz = 1400;  // above the guitar's 24th fret on the top string
constexpr int kBelowLowestString = 4;  // semitones: room for drop tunings and slack strings

// The label has no parent yet; the layout it is added to hands it to the dialog.
QLabel* label(const TextStyle& style, const char* name) {
  auto* text = new QLabel;
  applyTextStyle(text, style);
  text->setObjectName(QString::fromLatin1(name));
  return text;
}

}  // namespace

// Strings are numbered from 1, so index i is string i + 1. A distance of exactly 2 still counts,
// and a tie keeps the earlier string: in standard tuning 57 is 2 away from both 59 and 55 and
// gives string 2. 61.5 lies 2.5 from its neighbours 64 and 59 and gives none, as does an empty
// tuning.
std::optional<int> openStringNear(std::span<const int> open, double midi) {
  std::optional<int> nearest;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const double away = std::abs(midi - open[i]);
    if (away <= 2 && (!nearest || away < std::abs(midi - open[static_cast<std::size_t>(*nearest - 1)])))
      nearest = static_cast<int>(i) + 1;
  }
  return nearest;
}

// Without a frequency just the hint is set: the texts stay empty, which clears the labels, and the
// empty needle value hides the needle.
TunerView tunerViewOf(std::optional<double> hz, double a4Hz, std::span<const int> openStrings) {
  TunerView view;
  if (!hz) {
    view.hint = QStringLiteral("Play one string");
    return view;
  }
  const TunedNote tuned = tunedNote(*hz, a4Hz);
  const bool flats = spelledWithFlats(openStrings);
  bool stringOff = false;
  // MIDI 40 gives 40 / 12 - 1 = 2, hence "E2"; MIDI 69 gives 4, hence "A4".
  view.note = QString::fromStdString(noteLetter(tuned.midi, flats) + std::to_string(tuned.midi / 12 - 1));
  // The cents are added back so that the distance is taken from the pitch itself: 57 with +10
  // cents is 57.1, which is 1.9 from 59 and 2.1 from 55.
  if (const std::optional<int> string = openStringNear(openStrings, tuned.midi + tuned.cents / 100)) {
    const int open = openStrings[static_cast<std::size_t>(*string - 1)];
    view.string = QStringLiteral("String %1 \u00b7 %2").arg(*string).arg(QString::fromStdString(noteLetter(open, flats)));
    // Another note than the string's own: the string is still to be tuned to the song.
    if (tuned.midi != open) view.string += tuned.midi > open ? QStringLiteral(" \u00b7 tune down") : QStringLiteral(" \u00b7 tune up");
    // A clean D2 (38) in standard tuning is 0 cents off its own note but belongs to string 6 (40),
    // so it reads "tune up" and must not turn gold. With no string near, the note is judged by its
    // cents alone.
    stringOff = tuned.midi != open;
  }
  // Rounded before the sign is chosen, so -0.4 shows "0 cents" without a minus.
  const long rounded = std::lround(tuned.cents);
  view.cents = (rounded > 0 ? QStringLiteral("+") : rounded < 0 ? QStringLiteral("\u2212") : QString()) +
               QString::number(std::abs(rounded)) + QStringLiteral(" cents");
  view.needle = tuned.cents;
  // Uses the unrounded cents: 3.4 shows as "+3 cents" and is still not in tune.
  view.inTune = !stringOff && std::abs(tuned.cents) <= kInTuneCents;
  return view;
}

TunerNeedle::TunerNeedle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tuner-needle"));
  setMinimumSize(sizeHint());
}

// Readings arrive with the audio, so an unchanged one does not cause a repaint.
void TunerNeedle::setReading(std::optional<double> cents, bool inTune) {
  if (cents == cents_ && inTune == inTune_) return;
  cents_ = cents;
  inTune_ = inTune;
  update();
}

void TunerNeedle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // An arc of 100 degrees around a pivot under the bottom edge: -50 cents left, +50 right.
  const QPointF pivot(width() / 2.0, height() + 40.0);
  // Puts the top of the arc 14 pixels below the upper edge: at height 120 the pivot is at y = 160
  // and the radius is 146.
  const double radius = height() + 40.0 - 14;
  auto at = [&](double cents, double r) {
    // 0 cents is 90 degrees, straight up; -50 is 140 degrees, to the left, and +50 is 40 degrees,
    // to the right. The sine is subtracted in the next line because y grows downwards.
    const double angle = (90 - cents) * M_PI / 180;  // one degree a cent
    return QPointF(pivot.x() + r * std::cos(angle), pivot.y() - r * std::sin(angle));
  };
  for (int cents = -50; cents <= 50; cents += 5) {
    const bool major = cents % 25 == 0;
    const bool centre = cents == 0;
    QColor tick = colors::qcolor(centre && inTune_ ? colors::kAccent : major ? colors::kMuted : colors::kLine);
    painter.setPen(QPen(tick, centre ? 3 : major ? 2 : 1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(at(cents, radius), at(cents, radius - (centre ? 18 : major ? 12 : 7)));
  }
  // The in-tune zone.
  QPainterPath zone;
  // Qt counts arc degrees counter-clockwise from three o'clock. At one degree a cent the zone
  // starts at 93 degrees (-3 cents) and sweeps 6 degrees clockwise to 87 (+3 cents). Another scale
  // in at() would need the same change here.
  zone.arcMoveTo(QRectF(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius), 90 + kInTuneCents);
  zone.arcTo(QRectF(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius), 90 + kInTuneCents,
             -2 * kInTuneCents);
  QColor zoneColor = colors::qcolor(colors::kAccent);
  zoneColor.setAlphaF(inTune_ ? 0.9f : 0.35f);
  painter.setPen(QPen(zoneColor, 4, Qt::SolidLine, Qt::FlatCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(zone);
  if (!cents_) return;
  const double shown = std::clamp(*cents_, -50.0, 50.0);
  painter.setPen(QPen(colors::qcolor(inTune_ ? colors::kAccent : colors::kText), 3, Qt::SolidLine, Qt::RoundCap));
  // The inner end, 30 from the pivot, lies below the widget, so the needle seems to rise from the
  // bottom edge.
  painter.drawLine(at(shown, 30), at(shown, radius + 4));
}

TunerPanel::TunerPanel(GuitarEar& ear, std::vector<int> openStrings, double a4Hz,
                       std::function<void(double)> onA4, QWidget* parent)
    : GlassDialog(QStringLiteral("Tuner"), parent),
      ear_(ear),
      openStrings_(std::move(openStrings)),
      a4Hz_(std::clamp(a4Hz, kLowestA4Hz, kHighestA4Hz)),
      onA4_(std::move(onA4)) {
  setObjectName(QStringLiteral("tuner-panel"));
  QVBoxLayout* column = this->column();
  column->setSpacing(12);

  auto* noteRow = new QHBoxLayout;
  note_ = label(displayStyle(56), "tuner-note");
  noteRow->addWidget(note_, 0, Qt::AlignBottom);
  noteRow->addSpacing(12);
  string_ = label(mutedSmallStyle(), "tuner-string");
  noteRow->addWidget(string_, 0, Qt::AlignBottom);
  noteRow->addStretch(1);
  cents_ = label({sansFont(18, 600), colors::qcolor(colors::kText)}, "tuner-cents");
  noteRow->addWidget(cents_, 0, Qt::AlignBottom);
  column->addLayout(noteRow);

  needle_ = new TunerNeedle;
  column->addWidget(needle_);
  hint_ = label(bodyStyle(), "tuner-hint");
  hint_->setAlignment(Qt::AlignCenter);
  column->addWidget(hint_);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  auto* reference = label(mutedSmallStyle(), "tuner-a4-caption");
  reference->setText(QStringLiteral("A4 ="));
  bottom->addWidget(reference);
  lower_ = dialogButton(QStringLiteral("\u2212"), "tuner-a4-down", ButtonKind::text);
  connect(lower_, &QPushButton::clicked, this, [this] { setA4(a4Hz_ - 1); });
  bottom->addWidget(lower_);
  a4_ = label(bodyStyle(), "tuner-a4");
  bottom->addWidget(a4_);
  higher_ = dialogButton(QStringLiteral("+"), "tuner-a4-up", ButtonKind::text);
  connect(higher_, &QPushButton::clicked, this, [this] { setA4(a4Hz_ + 1); });
  bottom->addWidget(higher_);
  bottom->addStretch(1);
  auto* close = dialogButton(QStringLiteral("Done"), "tuner-done", ButtonKind::outlined);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  column->addLayout(bottom);


  // Moved out to be put back by giveBackEar(). Both handlers are then assigned anew, since a
  // moved-from std::function has no defined content.
  savedPluck_ = std::move(ear_.onPluck);
  savedSamples_ = std::move(ear_.onSamples);
  earHeld_ = true;
  ear_.onPluck = [](const Pluck&, double) {};
  ear_.onSamples = [this](std::span<const double> samples) { hear(samples); };
  // Needs the labels, buttons and needle built above. It fills in the A4 text and the button
  // states; a whole value within range counts as unchanged, so onA4 stays silent.
  setA4(a4Hz_);
  display(tunerViewOf(std::nullopt, a4Hz_, openStrings_));
}

TunerPanel::~TunerPanel() { giveBackEar(); }

// Runs from done() and again from the destructor. The flag stops the second run, which would
// overwrite the ear's restored handlers with moved-from ones. The ear must outlive the panel.
void TunerPanel::giveBackEar() {
  if (!earHeld_) return;
  earHeld_ = false;
  ear_.onPluck = std::move(savedPluck_);
  ear_.onSamples = std::move(savedSamples_);
}

void TunerPanel::done(int code) {
  // Before the base call, because that emits finished, accepted or rejected, and slots on those
  // signals should find the ear's own handlers in place.
  giveBackEar();
  QDialog::done(code);
}

void TunerPanel::hear(std::span<const double> samples) {
  // The ear may reopen at another rate.
  if (!pitch_ || pitch_->sampleRate() != ear_.sampleRate()) {
    // 40 is E2, the lowest string in standard tuning; less the 4 semitones of room, the search
    // starts at MIDI 36, about 65 Hz.
    const int lowestOpen =
        openStrings_.empty() ? 40 : *std::min_element(openStrings_.begin(), openStrings_.end());
    pitch_ = std::make_unique<TunerPitch>(ear_.sampleRate(), hertzOfMidi(lowestOpen - kBelowLowestString),
                                          kHighestHz);
  }
  // At zero the last view stays up. Above zero the tracker's pitch may still be empty, which
  // brings back the hint.
  if (pitch_->hear(samples) > 0) display(tunerViewOf(pitch_->hz(), a4Hz_, openStrings_));
}

// Keeps A4 at whole hertz within its limits; the button at a limit is made unclickable.
void TunerPanel::setA4(double hz) {
  const double clamped = std::clamp(std::round(hz), kLowestA4Hz, kHighestA4Hz);
  const bool changed = clamped != a4Hz_;
  a4Hz_ = clamped;
  a4_->setText(QString::number(a4Hz_, 'f', 0) + QStringLiteral(" Hz"));
  setClickable(lower_, a4Hz_ > kLowestA4Hz);
  setClickable(higher_, a4Hz_ < kHighestA4Hz);
  if (!changed) return;
  // Judges the last pitch anew without waiting for samples: 440 Hz is 0 cents at A4 = 440 but
  // about -8 at 442.
  display(tunerViewOf(pitch_ ? pitch_->hz() : std::nullopt, a4Hz_, openStrings_));
  if (onA4_) onA4_(a4Hz_);
}

void TunerPanel::display(const TunerView& view) {
  view_ = view;
  note_->setText(view.note);
  string_->setText(view.string);
  cents_->setText(view.cents);
  QPalette palette = cents_->palette();
  // WindowText is the colour a QLabel draws its text in; the note takes the same palette so that
  // both change together.
  palette.setColor(QPalette::WindowText, colors::qcolor(view.inTune ? colors::kAccent : colors::kText));
  cents_->setPalette(palette);
  note_->setPalette(palette);
  hint_->setText(view.hint);
  needle_->setReading(view.needle, view.inTune);
}

TuningPrompt::TuningPrompt(const QString& tuning, std::function<void()> onTune, QWidget* parent)
    : GlassDialog(QStringLiteral("New tuning"), parent) {
  setObjectName(QStringLiteral("tuning-prompt"));
  QVBoxLayout* column = this->column();
  column->setSpacing(16);
  QLabel* question = label(bodyStyle(), "tuning-question");
  question->setText(QStringLiteral("This song is in %1. Tune now?").arg(tuning));
  question->setWordWrap(true);
  column->addWidget(question);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* later = dialogButton(QStringLiteral("Not now"), "tuning-later", ButtonKind::text);
  connect(later, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(later);
  auto* tune = dialogButton(QStringLiteral("Tune now"), "tuning-tune", ButtonKind::filled);
  connect(tune, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(tune);
  column->addLayout(buttons);
  // After the question has gone, so that the tuner opens over the screen and not over it.
  connect(this, &QDialog::accepted, this, [onTune = std::move(onTune)] {
    // Queued on the application and not on the prompt, since calls queued on a deleted object are
    // dropped. The queued call carries its own copy of onTune.
    if (onTune) QMetaObject::invokeMethod(qApp, onTune, Qt::QueuedConnection);
  });
}

// open() returns at once, so the answer arrives through onTune. The returned pointer is good until
// the prompt closes.
TuningPrompt* askToTune(QWidget* parent, const QString& tuning, std::function<void()> onTune) {
  auto* prompt = new TuningPrompt(tuning, std::move(onTune), parent);
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt->open();
  return prompt;
}

// The ear is kept by reference for the panel's lifetime, while the strings are the panel's own. As
// with the prompt, the pointer is good until the panel closes.
TunerPanel* showTuner(QWidget* parent, GuitarEar& ear, std::vector<int> openStrings, double a4Hz,
                      std::function<void(double a4Hz)> onA4) {
  auto* panel = new TunerPanel(ear, std::move(openStrings), a4Hz, std::move(onA4), parent);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->open();
  return panel;
}

}  // namespace kestrum
