/*
 * Paints the backdrop and the bevelled panel, and keeps soft shadows beneath cards. A GlassPanel
 * makes its own CardShadow, a sibling widget that watches the card's events, places itself in
 * follow() and paints sprites taken from a cache shared by equal cards. follow() also stores
 * reach_, which the painting uses to convert between the card's coordinates and the shadow's own.
 */
#include "app/widgets/room.h"

#include <QCache>
#include <QEvent>
#include <QPaintEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/theme/colors.h"

namespace kestrum {

namespace {

// The layout makes the child a child of host; with a null child the host stays empty.
void holdChild(QWidget* host, QWidget* child, int margin) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

// Cards of one size share their blurred shadows: a palette of equal cards blurs once, not per card.
std::vector<Sprite> shadowSprites(QSizeF size, double ratio, double cornerRadius,
                                  const std::vector<BoxShadow>& shadows) {
  static QCache<QString, std::vector<Sprite>> cache(64);
  // The key must hold all that shapes the pixels, the device ratio included. A new input to the
  // drawing has to be added here too, or cards would get each other's images.
  QString key = QStringLiteral("%1x%2@%3r%4").arg(size.width()).arg(size.height()).arg(ratio).arg(cornerRadius);
  for (const BoxShadow& s : shadows)
    key += QStringLiteral("|%1,%2,%3,%4").arg(s.color).arg(s.offset.x()).arg(s.offset.y()).arg(s.blurRadius);
  if (const std::vector<Sprite>* found = cache.object(key)) return *found;
  auto sprites = std::make_unique<std::vector<Sprite>>();
  const QRectF box(QPointF(0, 0), size);
  for (const BoxShadow& s : shadows) {
    // Drawing the shape already shifted puts the shadow's offset into the sprite, so all sprites
    // of a card share one anchor, its top-left corner.
    const QRectF shape = box.translated(s.offset);
    sprites->push_back(blurredSprite(shape, sigmaForBlurRadius(s.blurRadius), ratio, [&](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(s.color));
      p.drawRoundedRect(shape, cornerRadius, cornerRadius);
    }));
  }
  // Copied before the insert, because the cache then owns the object and may delete it. Copying is
  // cheap, as QImage shares its pixels.
  std::vector<Sprite> result = *sprites;
  cache.insert(key, sprites.release());
  return result;
}

}  // namespace

// The card does not own this sibling, so its destroyed signal cleans up. A card without a parent
// gets a hidden shadow until a ParentChange arrives.
CardShadow::CardShadow(QWidget* card, double cornerRadius, std::vector<BoxShadow> shadows)
    : QWidget(card->parentWidget()),
      card_(card),
      cornerRadius_(cornerRadius),
      shadows_(std::move(shadows)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  card->installEventFilter(this);
  connect(card, &QObject::destroyed, this, &QObject::deleteLater);
  follow();
}

bool CardShadow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == card_) {
    switch (event->type()) {
      case QEvent::ParentChange:
        // setParent() hides a widget, so follow() has to run afterwards to show it again.
        setParent(card_->parentWidget());
        follow();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CardShadow::follow() {
  if (!card_ || !parentWidget() || !card_->isVisible()) {
    hide();
    return;
  }
  const QRectF box(QPointF(0, 0), card_->size());
  QRectF reach = box;
  for (const BoxShadow& s : shadows_) {
    // Same margin as in blurredSprite(), so the sprite is not cut off. A blur radius of 24 gives a
    // sigma of 14.36 and an extent of 45; with an offset of 10 down, the shadow reaches 35 above
    // the card and 55 below.
    const double extent = std::ceil(3 * sigmaForBlurRadius(s.blurRadius)) + 1;
    reach |= box.translated(s.offset).adjusted(-extent, -extent, extent, extent);
  }
  reach_ = reach.toAlignedRect();
  setGeometry(reach_.translated(card_->pos()).toRect());
  // Stacking works among siblings, which is why the shadow must share the card's parent.
  stackUnder(card_);
  show();
  update();
}

void CardShadow::paintEvent(QPaintEvent* event) {
  if (!card_) return;
  // Nothing of the shadow shows under the card's body, so a card that repaints every frame (the
  // stage) costs its shadow only the rounded corners.
  const QRect card(-reach_.topLeft().toPoint(), card_->size());
  const int corner = static_cast<int>(std::ceil(cornerRadius_));
  // The two rectangles form a cross that leaves out the four corner squares, 16 by 16 for a radius
  // of 16.
  const QRegion needed = event->region() - (QRegion(card.adjusted(corner, 0, -corner, 0)) |
                                            QRegion(card.adjusted(0, corner, 0, -corner)));
  if (needed.isEmpty()) return;
  const double ratio = devicePixelRatioF();
  // Radius and shadows are fixed at construction, so size and ratio are enough to tell stale
  // sprites.
  if (spriteSize_ != card_->size() || spriteRatio_ != ratio) {
    sprites_ = shadowSprites(card_->size(), ratio, cornerRadius_, shadows_);
    spriteSize_ = card_->size();
    spriteRatio_ = ratio;
  }
  QPainter painter(this);
  painter.setClipRegion(needed);
  for (const Sprite& sprite : sprites_) sprite.draw(painter, -reach_.topLeft());
}

Room::Room(QWidget* child, QWidget* parent) : QWidget(parent) { holdChild(this, child, 0); }

void Room::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF box = rect();
  const double shortest = std::min(box.width(), box.height());
  // The glow's centre sits 17.5% of the height above the middle: in a 1600 by 1000 room at (800,
  // 325), with a radius of 1150. Beyond the radius the last colour continues.
  QRadialGradient glow(QPointF(box.center().x(), box.center().y() - 0.35 * box.height() / 2),
                       1.15 * shortest);
  glow.setStops(gradientStops({{0.0, 0xFF29241D}, {0.55, 0xFF1A1814}, {1.0, 0xFF100E0B}}));
  painter.fillRect(box, QBrush(glow));
}

GlassPanel::GlassPanel(QWidget* child, int padding, QWidget* parent) : QWidget(parent) {
  // The extra pixel keeps the child off the bevelled edge.
  holdChild(this, child, 1 + padding);
  // No pointer is kept: the shadow goes with the shared parent or after the panel's destroyed
  // signal. Its radius must match the 16 in paintEvent().
  new CardShadow(this, 16, {{0x66000000, QPointF(0, 10), 24}});
}

void GlassPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF outer = rect();
  QLinearGradient edge(0, outer.top(), 0, outer.bottom());
  edge.setStops(gradientStops({{0.0, 0xFF5A5046}, {0.3, 0xFF39322B}, {1.0, 0xFF16130F}}));
  painter.setBrush(edge);
  painter.drawRoundedRect(outer, 16, 16);
  // The face covers all but a one-pixel rim of the edge gradient; a radius of 15 keeps both curves
  // concentric.
  const QRectF inner = outer.adjusted(1, 1, -1, -1);
  QLinearGradient face(0, inner.top(), 0, inner.bottom());
  face.setStops(gradientStops({{0.0, 0xFF342D27}, {0.45, 0xFF241F1A}, {1.0, 0xFF1F1B16}}));
  painter.setBrush(face);
  painter.drawRoundedRect(inner, 15, 15);
}

}  // namespace kestrum
