#pragma once

#include <QColor>
#include <QString>
#include <optional>

#include "app/widgets/room.h"
#include "core/music/practice_run.h"

namespace kestrum {

// "C4" for the last heard pitch, "–" without one.
QString heardText(std::optional<int> midi);
QString markText(ScoreMark mark);
// The timing gauge's colour: dim without an offset, green within the hit window, amber beyond.
QColor timingColor(std::optional<double> offsetMs);
// "On the beat", "23 ms late", "24 ms early", or "–".
QString timingWords(std::optional<double> offsetMs);
// Where the gauge's dot sits: −1 at 250 ms early (the left end), +1 at 250 ms late.
double gaugeFraction(double offsetMs);
// "75%", or "–" before anything was judged.
QString onTimeText(const RunSummary& summary);

// The live figures beside the song heading: the last heard note and its mark, the timing of the
// last good pluck, the streak and the share on time. Repaints on the run's change
// notifications, never per frame.
class FeedbackStrip : public GlassPanel {
 public:
  explicit FeedbackStrip(PracticeRun* run, QWidget* parent = nullptr);

  // Listens to one run at a time; a run must outlive the strip or be replaced first.
  void setRun(PracticeRun* run);

 private:
  class Figures;
  FeedbackStrip(Figures* figures, PracticeRun* run, QWidget* parent);

  Figures* figures_;
  PracticeRun* run_ = nullptr;
  Subscription judged_;
};

}  // namespace kestrum
