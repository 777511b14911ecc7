/*
 * Plays test signals into a private sound server and records what comes out, running paplay and
 * parec as child processes. missingReason() tells beforehand whether the rig can be used.
 * CablePlayer hands paplay a WAV file, while the two recording classes read raw samples from
 * parec. spin() and waitFor() keep the Qt event loop running as they wait, which TimedRecording
 * depends on, since its chunks arrive by signal.
 */
#include "audio_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/audio/wav.h"
#include "platform/audio_thread.h"

namespace kestrum::rig {

QString folder() { return qEnvironmentVariable("KESTRUM_RIG"); }

QString missingReason() {
  if (folder().isEmpty()) return "no audio rig runs (scripts/test starts one with scripts/pulse-rig or scripts/pipewire-rig)";
  // Qt's connection to the server is made on the audio thread; the lists can be read anywhere after.
  if (!AudioThread::instance().waitForServer(10000)) return "the rig's sound server does not answer";
  for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
    if (device.description() == "Rocksmith Guitar Adapter Mono") return {};
  }
  return "the rig's guitar cable is not listed";
}

void spin(int ms) {
  // The condition never holds, so events are run until the limit is reached.
  waitFor([] { return false; }, ms);
}

bool waitFor(const std::function<bool()>& ready, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of 0.
  while (!ready()) {
    if (timer.elapsed() >= limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

bool onPipeWire() { return !qEnvironmentVariable("KESTRUM_PIPEWIRE_RIG").isEmpty(); }

bool pulseRig(const QString& action, const QStringList& after) {
  QProcess script;
  script.start(onPipeWire() ? QStringLiteral(KESTRUM_SOURCE_DIR "/scripts/pipewire-rig")
                            : QStringLiteral(KESTRUM_SOURCE_DIR "/scripts/pulse-rig"),
               QStringList{action, folder()} + after);
  // A script that cannot start, takes over 10 seconds, crashes or exits with an error code all
  // count as failure.
  return script.waitForFinished(10000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

CablePlayer::CablePlayer(QString sink) : sink_(std::move(sink)) {}

bool CablePlayer::play(const std::vector<double>& samples, int sampleRate) {
  std::vector<std::uint8_t> pcm;
  pcm.reserve(samples.size() * 2);
  for (double x : samples) {
    // 1.0 becomes 32767 and -1.0 becomes -32767. As an unsigned value the latter is 0x8001, stored
    // low byte first as 01 80.
    const auto v = std::uint16_t(std::int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32767)));
    pcm.push_back(std::uint8_t(v & 0xFF));
    pcm.push_back(std::uint8_t(v >> 8));
  }
  const std::vector<std::uint8_t> wav = wavBytes(pcm, sampleRate);
  const QString path = dir_.filePath("cable.wav");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(reinterpret_cast<const char*>(wav.data()), qint64(wav.size()));
  // Closed before paplay starts, so that no bytes are still buffered when it reads the file.
  file.close();
  // This destroys the earlier process, and QProcess kills a child that still runs; call finish()
  // first to let a sound play out.
  paplay_ = std::make_unique<QProcess>();
  paplay_->start("paplay", {"--device=" + sink_, path});
  return paplay_->waitForStarted(5000);
}

bool CablePlayer::finish(int limitMs) {
  // Also false when play() was never called. Reaching the limit does not stop the playing.
  return paplay_ && waitFor([this] { return paplay_->state() == QProcess::NotRunning; }, limitMs) &&
         paplay_->exitCode() == 0;
}

bool SpeakerRecording::start() {
  parec_ = std::make_unique<QProcess>();
  // Both channels, of which the left is kept: PipeWire mixes stereo down to mono 3 dB louder than
  // PulseAudio does, and a speaker plays each channel as it is.
  parec_->start("parec", {"--device=Speakers.monitor", "--raw", "--format=s16le", "--channels=2",
                          "--rate=" + QString::number(kRate), "--latency-msec=10"});
  return parec_->waitForStarted(5000);
}

std::vector<double> SpeakerRecording::stop() {
  std::vector<double> samples;
  if (!parec_) return samples;
  // Let what was played last reach the monitor before the recording ends.
  spin(150);
  parec_->terminate();
  parec_->waitForFinished(5000);
  const QByteArray bytes = parec_->readAllStandardOutput();
  // A stereo frame is four bytes with the left sample first, so stepping by 4 skips the right one.
  // Bytes 00 40 give 16384 / 32768 = 0.5.
  for (qsizetype at = 0; at + 1 < bytes.size(); at += 4) {
    const auto v = std::int16_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8));
    samples.push_back(v / 32768.0);
  }
  return samples;
}

TimedRecording::TimedRecording(QString device) : device_(std::move(device)) {}

bool TimedRecording::start() {
  parec_.setReadChannel(QProcess::StandardOutput);
  // Connected before parec starts, so that no chunk arrives unnoticed.
  QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] { take(); });
  parec_.start("parec", {"--device=" + device_, "--raw", "--format=float32le", "--channels=1",
                         "--rate=" + QString::number(kRate), "--latency-msec=2"});
  return parec_.waitForStarted(5000);
}

void TimedRecording::stop() {
  spin(300);
  parec_.terminate();
  parec_.waitForFinished(5000);
}

std::vector<double> TimedRecording::hitTimesUs() const {
  float peak = 0;
  for (float v : samples_) peak = std::max(peak, std::abs(v));
  const float threshold = peak * 0.1f;
  std::vector<double> hits;
  std::size_t lastLoud = 0;
  bool any = false;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    if (std::abs(samples_[i]) < threshold) continue;
    // The gap runs from the last loud sample, not the last hit, so a long sound counts once. kRate
    // / 5 is 9600 samples, or 200 ms; without the flag, a sound within the first 200 ms would be
    // missed.
    if (!any || i - lastLoud > std::size_t(kRate / 5)) hits.push_back(originUs_ + double(i) * 1e6 / kRate);
    lastLoud = i;
    any = true;
  }
  return hits;
}

void TimedRecording::take() {
  // The clock of steadyMicros().
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
  pending_.append(parec_.readAllStandardOutput());
  // A chunk may end inside a float: of 10 bytes, 8 are taken and 2 wait in pending_ for the next
  // chunk.
  const qsizetype whole = pending_.size() / 4 * 4;
  const std::size_t at = samples_.size();
  samples_.resize(at + std::size_t(whole / 4));
  std::memcpy(samples_.data() + at, pending_.constData(), std::size_t(whole));
  pending_.remove(0, whole);
  // With 480 samples in at 1010000 µs the first one falls at 1000000. If 960 are in at 1025000,
  // that suggests 1005000, and the earlier time is kept.
  originUs_ = std::min(originUs_, double(now) - double(samples_.size()) * 1e6 / kRate);
}

}  // namespace kestrum::rig
