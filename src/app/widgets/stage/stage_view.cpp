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

void renderStageFrame(QImage& frame, const QImage& boardLayer, const StagePainter& notes,
                      StagePaintThread thread) {
  // The copy below takes the layer's byte count, so both images must share size and format; while
  // they do, the buffer is reused.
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
  // Rounded up so a fractional edge is still covered: 333 wide at ratio 1.25 gives 417 pixels.
  // refreshBoard() rounds the same way, or its size test would never match.
  QImage layer(qCeil(size.width() * pixelRatio), qCeil(size.height() * pixelRatio),
               QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(pixelRatio);
  // A new QImage holds uninitialised pixels.
  layer.fill(Qt::transparent);
  runPaint(thread, [&] {
    QPainter painter(&layer);
    board.paint(painter, size);
  });
  return layer;
}

class StageView::Body : public QWidget {
 public:
  explicit Body(StageView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("stage-body"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage& frame = view_->_frame();
    QPainter painter(this);
    // Every pixel here is opaque: a plain copy of the frame's rows.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const double ratio = frame.devicePixelRatio();
    painter.drawImage(QRectF(0, 0, width(), height()), frame,
                      QRectF(0, y() * ratio, width() * ratio, height() * ratio));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    view_->_paintOver(painter, pos());
  }

 private:
  StageView* view_;
};

StageView::StageView(PracticeRun* run, NeckTheme theme, QWidget* parent)
    : QWidget(parent), theme_(std::move(theme)) {
  // It takes the height the page can spare, and gives some back on small windows.
  setMinimumHeight(kStageMinHeight);
  setMaximumHeight(kStageMaxHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAttribute(Qt::WA_NoSystemBackground);
  new CardShadow(this, kStageCorner, {{0x99000000, QPointF(0, 18), 36}, {0x55000000, QPointF(0, 2), 6}});
  body_ = new Body(this);
  body_->hide();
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
    frames_ = run_->frames().listen([this] {
      frameStale_ = true;
      // What moves reaches the corners' rows only on a small stage or under a count-in's digit.
      const bool withinBody = notes_ && body_->isVisible() && !run_->countIn() &&
                              notes_->movingTop() >= body_->y() &&
                              notes_->movingBottom() <= body_->y() + body_->height();
      if (withinBody)
        body_->update();
      else
        _repaint();
    });
    songLoaded_ = run_->songLoaded().listen([this] { _build(); });
  }
  _build();
  frameStale_ = true;
  _repaint();
}

void StageView::setTheme(const NeckTheme& theme) {
  if (theme.name == theme_.name) return;
  theme_ = theme;
  _build();
  frameStale_ = true;
  _repaint();
}

void StageView::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  _repaint();
}

void StageView::resizeEvent(QResizeEvent*) {
  _build();
  frameStale_ = true;
  _placeBody();
}

// Qt leaves an opaque child out of its parent's repaint: the body is asked for by name.
void StageView::_repaint() {
  update();
  body_->update();
}

QRect StageView::_bodyRect() const {
  const int corner = static_cast<int>(std::ceil(kStageCorner));
  return QRect(0, corner, width(), height() - 2 * corner);
}

bool StageView::_boardOpaqueIn(QRect rows) const {
  const double ratio = boardLayer_.devicePixelRatio();
  const int top = static_cast<int>(std::floor(rows.top() * ratio));
  const int bottom = std::min(boardLayer_.height(), static_cast<int>(std::ceil((rows.bottom() + 1) * ratio)));
  if (boardLayer_.isNull() || top < 0 || bottom <= top) return false;
  for (int y = top; y < bottom; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(boardLayer_.constScanLine(y));
    if (qAlpha(row[0]) != 255 || qAlpha(row[boardLayer_.width() - 1]) != 255) return false;
  }
  return true;
}

void StageView::_placeBody() {
  const QRect body = _bodyRect();
  if (body.height() <= 0 || !board_) return body_->hide();
  refreshBoard();
  // Only where the board truly covers every pixel of those rows may they be painted alone.
  if (!_boardOpaqueIn(body)) return body_->hide();
  body_->setGeometry(body);
  body_->show();
}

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
  _repaint();
}


void StageView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragFrom_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const auto [fromX, fromMs] = *dragFrom_;
  dragFrom_.reset();
  _repaint();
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
  frameStale_ = true;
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
  frameStale_ = true;
  ++boardsPainted_;
  if (body_->isVisible() && !_boardOpaqueIn(body_->geometry())) body_->hide();
}

const QImage& StageView::_frame() {
  if (devicePixelRatioF() != (ink_ ? ink_->pixelRatio() : 0)) _build();
  refreshBoard();
  if (!notes_) return boardLayer_;
  if (frameStale_ || frame_.size() != boardLayer_.size()) {
    renderStageFrame(frame_, boardLayer_, *notes_, paintThread_);
    frameStale_ = false;
    ++framesPainted_;
  }
  return frame_;
}

void StageView::_paintOver(QPainter& painter, QPoint offset) const {
  painter.save();
  painter.translate(-offset);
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
  painter.restore();
}

void StageView::paintEvent(QPaintEvent*) {
  if (width() <= 0 || !board_) return;
  // Whoever asked for this paint may have changed what the run shows without a tick: the frame is
  // rendered afresh, and the body, painted next in the same pass, copies it.
  frameStale_ = true;
  const QImage& frame = _frame();
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), frame);
  _paintOver(painter, QPoint(0, 0));
}

}  // namespace kestrum
