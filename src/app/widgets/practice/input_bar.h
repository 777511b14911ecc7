#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "app/audio/guitar_ear.h"
#include "core/music/notifier.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace kestrum {

class InputSources;
class LevelMeter;
class ScrubSlider;

// Everything the input bar shows, as the practice screen holds it.
struct InputBarState {
  std::optional<HeardInput> input;  // the ear's last report; none before the first
  bool failed = false;              // opening the input failed
  bool looking = false;             // the input is being reopened
  double volume = 1.0;              // monitoring volume, 0 … 1
  bool speakerOn = false;           // monitoring wanted
  std::optional<double> storedDelayMs;  // the delay of the current route: measured, or stepped since
  std::optional<double> monitorLagMs;   // how late the speaker plays the guitar, as the ear's streams report
  bool delayStepped = false;              // stepped by hand since the route's last timing check
  std::optional<double> checkedDelayMs;  // what that check measured; none when never measured

  // The input can be heard on a speaker now.
  bool usable() const { return input && input->speakerAllowed && input->speakerReady; }
  bool operator==(const InputBarState&) const = default;
};

// The one line that says what the app is listening to, or what to do about it.
QString statusLabel(const InputBarState& state);
// "Monitoring lags N ms on this output" and what to do about it, while the guitar is monitored on
// the shared path later than one can play against; empty otherwise.
QString monitorLagText(const InputBarState& state);
// "Timing check" before a delay was measured, then "Timing 42 ms".
QString timingButtonText(std::optional<double> storedDelayMs);
// The tooltips of the delay's −1 ms and +1 ms steps and of its reset.
QString delayStepTip(const InputBarState& state, int stepMs);
QString delayResetTip(const InputBarState& state);

// The row under the transport: input sources, status, timing check, tuner, look again, the level
// meter, the monitoring volume and the speaker switch. It shows what it is given and reports
// every action; only the meter follows the level.
class InputBar : public QWidget {
  Q_OBJECT

 public:
  // The level must outlive the bar, or be replaced first.
  explicit InputBar(ValueNotifier<double>* level, QWidget* parent = nullptr);

  void setState(const InputBarState& state);
  const InputBarState& state() const { return state_; }
  void setLevel(ValueNotifier<double>* level);

 signals:
  void picked(kestrum::EarSource source);
  void lookAgain();
  void volumeChosen(double volume);
  void speakerChosen(bool on);
  void timingCheck();
  // The input delay one ms less (-1) or more (+1), by hand.
  void delayStepped(int stepMs);
  void delayReset();
  void tune();

 private:
  void refresh();

  InputBarState state_;
  ValueNotifier<double>* level_ = nullptr;
  Subscription levelHeard_;
  InputSources* sources_;
  QWidget* status_;
  QWidget* lag_;
  QPushButton* timing_;
  QToolButton* delayLess_;
  QToolButton* delayMore_;
  QToolButton* delayReset_;
  QPushButton* tuner_;
  QPushButton* lookAgain_;
  LevelMeter* meter_;
  ScrubSlider* volume_;
  QPushButton* speaker_;
};

}  // namespace kestrum
