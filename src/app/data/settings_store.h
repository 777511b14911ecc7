#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QObject>
#include <functional>

#include "core/data/settings.h"
#include "platform/whole_file.h"

namespace kestrum {

// Writes the settings file on a background thread, one write at a time and always the newest
// settings last: a save queued later can never be overtaken by an earlier one. Each write lays
// what changed here over what is on disk, so another Kestrum's changes to other values stay.
class SettingsWriter {
 public:
  // written: how each write went, called on the writer thread.
  SettingsWriter(QString path, Settings onDisk, std::function<void(const FileWrite&)> written);
  ~SettingsWriter();  // writes what is pending, then stops
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  void write(Settings settings);
  // Blocks until everything queued so far is on disk (or failed).
  void flush();

 private:
  void run();
  FileWrite save(const Settings& now);

  QString path_;
  Settings written_;  // the settings of the last write that succeeded (or as read)
  std::function<void(const FileWrite&)> done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<Settings> pending_;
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
  // The delay the judge adds to the route's plucks: measured, or stepped by hand from there.
  std::optional<double> inputDelayMs(const std::string& route) const;
  // A timing check's result.
  void setInputDelayMs(const std::string& route, double ms);
  // ±1 ms by hand from the delay in use; fromMs is the route's default, used while none is stored.
  void stepInputDelayMs(const std::string& route, double stepMs, double fromMs);
  // Back to what the last timing check measured; to none stored when the route never had one.
  void resetInputDelayMs(const std::string& route);
  // Whether the route's delay was stepped by hand since its last check, and what that check measured.
  bool inputDelayStepped(const std::string& route) const { return settings_.measuredDelaysMs.contains(route); }
  std::optional<double> measuredInputDelayMs(const std::string& route) const;
  double tunerA4Hz() const { return settings_.tunerA4Hz; }
  // Brought into 430 … 450 Hz.
  void setTunerA4Hz(double hz);
  const BandSettings& band() const { return settings_.band; }
  void setBand(const BandSettings& band);
  // Where the Open dialog was last used; empty before that.
  QString openFolder() const { return QString::fromStdString(settings_.openFolder); }
  void setOpenFolder(const QString& folder);
  const std::optional<WindowPlace>& window() const { return settings_.window; }
  void setWindow(const WindowPlace& place);
  bool speedTrainer() const { return settings_.speedTrainer; }
  void setSpeedTrainer(bool on);

  const QString& filePath() const { return path_; }
  void flush() { writer_.flush(); }

  // "Kestrum could not save your settings: the disk is full.", told once when saving starts to
  // fail and again only after a save has worked since; called on the thread that opened the store.
  // The values stay as set meanwhile, and the next save that works writes them all.
  void onSaveProblem(std::function<void(const QString&)> tell) { tell_ = std::move(tell); }
  // Why the last save failed; empty when it worked.
  QString saveProblem() const;

 private:
  SettingsStore(QString path, Settings settings);
  void _save();
  // Saves only when the delays changed.
  void _changeDelays(const std::function<void(Settings&)>& change);
  void written(const FileWrite& result);

  QString path_;
  Settings settings_;
  std::function<void(const QString&)> tell_;
  mutable std::mutex problemMutex_;
  QString problem_;
  bool told_ = false;  // on the opening thread
  QObject home_;       // where the writer's news is delivered
  SettingsWriter writer_;
};

}  // namespace kestrum
