#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/widgets/practice/glass_dialog.h"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace kestrum {

// The check's sense of time: display frames counted from zero at every start, and a monotonic
// clock to tell how long ago the latest frame was. Tests drive their own.
class CheckClock {
 public:
  using Frame = std::function<void(double elapsedMs)>;
  virtual ~CheckClock() = default;
  // Calls onFrame once per display frame until stop(); elapsed counts from zero again each start.
  virtual void start(Frame onFrame) = 0;
  virtual void stop() = 0;
  virtual double nowMs() const = 0;
};

// Frames from the display's frame ticker.
std::unique_ptr<CheckClock> makeFrameClock();

// The eight dots of the measured clicks: the lit ones gold, the last lit one glowing while the check
// runs; colour changes fade over 120 ms.
class ProgressDots : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDots = 8;
  explicit ProgressDots(QWidget* parent = nullptr);
  void setLit(int lit, bool running);
  int lit() const { return lit_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lit_ = 0;
  bool running_ = false;
  std::array<QVariantAnimation*, kDots> fades_{};
};

// Twelve clicks 600 ms apart through the ear, the first four to get ready, and the delay between
// the last eight and the notes played on them. The clicks are planned at the start for the moments
// they will be heard, and those moments are what the notes are measured against: the delay is the
// input's alone, whatever the output's latency. While open, the ear's plucks come here only.
class TimingCheck : public GlassDialog {
  Q_OBJECT

 public:
  enum class Step { ready, running, done };
  static constexpr int kClicks = 12;
  static constexpr int kReadyClicks = 4;
  static constexpr double kClickMs = 600;
  static constexpr double kEndMs = 6900;
  // The first click is heard this long after the output's latency from the start, so that it too
  // reaches the output before the pull that plays it.
  static constexpr double kLeadMs = 120;

  TimingCheck(GuitarEar& ear, std::unique_ptr<CheckClock> clock, QWidget* parent = nullptr);
  ~TimingCheck() override;

  Step step() const { return step_; }
  int clicks() const { return clicks_; }
  std::optional<double> result() const { return result_; }
  QString status() const;
  // The delay the dialog closed with: the result after "Use it", none otherwise.
  std::optional<double> chosen() const { return chosen_; }
  // When the try's first click is heard, in ms after its start.
  double leadMs() const { return leadMs_; }

  // "Start" and "Again": a fresh try.
  void start();

  void done(int code) override;

 private:
  void onFrame(double elapsedMs);
  void onNote(double msAgo);
  void endTry(bool inputLost);
  void rebuild();
  void giveBackEar();

  GuitarEar& ear_;
  std::unique_ptr<CheckClock> clock_;
  GuitarEar::PluckHandler savedPluck_;
  bool earHeld_ = false;
  Step step_ = Step::ready;
  double elapsedMs_ = 0;
  double frameAtMs_ = 0;
  double leadMs_ = kLeadMs;
  int clicks_ = 0;
  std::vector<double> clickTimes_;
  std::vector<double> noteTimes_;
  std::optional<double> result_;
  std::optional<double> chosen_;
  std::optional<EarSource> source_;  // what the ear listened to when the try began

  ProgressDots* dots_;
  QLabel* status_;
  QPushButton* cancel_;
  QPushButton* startButton_;
  QPushButton* useIt_;
};

// The status line under the dots.
QString timingCheckStatus(TimingCheck::Step step, int clicks, bool heardNotes, std::optional<double> result);

// Opens the check over parent (window-modal) and calls done with the delay the player accepted,
// or none. The dialog deletes itself when it closes; done runs before that.
TimingCheck* showTimingCheck(QWidget* parent, GuitarEar& ear, std::function<void(std::optional<double>)> done,
                             std::unique_ptr<CheckClock> clock = nullptr);

}  // namespace kestrum
