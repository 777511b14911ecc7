#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <vector>

#include "app/data/song_history.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrum {

// "today", "yesterday", or the day and month ("12 Dec"); the year too when it is not this year.
QString playedDayText(qint64 playedAtMs, const QDate& today);

// The on-time shares of the last runs as a small line, oldest at the left, 0 at the bottom.
void paintShareLine(QPainter& painter, const QRectF& box, const std::vector<double>& shares);

// One song on the shelf: title and part, when it was last played, its best share and its last runs.
class ShelfRow : public QAbstractButton {
  Q_OBJECT

 public:
  ShelfRow(const ShelfSong& song, QWidget* parent = nullptr);
  const ShelfSong& song() const { return song_; }
  QString detailText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ShelfSong song_;
};

// The "Songs" panel: the recently opened files, newest first. Choosing one reports it; the owner
// reopens it, or calls showGone when its file is no longer there, which offers to forget it.
class SongShelf : public QDialog {
  Q_OBJECT

 public:
  explicit SongShelf(QWidget* parent = nullptr);
  void setSongs(const std::vector<ShelfSong>& songs);
  std::vector<ShelfRow*> rows() const;
  void showGone(const ShelfSong& song);

 signals:
  void chosen(const ShelfSong& song);
  void forgetAsked(const SongKey& key);

 private:
  QVBoxLayout* list_;
  QLabel* empty_;
  QWidget* gone_;
  QLabel* goneText_;
  std::optional<SongKey> goneKey_;
};

}  // namespace kestrum
