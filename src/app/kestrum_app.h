#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/data/settings_store.h"
#include "app/data/song_history.h"

namespace kestrum {

class CrossFade;

// The root: the instrument chooser until an instrument is stored, the practice screen after it.
class KestrumApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFadeMs = 320;

  explicit KestrumApp(std::unique_ptr<SettingsStore> store, QWidget* parent = nullptr);
  ~KestrumApp() override;

  SettingsStore& store() { return *store_; }
  SongHistory& history() { return *history_; }
  QWidget* screen() const { return screen_; }

 private:
  void showScreen();

  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SongHistory> history_;  // beside the settings
  QPointer<QWidget> screen_;
  QPointer<CrossFade> fade_;
  QString untold_;  // a save problem that came while no screen could say it
};

// The application's entry: opens the settings store and builds the root. The program hands over its
// arguments unchanged; Kestrum reads none of them.
std::unique_ptr<KestrumApp> startKestrum(const QStringList& arguments);

}  // namespace kestrum
