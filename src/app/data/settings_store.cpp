/*
 * Keeps the settings in memory and saves them to settings.json from a background thread. A setter
 * changes settings_ and hands a copy to the writer, which holds just the newest copy and lays it
 * over what the file contains at that moment. The outcome of a write comes back through written():
 * first into problem_ under its own mutex, then as a queued call to the thread that made the
 * store. settings_ and told_ belong to that thread, while written_ belongs to the writer.
 */
#include "app/data/settings_store.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrum {

namespace {

// None when the file cannot be opened. The callers pick their own fallback: defaults at start, the
// settings in hand when saving.
std::optional<Settings> readSettings(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  return tryParseSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

}  // namespace

// The thread starts inside the initialiser list, so thread_ has to stay the last member: run()
// uses the mutex, the conditions and the flags at once.
SettingsWriter::SettingsWriter(QString path, Settings onDisk, std::function<void(const FileWrite&)> written)
    : path_(std::move(path)), written_(std::move(onDisk)), done_(std::move(written)), thread_([this] { run(); }) {}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SettingsWriter::write(Settings settings) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(settings);  // only the newest settings matter
  }
  wake_.notify_all();
}

void SettingsWriter::flush() {
  std::unique_lock lock(mutex_);
  // pending_ is emptied before the write begins, so busy_ is needed to cover the time the file is
  // being written.
  idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

FileWrite SettingsWriter::save(const Settings& now) {
  // A file that is gone or damaged has nothing to keep: this Kestrum's settings go in whole.
  const Settings onDisk = readSettings(path_).value_or(now);
  const FileWrite result = writeWholeFile(path_, QByteArray::fromStdString(encodeSettings(mergeSettings(onDisk, written_, now))));
  // After a failure every change since the last good write is still to be laid over the file.
  if (result.ok) written_ = now;
  return result;
}

void SettingsWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is checked before sleeping, so settings queued during a save are found even
    // though their wake-up came too early.
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // Stopping counts only once nothing is pending; that is how the destructor still gets the last
    // settings written.
    if (!pending_) return;
    Settings now = std::move(*pending_);
    pending_.reset();
    busy_ = true;
    // The lock is open during the write, so write() does not wait for the disk.
    lock.unlock();
    const FileWrite result = save(now);
    // Reporting comes before busy_ is cleared, so after flush() saveProblem() already tells how
    // that write went.
    if (done_) done_(result);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

std::unique_ptr<SettingsStore> SettingsStore::open() {
  return openIn(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::unique_ptr<SettingsStore> SettingsStore::openIn(const QString& directory) {
  const QString path = directory + "/settings.json";
  return std::unique_ptr<SettingsStore>(new SettingsStore(path, readSettings(path).value_or(Settings{})));
}

// The settings as read serve twice: as the values in use and as the writer's base for finding what
// changed. writer_ is the last member and so destroyed first, which joins its thread while
// problem_ and home_ still exist.
SettingsStore::SettingsStore(QString path, Settings settings)
    : path_(path),
      settings_(settings),
      writer_(std::move(path), std::move(settings), [this](const FileWrite& result) { written(result); }) {}

QString SettingsStore::saveProblem() const {
  std::lock_guard lock(problemMutex_);
  return problem_;
}

void SettingsStore::written(const FileWrite& result) {
  {
    std::lock_guard lock(problemMutex_);
    problem_ = result.ok ? QString() : result.reason;
  }
  // The player hears of it on the store's own thread; a store already gone is not called.
  QMetaObject::invokeMethod(
      &home_,
      [this, result] {
        // For the outcomes fail, fail, good, fail the player is told at the first and the fourth.
        if (result.ok) {
          told_ = false;
        } else if (!told_) {
          told_ = true;
          if (tell_) tell_(QStringLiteral("Kestrum could not save your settings: %1.").arg(result.reason));
        }
      },
      Qt::QueuedConnection);
}

void SettingsStore::setInstrument(std::optional<Instrument> instrument) {
  settings_.instrument = instrument;
  _save();
}

void SettingsStore::setNeck(const NeckTheme& theme) {
  settings_.neck = neckThemeNamed(theme.name);
  _save();
}

void SettingsStore::setBand(const BandSettings& band) {
  if (band == settings_.band) return;
  settings_.band = band;
  _save();
}

void SettingsStore::setOpenFolder(const QString& folder) {
  const std::string path = folder.toStdString();
  if (path == settings_.openFolder) return;
  settings_.openFolder = path;
  _save();
}

void SettingsStore::setSpeedTrainer(bool on) {
  if (on == settings_.speedTrainer) return;
  settings_.speedTrainer = on;
  _save();
}

void SettingsStore::setWindow(const WindowPlace& place) {
  if (settings_.window == place) return;
  settings_.window = place;
  _save();
}

std::optional<double> SettingsStore::inputDelayMs(const std::string& route) const {
  auto it = settings_.inputDelaysMs.find(route);
  if (it == settings_.inputDelaysMs.end()) return std::nullopt;
  return it->second;
}

void SettingsStore::setInputDelayMs(const std::string& route, double ms) {
  _changeDelays([&](Settings& s) { keepMeasuredDelay(s, route, ms); });
}

void SettingsStore::stepInputDelayMs(const std::string& route, double stepMs, double fromMs) {
  _changeDelays([&](Settings& s) { stepDelay(s, route, stepMs, fromMs); });
}

void SettingsStore::resetInputDelayMs(const std::string& route) {
  _changeDelays([&](Settings& s) { resetDelay(s, route); });
}

std::optional<double> SettingsStore::measuredInputDelayMs(const std::string& route) const {
  // An entry here means the delay was stepped by hand since the check; without one the delay in
  // use is the measured one.
  if (auto it = settings_.measuredDelaysMs.find(route); it != settings_.measuredDelaysMs.end()) return it->second;
  return inputDelayMs(route);
}

void SettingsStore::_changeDelays(const std::function<void(Settings&)>& change) {
  // Both maps are copied first because a change may turn out to alter nothing, and then no write
  // is wanted.
  const auto delays = settings_.inputDelaysMs;
  const auto measured = settings_.measuredDelaysMs;
  change(settings_);
  if (settings_.inputDelaysMs != delays || settings_.measuredDelaysMs != measured) _save();
}

void SettingsStore::setTunerA4Hz(double hz) {
  // NaN compares false with both limits, so clamp would let it through into the settings.
  if (std::isnan(hz)) return;
  settings_.tunerA4Hz = std::clamp(hz, kLowestA4Hz, kHighestA4Hz);
  _save();
}

void SettingsStore::_save() { writer_.write(settings_); }

}  // namespace kestrum
