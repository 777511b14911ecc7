#include "app/widgets/stage/stage_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstring>

#include "app/theme/colors.h"
#include "app/widgets/room.h"

namespace kestrum {

namespace {
// Less than this is a click, not a drag across the bars.
constexpr double kLeastDragPx = 8;
}  // namespace

namespace {
}  // namespace

void renderStageFrame(QImage& frame, const QImage& boardLayer, const StagePainter& notes,
                      StagePaintThread thread) {
  if (frame.size() != boardLayer.size() || frame.format() != boardLayer.format()) {
    frame = QImage(boardLayer.size(), boardLayer.format());
  }
  frame.setDevicePixelRatio(boardLayer.devicePixelRatio());
  // A plain copy: no paint engine, so nothing is handed to other threads.
  std::memcpy(frame.bits(), boardLayer.constBits(), static_cast<size_t>(boardLayer.sizeInBytes()));
  runPaint(thread, [&] {
    QPainter painter(&frame);
    notes.paint(painter, frame.deviceIndependentSize());
  });
}

QImage renderBoardLayer(const BoardPainter& board, double pixelRatio, StagePaintThread thread) {
  const QSizeF size = board.metrics().size;
  QImage layer(qCeil(size.width() * pixelRatio), qCeil(size.height() * pixelRatio),
               QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(pixelRatio);
  layer.fill(Qt::transparent);
  runPaint(thread, [&] {
    QPainter painter(&layer);
    board.paint(painter, size);
  });
  return layer;
}

StageView::StageView(PracticeRun* run, NeckTheme theme, QWidget* parent)
    : QWidget(parent), theme_(std::move(theme)) {
  // It takes the height the page can spare, and gives some back on small windows.
  setMinimumHeight(kStageMinHeight);
  setMaximumHeight(kStageMaxHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAttribute(Qt::WA_NoSystemBackground);
  new CardShadow(this, kStageCorner, {{0x99000000, QPointF(0, 18), 36}, {0x55000000, QPointF(0, 2), 6}});
  setRun(run);
}

QSize StageView::sizeHint() const { return {960, static_cast<int>(kStageHeight)}; }

void StageView::setRun(PracticeRun* run) {
  if (run == run_) return;
  run_ = run;
  frames_ = {};
  songLoaded_ = {};
  if (run_) {
    // Changes fire frames too; only a new song needs new painters.
    frames_ = run_->frames().listen([this] { update(); });
    songLoaded_ = run_->songLoaded().listen([this] { _build(); });
  }
  _build();
  update();
}

void StageView::setTheme(const NeckTheme& theme) {
  if (theme.name == theme_.name) return;
  theme_ = theme;
  _build();
  update();
}

void StageView::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  update();
}

void StageView::resizeEvent(QResizeEvent*) { _build(); }

double StageView::songMsAt(double x) const {
  const double now = run_ ? run_->positionMs() : 0;
  return now + (x - metrics_.playheadX()) / metrics_.scrollSpeed * 1000;
}

void StageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !run_) return QWidget::mousePressEvent(event);
  dragFrom_ = {event->position().x(), songMsAt(event->position().x())};
  dragX_ = event->position().x();
}

void StageView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return QWidget::mouseMoveEvent(event);
  dragX_ = event->position().x();
  update();
}

void StageView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragFrom_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const auto [fromX, fromMs] = *dragFrom_;
  dragFrom_.reset();
  update();
  // A click is no span; the notes under the pointer moved on while it was held, so the end is read now.
  if (std::abs(event->position().x() - fromX) >= kLeastDragPx && onSpan) onSpan(fromMs, songMsAt(event->position().x()));
}

std::shared_ptr<const StageInk> StageView::_inkFor(double radius) {
  const double ratio = devicePixelRatioF();
  if (!ink_ || ink_->radius() != radius || ink_->theme().name != theme_.name ||
      ink_->pixelRatio() != ratio) {
    ink_ = std::make_shared<const StageInk>(theme_, radius, ratio);
  }
  return ink_;
}

void StageView::_build() {
  const QSizeF size(width(), height());
  metrics_ = run_ ? StageMetrics::forSong(run_->timeline(), size) : StageMetrics{.size = size};
  BoardPainter board(theme_, metrics_);
  if (!board_ || board.shouldRepaint(*board_)) boardStale_ = true;
  board_.emplace(std::move(board));
  if (run_)
    notes_.emplace(*run_, metrics_, theme_, _inkFor(metrics_.noteRadius()));
  else
    notes_.reset();
}

void StageView::refreshBoard() {
  const double ratio = devicePixelRatioF();
  const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
  if (!boardStale_ && boardLayer_.size() == pixels && boardLayer_.devicePixelRatio() == ratio)
    return;
  boardLayer_ = renderBoardLayer(*board_, ratio, paintThread_);
  boardStale_ = false;
  ++boardsPainted_;
}

void StageView::paintEvent(QPaintEvent*) {
  if (width() <= 0 || !board_) return;
  if (devicePixelRatioF() != (ink_ ? ink_->pixelRatio() : 0)) _build();
  refreshBoard();
  QPainter painter(this);
  if (notes_) {
    renderStageFrame(frame_, boardLayer_, *notes_, paintThread_);
    ++framesPainted_;
    painter.drawImage(QPointF(0, 0), frame_);
  } else {
    painter.drawImage(QPointF(0, 0), boardLayer_);
  }
  if (dragFrom_ && std::abs(dragX_ - dragFrom_->first) >= kLeastDragPx) {
    const double left = std::min(dragX_, dragFrom_->first), right = std::max(dragX_, dragFrom_->first);
    painter.fillRect(QRectF(left, 0, right - left, height()), QColor(0xE4, 0xB1, 0x5A, 0x38));
  }
  if (highlighted_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colors::kAccent), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kStageCorner - 1, kStageCorner - 1);
  }
}

}  // namespace kestrum
