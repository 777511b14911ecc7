#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/widgets/practice/glass_dialog.h"
#include "core/audio/tuner_pitch.h"
#include "core/data/settings.h"
#include "core/models/instrument.h"

class QLabel;
class QPushButton;

namespace kestrum {

// Within this many cents a string counts as in tune.
inline constexpr double kInTuneCents = 3;

// What the tuner shows for a frequency, or for nothing heard.
struct TunerView {
  QString note;                 // "E2"; empty when nothing is heard
  QString string;               // "String 6 · E", or empty when no open string is within two semitones
  QString cents;                // "+12 cents", "−3 cents"
  std::optional<double> needle;  // cents, -50 … 50
  bool inTune = false;
  QString hint;                 // "Play one string" while nothing is heard
};
// The strings are those of the song's tuning (open-string MIDI, string 1 first), and so are the
// names: "String 6 · D" in drop D, "E♭2" half a step down.
TunerView tunerViewOf(std::optional<double> hz, double a4Hz, std::span<const int> openStrings);

// The open string (1 is the highest) whose note lies within two semitones of midi; the nearest.
std::optional<int> openStringNear(std::span<const int> openStrings, double midi);

// The needle over -50 … +50 cents: gold, with a gold centre mark, while in tune.
class TunerNeedle : public QWidget {
  Q_OBJECT

 public:
  explicit TunerNeedle(QWidget* parent = nullptr);
  void setReading(std::optional<double> cents, bool inTune);
  std::optional<double> cents() const { return cents_; }
  bool inTune() const { return inTune_; }
  QSize sizeHint() const override { return {360, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> cents_;
  bool inTune_ = false;
};

// A glass panel that listens to the ear's samples and shows the nearest note, its string, a needle
// and the cents, with the reference pitch of A4 the player can set. While open, the ear's plucks
// reach nobody.
class TunerPanel : public GlassDialog {
  Q_OBJECT

 public:
  TunerPanel(GuitarEar& ear, std::vector<int> openStrings, double a4Hz,
             std::function<void(double a4Hz)> onA4, QWidget* parent = nullptr);
  ~TunerPanel() override;

  double a4Hz() const { return a4Hz_; }
  const std::vector<int>& openStrings() const { return openStrings_; }
  const TunerView& view() const { return view_; }
  void done(int code) override;

 private:
  void hear(std::span<const double> samples);
  void setA4(double hz);
  void display(const TunerView& view);
  void giveBackEar();

  GuitarEar& ear_;
  std::vector<int> openStrings_;
  double a4Hz_;
  std::function<void(double)> onA4_;
  std::unique_ptr<TunerPitch> pitch_;
  GuitarEar::PluckHandler savedPluck_;
  GuitarEar::SamplesHandler savedSamples_;
  bool earHeld_ = false;
  TunerView view_;

  QLabel* note_;
  QLabel* string_;
  QLabel* cents_;
  QLabel* hint_;
  TunerNeedle* needle_;
  QLabel* a4_;
  QPushButton* lower_;
  QPushButton* higher_;
};

// Asks "This song is in Drop D. Tune now?" over parent (window-modal): "Tune now" calls onTune once
// the question has closed, "Not now" only closes it. It deletes itself when closed.
class TuningPrompt : public GlassDialog {
  Q_OBJECT

 public:
  TuningPrompt(const QString& tuning, std::function<void()> onTune, QWidget* parent = nullptr);
};
TuningPrompt* askToTune(QWidget* parent, const QString& tuning, std::function<void()> onTune);

// Opens the tuner over parent (window-modal) for the strings of a tuning; it deletes itself when
// closed.
TunerPanel* showTuner(QWidget* parent, GuitarEar& ear, std::vector<int> openStrings, double a4Hz,
                      std::function<void(double a4Hz)> onA4);

}  // namespace kestrum
