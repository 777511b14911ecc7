#pragma once

#include <QBrush>
#include <QPen>
#include <QRgb>
#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <unordered_map>

#include "app/widgets/stage/blur.h"
#include "app/widgets/stage/tmp_neck_theme.h"
#include "core/models/tab_song.h"

class QPainter;

namespace kestrum {

// For amount >= 0 the colour moves towards opaque white by amount, below 0 towards opaque black;
// every channel, alpha included, is interpolated linearly.
QRgb shade(QRgb color, double amount);
// WCAG 2 relative luminance of the colour's sRGB channels (alpha ignored).
double relativeLuminance(QRgb color);
// Light woods flip many stage colours; decided on the colour, not the theme's name.
bool isLightWood(QRgb wood);
// `color` with its alpha replaced by `opacity` (clamped to 0..1) times 255.
QRgb withOpacity(QRgb color, double opacity);

// The finger colours of the whole application, indexed by fingerSlot.
inline constexpr std::array<QRgb, 4> fingerColors = {0xFF3B82F6, 0xFF3DDC6E, 0xFFF0C43A,
                                                     0xFFE85D75};
inline constexpr std::array<QRgb, 4> fingerTextColors = {0xFFFFFFFF, 0xFF1A1814, 0xFF1A1814,
                                                         0xFFFFFFFF};
constexpr std::size_t fingerSlot(FrettingFinger finger) { return static_cast<std::size_t>(finger); }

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
  void draw(QPainter& painter, QPointF topLeft) const { sprite_.draw(painter, topLeft); }
  const Sprite& sprite() const { return sprite_; }

 private:
  double width_ = 0;
  double height_ = 0;
  Sprite sprite_;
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
  struct TextKeyHash {
    std::size_t operator()(const TextKey& key) const;
  };
  struct LineKey {
    double length, width;
    QRgb color;
    double sigma;
    bool operator==(const LineKey&) const = default;
  };
  struct LineKeyHash {
    std::size_t operator()(const LineKey& key) const;
  };

  NeckTheme theme_;
  double radius_;
  double pixelRatio_;
  std::array<QBrush, 4> glass_;
  std::array<QPen, 4> rim_;
  QBrush shadow_, gloss_, glow_, openFill_;
  QPen openRing_;
  mutable std::unordered_map<TextKey, StageText, TextKeyHash> texts_;
  mutable std::unordered_map<LineKey, Sprite, LineKeyHash> lines_;
};

}  // namespace kestrum
