#pragma once

#include <QWidget>

#include "core/models/tab_song.h"
#include "core/music/notifier.h"

class QLabel;

namespace kestrum {

class PracticeRun;

// The title of the song in play with its tempo at the run's speed (what the player hears), its
// instrument, and its tuning and capo when it has them.
class SongHeading : public QWidget {
  Q_OBJECT

 public:
  explicit SongHeading(QWidget* parent = nullptr);
  // Follows the run's song and speed until another run is given.
  void setRun(PracticeRun* run);
  void setSong(const TabSong& song, double speed = 1.0);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  PracticeRun* run_ = nullptr;
  Subscription transport_;
  double speed_ = 1.0;
  QString title_;
  QLabel* titleLabel_;
  QLabel* detailLabel_;
};

}  // namespace kestrum
