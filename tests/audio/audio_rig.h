#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace kestrum::rig {

// The folder of the private PulseAudio daemon that scripts/test starts (KESTRUM_RIG); empty when
// none runs.
QString folder();
// Why the rig cannot be used, or empty when it can.
QString missingReason();

// Runs the event loop for a while, or until ready() holds (checked as events arrive).
void spin(int ms);
bool waitFor(const std::function<bool()>& ready, int limitMs);

// Whether the rig is the PipeWire graph of scripts/pipewire-rig (KESTRUM_PIPEWIRE_RIG).
bool onPipeWire();
// scripts/pulse-rig ACTION (scripts/pipewire-rig on the PipeWire rig) on the running rig ("plug",
// "unplug"; "delay" with its ms after the folder).
bool pulseRig(const QString& action, const QStringList& after = {});

// Plays mono samples into the guitar cable's sink with paplay (or into another sink: "Speakers").
class CablePlayer {
 public:
  explicit CablePlayer(QString sink = QStringLiteral("guitar"));
  // Starts playing at once; the event loop keeps running meanwhile.
  bool play(const std::vector<double>& samples, int sampleRate);
  // Waits until the playing ends.
  bool finish(int limitMs);

 private:
  QString sink_;
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> paplay_;
};

// Records what is played on the Speakers sink, its left channel as 48000 Hz samples in -1 … 1.
class SpeakerRecording {
 public:
  static constexpr int kRate = 48000;
  bool start();
  std::vector<double> stop();

 private:
  std::unique_ptr<QProcess> parec_;
};

// parec on a sink's monitor, with every chunk's arrival on the steady clock: the earliest arrival
// for its sample count places the recording's first sample in time (a late chunk only arrives
// later, never earlier, so a loaded machine does not move it).
class TimedRecording {
 public:
  static constexpr int kRate = 48000;
  explicit TimedRecording(QString device = QStringLiteral("Speakers.monitor"));
  bool start();
  void stop();
  // Starts of loud stretches after at least 200 ms of quiet, on the steady clock.
  std::vector<double> hitTimesUs() const;
  const std::vector<float>& samples() const { return samples_; }

 private:
  void take();

  QString device_;
  QProcess parec_;
  QByteArray pending_;
  std::vector<float> samples_;
  double originUs_ = 1e300;
};

}  // namespace kestrum::rig
