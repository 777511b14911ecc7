#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/widgets/sprite.h"
#include "app/widgets/stage/stage_metrics.h"
#include "core/data/settings.h"
#include "core/music/song_timeline.h"

namespace kestrum {

// "¼", "½", "full", "1½", "2" ...: how far a bend of that many quarter tones goes, as tab writes it.
QString bendAmountText(int quarterTones);

// How the song's notes are played, drawn as tab writes it beside the discs: bend arrows with their
// amount and release, slide lines, slur arcs with H or P, vibrato waves, "P.M." and "let ring"
// with dashes over their extent, diamonds round harmonics, brackets round ghost notes, accents,
// "T" for taps and slashes for tremolo picking. Laid out once for a song, its metrics and the
// wood: every mark is a sprite anchored at its moment on one string, and marks of the same shape
// share one sprite, so that a frame only copies them.
class TechniqueMarks {
 public:
  struct Mark {
    const PhasedSprite* sprite = nullptr;
    int string = 1;  // the anchor is the moment's x on this string
  };

  TechniqueMarks(TimelinePtr timeline, const StageMetrics& metrics, const NeckTheme& theme,
                 double pixelRatio);
  TechniqueMarks(const TechniqueMarks&) = delete;
  TechniqueMarks& operator=(const TechniqueMarks&) = delete;

  const TimelinePtr& timeline() const { return timeline_; }
  // The marks of the moment with this index in the timeline.
  std::span<const Mark> of(std::size_t moment) const;
  std::size_t markCount() const { return marks_.size(); }
  // Distinct shapes, each one sprite.
  std::size_t shapeCount() const { return shapes_.size(); }

  // A drawing around its anchor (logical pixels, y downwards), with the box it stays within.
  struct Shape {
    QRectF bounds;
    std::function<void(QPainter&)> paint;
  };

 private:
  // Marks of one key share a sprite: make() draws it only for the first.
  void add(std::size_t moment, int string, const std::string& key, const std::function<Shape()>& make);

  TimelinePtr timeline_;
  double pixelRatio_;
  std::vector<std::uint32_t> first_;  // per moment, the index of its first mark; one more at the end
  std::vector<Mark> marks_;
  std::vector<std::pair<std::size_t, Mark>> pending_;
  std::unordered_map<std::string, std::unique_ptr<PhasedSprite>> shapes_;
};

}  // namespace kestrum
