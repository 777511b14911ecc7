/*
 * Lets the player pick an instrument from a row of cards and reports the pick through one
 * callback. The chooser makes a card for bass and one for guitar, and a click on either calls the
 * function given to the chooser with that card's instrument. A card holds one number from 0 to 1
 * for how far it is raised: the hover animation writes it, and the margins, the painted rectangle,
 * the shadow, the glow and the border follow from it. Arrow keys that a card ignores go up to the
 * chooser, which moves the focus along its list.
 */
#include "app/screens/instrument_chooser.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/controls.h"
#include "app/widgets/room.h"

namespace kestrum {

using colors::qcolor;

namespace {

constexpr int kPadding = 22;

// Blends channel by channel, alpha included: t = 0 gives a, t = 1 gives b. Nothing clamps t, so
// callers keep it within that range.
QColor mix(QColor a, QColor b, double t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A blurred rounded shadow, drawn as a stack of ever wider, fainter outlines.
void paintSoftShadow(QPainter& p, const QRectF& rect, double radius, QColor color, QPointF offset, double blur) {
  constexpr int kSteps = 8;
  // The layers are filled and share the opacity, which builds up where they overlap: black at 90
  // of 255 is 0.35, each layer gets 0.044, and where all eight lie on each other they come to
  // about 0.30.
  const double alpha = color.alphaF() / kSteps;
  p.setPen(Qt::NoPen);
  for (int i = kSteps; i >= 1; --i) {
    // Goes from the widest to the narrowest: a blur of 14 gives 14, 12.25 and so on down to 1.75.
    // The radius grows by the same amount, which keeps the corners concentric.
    const double spread = blur * i / kSteps;
    QColor c = color;
    c.setAlphaF(alpha);
    p.setBrush(c);
    p.drawRoundedRect(rect.translated(offset).adjusted(-spread, -spread, spread, spread), radius + spread,
                      radius + spread);
  }
}

QString tuningLine(Instrument instrument) {
  const auto names = stringNames(instrument);
  QStringList lowToHigh;
  for (auto it = names.rbegin(); it != names.rend(); ++it) lowToHigh << qstr(*it);
  return QString::number(openMidi(instrument).size()) + " strings · " + lowToHigh.join(' ');
}

QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  applyTextStyle(label, style);
  return label;
}

}  // namespace

StringsDrawing::StringsDrawing(int stringCount, QWidget* parent) : QWidget(parent), stringCount_(stringCount) {
  setFixedHeight(84);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StringsDrawing::paintEvent(QPaintEvent*) {
  if (stringCount_ < 1) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = qcolor(colors::kLightAccent);
  ink.setAlphaF(0.85);
  const double h = height();
  for (int i = 0; i < stringCount_; ++i) {
    // Four strings come out 2.6, 3.6, 4.6 and 5.6 thick; six go from 1.2 to 3.7 in steps of a
    // half.
    const double thickness = stringCount_ == 4 ? 2.6 + i : 1.2 + 0.5 * i;
    // Line 0 on the top edge, the last on the bottom edge, each kept whole inside the box.
    double y = stringCount_ == 1 ? 0 : h * i / (stringCount_ - 1);
    // y is the middle of a line: the first of four moves from 0 to 1.3 and the last from 84 to
    // 81.2, or half of each would be cut off.
    y = std::clamp(y, thickness / 2, h - thickness / 2);
    p.fillRect(QRectF(0, y - thickness / 2, width(), thickness), ink);
  }
}

InstrumentCard::InstrumentCard(Instrument instrument, QWidget* parent)
    : QAbstractButton(parent), instrument_(instrument) {
  setObjectName(QStringLiteral("choose-") + qstr(nameOf(instrument)));
  const QString name = qstr(label(instrument));
  setText(name);
  setAccessibleName(name);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  takesKeyboard(this);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->addWidget(new StringsDrawing(stringCount(instrument), this));
  column->addSpacing(14);
  column->addWidget(styledLabel(name, displayStyle(), this));
  column->addSpacing(2);
  auto* tuning = styledLabel(tuningLine(instrument), mutedSmallStyle(), this);
  tuning->setObjectName(objectName() + "-strings");
  column->addWidget(tuning);
  // Has to follow the last label, as it reaches the children made so far. Presses then land on the
  // card, not on its text.
  for (auto* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedWidth(kWidth + 2 * kMargin);

  hover_.setDuration(220);
  hover_.setEasingCurve(QEasingCurve::OutCubic);
  // What the top margin loses the bottom gains: 40 and 46 at rest, 34 and 52 when raised, 86 in
  // sum both times. The contents rise while the height the layout asks for stays the same.
  connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    const int lift = qRound(kLift * progress_);
    layout()->setContentsMargins(kMargin + kPadding, kMargin + kLift - lift + kPadding, kMargin + kPadding,
                                 kBottomMargin + lift + kPadding);
    update();
  });
  layout()->setContentsMargins(kMargin + kPadding, kMargin + kLift + kPadding, kMargin + kPadding,
                               kBottomMargin + kPadding);
}

// The rectangle shifts without stretching: its top goes from 18 at rest to 12 when raised, while
// its height does not depend on the lift.
QRectF InstrumentCard::cardRect() const {
  const double lift = kLift * progress_;
  return QRectF(kMargin, kMargin + kLift - lift, kWidth, height() - kMargin - kLift - kBottomMargin);
}

// Starts from where the card is now, so a mouse that leaves at 0.4 sends it from 0.4 back to 0
// without a jump.
void InstrumentCard::animateTo(double target) {
  hover_.stop();
  hover_.setStartValue(progress_);
  hover_.setEndValue(target);
  hover_.start();
}

void InstrumentCard::enterEvent(QEnterEvent* event) {
  animateTo(1.0);
  QAbstractButton::enterEvent(event);
}

void InstrumentCard::leaveEvent(QEvent* event) {
  animateTo(0.0);
  QAbstractButton::leaveEvent(event);
}

void InstrumentCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  constexpr double kRadius = 18;
  const QRectF card = cardRect();
  paintSoftShadow(p, card, kRadius, QColor(0, 0, 0, 90), QPointF(0, 8 + 2 * progress_), 14);
  if (progress_ > 0) {
    QColor glow = qcolor(colors::kAccent);
    glow.setAlphaF(0.30 * progress_);
    paintSoftShadow(p, card, kRadius, glow, QPointF(0, 0), 12);
  }
  const double border = 1.0 + 0.5 * progress_;
  p.setPen(QPen(mix(qcolor(colors::kLine), qcolor(colors::kAccent), progress_), border));
  p.setBrush(mix(qcolor(colors::kPanel), qcolor(colors::kRaised), progress_));
  // Pulled in by half the pen's width, since a stroke lies half outside its path; the border then
  // ends at the card's edge.
  p.drawRoundedRect(card.adjusted(border / 2, border / 2, -border / 2, -border / 2), kRadius, kRadius);
  if (hasFocus()) paintFocusRing(p, card.adjusted(-4, -4, 4, 4), kRadius + 4);
}

void InstrumentCard::keyPressEvent(QKeyEvent* event) {
  // The chooser moves between its cards; a button would walk the whole focus chain instead.
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      // An ignored key event goes on to the parent widget, and so up to
      // InstrumentChooser::keyPressEvent().
      return event->ignore();
    default:
      return QAbstractButton::keyPressEvent(event);
  }
}

// The arrows move between the cards (the first arrow to the card it points to), Return chooses.
void InstrumentChooser::keyPressEvent(QKeyEvent* event) {
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = +1;
      break;
    default:
      return QWidget::keyPressEvent(event);
  }
  const auto focused = std::find(cards_.begin(), cards_.end(), focusWidget());
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(cards_.size());
  // Without a focused card, Right goes to the first and Left to the last. From the second of two,
  // Right gives 2, which is held at 1: the ends do not wrap. The list must not be empty, which the
  // constructor sees to.
  const std::ptrdiff_t to = focused == cards_.end() ? (step > 0 ? 0 : count - 1)
                                                     : std::clamp<std::ptrdiff_t>(focused - cards_.begin() + step, 0, count - 1);
  cards_[static_cast<std::size_t>(to)]->setFocus(Qt::TabFocusReason);
}

InstrumentChooser::InstrumentChooser(Choose onChoose, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("instrument-chooser"));
  setFocusPolicy(Qt::StrongFocus);  // the arrows reach it before a card has the focus
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new Room(content, this));
  auto* column = new QVBoxLayout(content);
  column->addStretch(1);
  auto centred = [column](QWidget* w) { column->addWidget(w, 0, Qt::AlignHCenter); };
  centred(styledLabel(QStringLiteral("Kestrum"), brandStyle(), content));
  column->addSpacing(10);
  centred(styledLabel(QStringLiteral("What are you playing?"), displayStyle(48), content));
  column->addSpacing(8);
  centred(styledLabel(QStringLiteral("You can switch at any time from the top of the screen."), mutedSmallStyle(),
                      content));
  column->addSpacing(28);

  auto* row = new QHBoxLayout;
  // The cards' own margins already hold them 24 px apart.
  row->setSpacing(24 - 2 * InstrumentCard::kMargin);
  row->addStretch(1);
  // This order is both the order in the row and the order in cards_, so a step in the list is a
  // step on the screen.
  for (Instrument instrument : {Instrument::bass, Instrument::guitar}) {
    auto* card = new InstrumentCard(instrument, content);
    connect(card, &QAbstractButton::clicked, this, [onChoose, instrument] { onChoose(instrument); });
    row->addWidget(card);
    cards_.push_back(card);
  }
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
}

}  // namespace kestrum
