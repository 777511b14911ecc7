#pragma once

#include <QBrush>
#include <QGradient>
#include <QPen>
#include <QRgb>
#include <QString>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <unordered_map>

#include "app/theme/colors.h"
#include "app/widgets/sprite.h"
#include "core/data/settings.h"
#include "core/models/tab_song.h"
#include "core/music/score_note.h"

class QPainter;

namespace kestrum {

// The finger colours of the whole application, indexed by fingerSlot.
inline constexpr std::array<QRgb, 4> fingerColors = {0xFF3B82F6, 0xFF3DDC6E, 0xFFF0C43A,
                                                     0xFFE85D75};
inline constexpr std::array<QRgb, 4> fingerTextColors = {0xFFFFFFFF, 0xFF1A1814, 0xFF1A1814,
                                                         0xFFFFFFFF};
constexpr std::size_t fingerSlot(FrettingFinger finger) { return static_cast<std::size_t>(finger); }

// Green on time, amber early or late, red missed.
QRgb markColor(ScoreMark mark);

struct TextShadow {
  QRgb color = 0;
  QPointF offset;
  double blurRadius = 0;
};

// A laid-out single line of text, pre-rendered with its shadows.
class StageText {
 public:
  StageText(const QString& text, QRgb color, double size, const QString& family, int weight,
            bool italic, std::span<const TextShadow> shadows, double pixelRatio);

  double width() const { return width_; }
  double height() const { return height_; }
  // Draws with the top-left corner of the line box at topLeft.
  void draw(QPainter& painter, QPointF topLeft) const { sprite_->draw(painter, topLeft); }

 private:
  double width_ = 0;
  double height_ = 0;
  std::unique_ptr<PhasedSprite> sprite_;
};

// The fret of a dead note, written X.
inline constexpr int kDeadNoteFret = -1;

// The paints of a note, each drawn alone at full opacity around an anchor: the disc centre, for a
// tail the centre of its start, for a barre the centre of its first string.
enum class NotePart {
  shadow,
  glass,       // of the finger whose colour is given
  glow,
  rim,         // of the finger whose colour is given
  openFill,
  openRing,
  gloss,
  fret,        // the fret number `variant` in the colour given (its alpha included); X for kDeadNoteFret
  halo,        // in the colour given
  flash,
  softRing,    // the mark's rings and slash in the colour given
  ring,
  slash,
  tailShadow,  // tails `variant` quarter pixels long; the bar in the colour given
  tailBar,
  tailLine,
  barreFill,   // barres reaching `variant` quarter pixels below their first string
  barreEdge,
};

// The paints the note painter uses on every frame, built once per theme and disc radius.
// Gradients are relative to the disc centre; the painter fades them with its opacity.
class StageInk {
 public:
  StageInk(NeckTheme theme, double radius, double pixelRatio = 1.0);

  double radius() const { return radius_; }
  const NeckTheme& theme() const { return theme_; }
  double pixelRatio() const { return pixelRatio_; }

  const QBrush& glass(FrettingFinger finger) const { return glass_[fingerSlot(finger)]; }
  const QPen& rim(FrettingFinger finger) const { return rim_[fingerSlot(finger)]; }
  const QBrush& shadow() const { return shadow_; }
  const QBrush& gloss() const { return gloss_; }
  const QBrush& glow() const { return glow_; }
  const QBrush& openFill() const { return openFill_; }
  const QPen& openRing() const { return openRing_; }

  // Laid out on first request, kept for the life of the ink. The key leaves the shadows' values
  // out on purpose: each caller always asks with the same shadows.
  const StageText& text(const QString& text, QRgb color, double size,
                        const QString& family = QStringLiteral("Instrument Sans"),
                        int weight = 700, bool italic = false,
                        std::span<const TextShadow> shadows = {}) const;
  std::size_t textCount() const { return texts_.size(); }

  // One paint of a note drawn at `scale` (to 1/200), rendered on first use and then only copied.
  // The painter's opacity fades it, exactly as fading the paint itself would.
  const PhasedSprite& part(NotePart part, double scale, QRgb color = 0, int variant = 0) const;

  // A stroked vertical line from (0, 0) to (0, length), blurred; kept like the texts.
  const Sprite& softLine(double length, double width, QRgb color, double sigma) const;

 private:
  struct TextKey {
    QString text;
    QRgb color;
    double size;
    QString family;
    int weight;
    bool italic;
    int shadowCount;
    bool operator==(const TextKey&) const = default;
  };
  struct PartKey {
    NotePart part;
    int scale;
    QRgb color;
    int variant;
    bool operator==(const PartKey&) const = default;
  };
  struct LineKey {
    double length, width;
    QRgb color;
    double sigma;
    bool operator==(const LineKey&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const TextKey& key) const;
    std::size_t operator()(const PartKey& key) const;
    std::size_t operator()(const LineKey& key) const;
  };

  std::vector<SpriteLayer> partLayers(NotePart part, double scale, QRgb color, int variant) const;

  NeckTheme theme_;
  double radius_;
  double pixelRatio_;
  std::array<QBrush, 4> glass_;
  std::array<QPen, 4> rim_;
  QBrush shadow_, gloss_, glow_, openFill_;
  QPen openRing_;
  mutable std::unordered_map<TextKey, StageText, KeyHash> texts_;
  mutable std::unordered_map<PartKey, PhasedSprite, KeyHash> parts_;
  mutable std::unordered_map<LineKey, Sprite, KeyHash> lines_;
};

}  // namespace kestrum
