#pragma once

#include <QWidget>

#include "core/models/tab_song.h"

class QLabel;

namespace kestrum {

// The title of the song in play with its tempo, instrument, and its tuning and capo when it has them.
class SongHeading : public QWidget {
  Q_OBJECT

 public:
  explicit SongHeading(QWidget* parent = nullptr);
  void setSong(const TabSong& song);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString title_;
  QLabel* titleLabel_;
  QLabel* detailLabel_;
};

}  // namespace kestrum
