#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/data/settings.h"

namespace kestrum {

// Writes whole files on a background thread, one at a time, always the newest content last: a
// save queued later can never be overtaken by an earlier one.
class SerialFileWriter {
 public:
  explicit SerialFileWriter(QString path);
  ~SerialFileWriter();  // writes what is pending, then stops
  SerialFileWriter(const SerialFileWriter&) = delete;
  SerialFileWriter& operator=(const SerialFileWriter&) = delete;

  void write(QByteArray content);
  // Blocks until everything queued so far is on disk (or failed).
  void flush();

 private:
  void run();

  QString path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<QByteArray> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The instrument, the neck theme and the input delay per route, saved on every change.
class SettingsStore {
 public:
  // Reads settings.json in the per-user application data folder; never fails.
  static std::unique_ptr<SettingsStore> open();
  static std::unique_ptr<SettingsStore> openIn(const QString& directory);

  std::optional<Instrument> instrument() const { return settings_.instrument; }
  void setInstrument(std::optional<Instrument> instrument);
  const NeckTheme& neck() const { return settings_.neck; }
  void setNeck(const NeckTheme& theme);
  std::optional<double> inputDelayMs(const std::string& route) const;
  void setInputDelayMs(const std::string& route, double ms);
  double tunerA4Hz() const { return settings_.tunerA4Hz; }
  // Brought into 430 … 450 Hz.
  void setTunerA4Hz(double hz);
  const BandSettings& band() const { return settings_.band; }
  void setBand(const BandSettings& band);

  const QString& filePath() const { return path_; }
  void flush() { writer_.flush(); }

 private:
  SettingsStore(QString path, Settings settings);
  void _save();

  QString path_;
  Settings settings_;
  SerialFileWriter writer_;
};

}  // namespace kestrum
