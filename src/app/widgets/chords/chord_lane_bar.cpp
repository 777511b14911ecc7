/*
 * Shows the chord lane as a row of chips that can be dragged, dropped on, stretched and removed,
 * or as one wide drop area while the lane is empty. User actions do not alter the lane here: chips
 * and gaps report them with their position through the LaneEdits callbacks, and what is shown
 * changes when setLane receives a lane. setLane reuses the existing chips by index, so a chip
 * stands for a place in the row and not for a particular chord. Callbacks therefore read the
 * position and duration at the time of the action.
 */
#include "app/widgets/chords/chord_lane_bar.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "app/widgets/glyphs.h"

namespace kestrum {

namespace {

constexpr int kBarHeight = 48;
constexpr int kItemMargin = 8;
constexpr int kEndGapWidth = 64;
constexpr double kCorner = 8;
// The fixed horizontal parts of a chip, from its left padding to the gap before the handle;
// resizeEvent places the controls with them and nameBox gives the name what is left.
constexpr int kPadLeft = 8, kNameGap = 6, kStaysGap = 4, kCloseSize = 14, kCloseGap = 8;
constexpr int kHandleWidth = 14, kHandleHeight = 36;
// Converts a stretch into time; the keyboard step is divided by it so that both ways of stretching
// share one callback.
constexpr double kMsPerPixel = 25;

QFont nameFont() { return sansFont(14, 600); }
QFont staysFont() { return sansFont(11, 500); }
QFont draggedNameFont() { return sansFont(16, 600); }
const QString kStays = QStringLiteral("stays");

// The chip's border: gold and 2 wide while a lane drag hovers over it.
void paintBox(QPainter& painter, QRectF box, bool hovered, std::optional<QColor> fill) {
  const double width = hovered ? 2 : 1;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colors::qcolor(hovered ? colors::kAccent : colors::kLine), width));
  painter.setBrush(fill ? QBrush(*fill) : Qt::NoBrush);
  // A pen is centred on the outline it draws, so the box shrinks by half the pen's width to keep
  // the whole border inside the widget: by 1 on each side when the border is 2 wide.
  painter.drawRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), kCorner, kCorner);
}

}  // namespace

// Grows with the duration from a fixed base: 2000 ms gives 2000 / 40 + 72 = 122 pixels. The
// division is whole, so a change of less than 40 ms may leave the width as it was.
int laneChipWidth(int durationMs) { return durationMs / 40 + 72; }

// A movement to the right lengthens and one to the left shortens. From 2000 ms, 10 pixels to the
// right give 2000 + 10 * 25 = 2250 ms, before the limits are applied.
int stretchedDurationMs(int durationMs, double dx) {
  const auto ms = static_cast<int>(std::lround(durationMs + dx * kMsPerPixel));
  return std::clamp(ms, kShortestLaneChordMs, kLongestLaneChordMs);
}

DropGap::DropGap(int position, const QString& label, std::function<void(const LaneDrag&, int)> accept,
                 QWidget* parent)
    : QWidget(parent), position_(position), label_(label) {
  setFont(sansFont(13, 500));
  new LaneDropTarget(
      this,
      [this](bool hovered) {
        hovered_ = hovered;
        update();
      },
      [this, accept = std::move(accept)](const LaneDrag& drag) { accept(drag, position_); });
}

void DropGap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBox(painter, rect(), hovered_, std::nullopt);
  painter.setPen(colors::qcolor(colors::kMuted));
  // The painter starts with the widget's own font, which the constructor set.
  painter.drawText(rect(), Qt::AlignCenter, label_);
}

// Knows nothing of durations: it reports horizontal distances in pixels, and its owner turns them
// into time.
LaneHandle::LaneHandle(std::function<void(double)> onStretch, QWidget* parent)
    : QWidget(parent), onStretch_(std::move(onStretch)) {
  setFixedSize(kHandleWidth, kHandleHeight);
  setCursor(Qt::SizeHorCursor);
  // Tab reaches the handle but a click does not, so dragging it with the mouse leaves the focus
  // where it was.
  setFocusPolicy(Qt::TabFocus);
  setToolTip(QStringLiteral("Drag to change how long it rings (\u2190 \u2192)"));
}

bool LaneHandle::event(QEvent* event) {
  // Its arrows win over the page's (which step a bar) while it has the focus.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The same test as in keyPressEvent; the two must agree, or an arrow would be taken from the
    // page and then do nothing. Arrows with a modifier are left alone.
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && key->modifiers() == Qt::NoModifier) {
      // Once the override is accepted, Qt delivers the key as an ordinary press instead of running
      // the shortcut.
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void LaneHandle::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && event->modifiers() == Qt::NoModifier) {
    // The callback expects pixels, so the step is divided by the scale that stretchedDurationMs
    // multiplies by again; one press thus changes the duration by kStepMs, within the limits.
    onStretch_((event->key() == Qt::Key_Right ? kStepMs : -kStepMs) / kMsPerPixel);
    return;
  }
  QWidget::keyPressEvent(event);
}

void LaneHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double r = 7;
  const QRectF box = rect();
  QPainterPath path;
  path.moveTo(box.topLeft());
  path.lineTo(box.right() - r, box.top());
  // Only the right corners are rounded, to follow the chip's edge. Qt counts angles
  // counter-clockwise from three o'clock, so 90 with a sweep of -90 runs from the top of the
  // circle to its right side.
  path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
  path.lineTo(box.right(), box.bottom() - r);
  path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
  path.lineTo(box.bottomLeft());
  path.closeSubpath();
  painter.fillPath(path, colors::qcolor(colors::kAccent));
  if (hasFocus()) {
    // On gold the ring is the main text's colour, as on the other gold controls.
    painter.setPen(QPen(colors::qcolor(colors::kText), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  }
}

void LaneHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) lastX_ = event->globalPosition().x();
}

void LaneHandle::mouseMoveEvent(QMouseEvent* event) {
  // Without a left press on the handle there is no starting point to measure from.
  if (!lastX_ || !(event->buttons() & Qt::LeftButton)) return;
  // The handle moves as the chip grows, so movement is measured on the screen.
  const double x = event->globalPosition().x();
  const double dx = x - *lastX_;
  // Each call reports only the distance since the previous one, because the owner adds it to the
  // duration it has by then. Moving 4 and then 3 pixels reports 4 and 3; keeping the first point
  // would report 4 and 7 and count the start twice.
  lastX_ = x;
  if (dx != 0) onStretch_(dx);
}

void LaneHandle::mouseReleaseEvent(QMouseEvent*) { lastX_.reset(); }

LaneChip::LaneChip(int position, const LaneChord& chord, bool stays, const LaneEdits& edits, QWidget* parent)
    : QWidget(parent), position_(position), chord_(chord), stays_(stays), edits_(edits) {
  setFixedHeight(kBarHeight);
  setAttribute(Qt::WA_NoSystemBackground);
  close_ = new QToolButton(this);
  close_->setIcon(glyphIcon(Glyph::close, colors::qcolor(colors::kMuted), colors::qcolor(colors::kDim)));
  close_->setIconSize(QSize(kCloseSize, kCloseSize));
  close_->setFixedSize(kCloseSize, kCloseSize);
  close_->setToolTip(QStringLiteral("Remove"));
  takesKeyboard(close_);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                                       "QToolButton:focus { border: 2px solid %1; border-radius: 4px; }")
                            .arg(cssColor(focusRingColor())));
  connect(close_, &QToolButton::clicked, this, [this] { edits_.remove(position_); });
  // Each stretch starts from the chord's current duration, so small movements add up as setChord
  // brings back the edited chord.
  handle_ = new LaneHandle(
      [this](double dx) { edits_.setDuration(position_, stretchedDurationMs(chord_.durationMs, dx)); }, this);
  new LaneDropTarget(
      this,
      [this](bool hovered) {
        hovered_ = hovered;
        update();
      },
      [this](const LaneDrag& drag) { edits_.accept(drag, position_); });
  // The members already hold these values, but the object name is still empty, which takes this
  // first call past the early return in setChord. It must come after the button and the handle are
  // made, since setChord names both.
  setChord(position, chord, stays);
}

void LaneChip::setChord(int position, const LaneChord& chord, bool stays) {
  // The screen passes the lane again on every change of the run; most change nothing here.
  if (position == position_ && chord == chord_ && stays == stays_ && !objectName().isEmpty()) return;
  position_ = position;
  chord_ = chord;
  stays_ = stays;
  const QString suffix = QString::number(position);
  // The names follow the place in the row: after a removal, the chips behind it keep their names
  // and show the next chord.
  setObjectName(QStringLiteral("lane-chip-") + suffix);
  close_->setObjectName(QStringLiteral("lane-remove-") + suffix);
  handle_->setObjectName(QStringLiteral("lane-handle-") + suffix);
  // A change of width leads to resizeEvent, which moves the handle and the button to the new right
  // edge.
  setFixedWidth(laneChipWidth(chord.durationMs));
  setToolTip(qstr(chord.block.name));
  update();
}

QSize LaneChip::sizeHint() const { return {laneChipWidth(chord_.durationMs), kBarHeight}; }

void LaneChip::resizeEvent(QResizeEvent*) {
  // The handle goes first, because the button is placed from it. In a chip 122 wide the handle
  // sits at 108 and the button at 108 - 8 - 14 = 86.
  handle_->move(width() - kHandleWidth, (height() - kHandleHeight) / 2);
  close_->move(handle_->x() - kCloseGap - kCloseSize, (height() - kCloseSize) / 2);
}

// The part of the chip that shows the name and starts a drag; painting, pressing and the drag's
// hot spot all rely on it. With the button at 86 the box runs from 8 to 80, less the word "stays"
// and its gap where that is shown. A chip too narrow for both gets an empty box, not a negative
// width.
QRectF LaneChip::nameBox() const {
  double right = close_->x() - kNameGap;
  if (stays_) right -= QFontMetricsF(staysFont()).horizontalAdvance(kStays) + kStaysGap;
  return QRectF(kPadLeft, 0, std::max(0.0, right - kPadLeft), height());
}

QPixmap LaneChip::namePicture() const {
  const QFont font = draggedNameFont();
  const QFontMetricsF metrics(font);
  const QString name = qstr(chord_.block.name);
  const double ratio = devicePixelRatioF();
  const QSizeF size(std::ceil(metrics.horizontalAdvance(name)) + 2, std::ceil(metrics.height()));
  // The pixmap is sized in device pixels, while the ratio set on it lets the painter work in
  // logical ones: at a ratio of 2, a picture of 40 by 20 is stored as 80 by 40.
  QPixmap pixmap((size * ratio).toSize());
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setFont(font);
  painter.setPen(colors::qcolor(colors::kAccent));
  painter.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, name);
  return pixmap;
}

void LaneChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBox(painter, rect(), hovered_, colors::qcolor(colors::kRaised));
  const QRectF box = nameBox();
  painter.setFont(nameFont());
  painter.setPen(colors::qcolor(colors::kAccent));
  // Only the name fades while it is being dragged; the opacity is put back before "stays" is
  // drawn.
  painter.setOpacity(dragging_ ? kLeftBehindOpacity : 1);
  painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(nameFont()).elidedText(qstr(chord_.block.name), Qt::ElideRight, box.width()));
  painter.setOpacity(1);
  if (stays_) {
    painter.setFont(staysFont());
    painter.drawText(QRectF(box.right() + kNameGap, 0, close_->x() - box.right() - kNameGap, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, kStays);
  }
}

void LaneChip::mousePressEvent(QMouseEvent* event) {
  // A press outside the name is not remembered, so it cannot begin a drag.
  if (event->button() == Qt::LeftButton && nameBox().contains(event->position()))
    pressedAt_ = event->position().toPoint();
}

void LaneChip::mouseMoveEvent(QMouseEvent* event) {
  // Small movements are ignored up to the platform's drag distance, so a slightly unsteady click
  // does not pick the chord up.
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
    return;
  const QPixmap picture = namePicture();
  // Held where it was taken: the point under the pointer scales with the larger type.
  const double grow = QFontMetricsF(draggedNameFont()).height() / QFontMetricsF(nameFont()).height();
  // The name is centred vertically in the chip, so the space above its line is taken off to get a
  // point within the text.
  const QPointF inName = QPointF(*pressedAt_) - nameBox().topLeft() - QPointF(0, (height() - QFontMetricsF(nameFont()).height()) / 2);
  const QSizeF pictureSize = picture.deviceIndependentSize();
  // With a ratio of 1.15, a press 20 pixels into the name holds the picture at 23. The limits keep
  // the point on the picture when the press was beside a short name or above its line.
  const QPoint hotSpot(std::clamp(static_cast<int>(inName.x() * grow), 0, static_cast<int>(pictureSize.width())),
                       std::clamp(static_cast<int>(inName.y() * grow), 0, static_cast<int>(pictureSize.height())));
  // Cleared before the drag runs, so that one press starts one drag at most.
  pressedAt_.reset();
  LaneDrag drag;
  drag.fromIndex = position_;
  QPointer<LaneChip> self(this);
  dragging_ = true;
  update();
  runLaneDrag(this, drag, picture, hotSpot);
  // The lane can change while the drag runs and this chip may be gone by then; the guarded pointer
  // is null in that case, and no member may be touched.
  if (!self) return;
  dragging_ = false;
  update();
}

ChordLaneBar::ChordLaneBar(std::vector<LaneChord> lane, LaneEdits edits, QWidget* parent)
    : QWidget(parent), edits_(std::move(edits)) {
  setObjectName(QStringLiteral("chord-lane"));
  setFixedHeight(kBarHeight);
  auto* stack = new QHBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  // In an empty lane the only place to drop is position 0. This gap and the scroll area share the
  // layout, and setLane shows one of them at a time.
  empty_ = new DropGap(0, QStringLiteral("Drop a chord here"), edits_.accept, this);
  empty_->setObjectName(QStringLiteral("chord-lane-empty"));
  stack->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("chord-lane-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  row_ = new QWidget;
  row_->setAutoFillBackground(false);
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(kItemMargin);
  end_ = new DropGap(0, QStringLiteral("+"), edits_.accept, row_);
  end_->setObjectName(QStringLiteral("chord-lane-end"));
  end_->setFixedSize(kEndGapWidth, kBarHeight);
  rowLayout_->addWidget(end_);
  rowLayout_->addSpacing(kItemMargin);
  // Takes up the spare width of a short lane, so the chips stay together at the left.
  rowLayout_->addStretch(1);
  scroll_->setWidget(row_);
  // Wheel events arrive at the viewport and not at the scroll area, so the filter has to sit
  // there.
  scroll_->viewport()->installEventFilter(this);
  // The new maximum is known only after the layout has run, so the jump to the end waits for this
  // signal. The flag is cleared first, which lets later changes of the range leave the scroll
  // position alone.
  connect(scroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (!followEnd_) return;
    followEnd_ = false;
    scroll_->horizontalScrollBar()->setValue(maximum);
  });
  stack->addWidget(scroll_);
  setLane(std::move(lane));
}

bool ChordLaneBar::eventFilter(QObject* watched, QEvent* event) {
  // A plain mouse wheel scrolls a long lane sideways; a short lane leaves it to the page.
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = scroll_->horizontalScrollBar();
    const QPoint delta = wheel->angleDelta();
    if (bar->maximum() > 0 && std::abs(delta.y()) > std::abs(delta.x())) {
      // Wheel angles come in eighths of a degree, and a usual notch is 120, so one notch moves the
      // lane by 60 pixels; turning the wheel towards the user moves on to later chords.
      bar->setValue(bar->value() - delta.y() / 2);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Going from chords A, B to A, B, C counts as an append and scrolls to the end; going to A, C, B
// does not, and the view stays where it is.
void ChordLaneBar::setLane(std::vector<LaneChord> lane) {
  // A chord dropped at the end is shown, with the gap after it.
  const bool appended = lane.size() == lane_.size() + 1 && std::equal(lane_.begin(), lane_.end(), lane.begin());
  // Replaced only after the comparison above, which needs the old lane.
  lane_ = std::move(lane);
  const int count = static_cast<int>(lane_.size());
  // Chips are changed in place and only added or taken at the end, so the chip under a drag or a
  // stretch lives on through the rebuilds it causes.
  while (static_cast<int>(chips_.size()) > count) {
    LaneChip* chip = chips_.back();
    chips_.pop_back();
    rowLayout_->removeWidget(chip);
    chip->hide();
    // Deletion waits for the event loop, because this call can come from the chip's own remove
    // button, whose handler is still running.
    chip->deleteLater();
  }
  for (int i = 0; i < count; ++i) {
    // The mark depends on the chord before as well, so changing one chord can alter the next chip
    // too; that is why the loop visits the whole row. The first chip has no chord before it and is
    // never marked.
    const bool stays = i > 0 && fingerStays(lane_[i - 1].block.grip, lane_[i].block.grip);
    if (i < static_cast<int>(chips_.size())) {
      chips_[i]->setChord(i, lane_[i], stays);
    } else {
      auto* chip = new LaneChip(i, lane_[i], stays, edits_, row_);
      // Inserting at its own index keeps the new chip ahead of the end gap, the spacing and the
      // stretch.
      rowLayout_->insertWidget(i, chip);
      chip->show();
      chips_.push_back(chip);
    }
  }
  // A drop on the end gap reports the index just past the last chord.
  end_->setPosition(count);
  empty_->setVisible(count == 0);
  scroll_->setVisible(count > 0);
  followEnd_ = appended;  // once the row has grown by the new chip
}

}  // namespace kestrum
