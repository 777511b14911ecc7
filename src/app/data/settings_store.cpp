/*
 * Holds the settings in memory and mirrors changes to settings.json. Getters read the in-memory
 * copy; a setter alters it, then hands the whole encoded text to a writer thread, so the caller
 * does not wait for the disk. The mutex guards the pending text and the two flags, while settings_
 * itself has no lock and belongs to the calling thread.
 */
#include "app/data/settings_store.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrum {

// The thread starts inside this initialiser and uses the mutex, conditions and flags at once, so
// thread_ must stay the last member declared.
SerialFileWriter::SerialFileWriter(QString path) : path_(std::move(path)), thread_([this] { run(); }) {}

SerialFileWriter::~SerialFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialFileWriter::write(QByteArray content) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(content);  // only the newest content matters
  }
  wake_.notify_all();
}

void SerialFileWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

void SerialFileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // Waking with nothing pending means stopping. Since content is looked at first, a write queued
    // just before destruction still gets its turn.
    if (!pending_) return;
    QByteArray content = std::move(*pending_);
    pending_.reset();
    // Covers the time when pending_ is already empty but the file is not yet written; without it
    // flush() would return too early.
    busy_ = true;
    lock.unlock();
    // QSaveFile writes a temporary file and renames it over the old one, so a crash mid-write
    // leaves the previous file whole. A failed write is dropped; the next save writes everything.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(content);
      file.commit();
    }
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
  Settings settings;
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray text = file.readAll();
    settings = parseSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  }
  return std::unique_ptr<SettingsStore>(new SettingsStore(path, std::move(settings)));
}

SettingsStore::SettingsStore(QString path, Settings settings)
    : path_(path), settings_(std::move(settings)), writer_(std::move(path)) {}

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

std::optional<double> SettingsStore::inputDelayMs(const std::string& route) const {
  auto it = settings_.inputDelaysMs.find(route);
  if (it == settings_.inputDelaysMs.end()) return std::nullopt;
  return it->second;
}

void SettingsStore::setInputDelayMs(const std::string& route, double ms) {
  settings_.inputDelaysMs[route] = ms;
  _save();
}

void SettingsStore::setTunerA4Hz(double hz) {
  // std::clamp lets NaN through, because comparisons with it are false, so the old pitch is kept
  // instead.
  if (std::isnan(hz)) return;
  settings_.tunerA4Hz = std::clamp(hz, kLowestA4Hz, kHighestA4Hz);
  _save();
}

void SettingsStore::_save() { writer_.write(QByteArray::fromStdString(encodeSettings(settings_))); }

}  // namespace kestrum
