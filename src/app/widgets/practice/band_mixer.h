#pragma once

#include <QWidget>
#include <vector>

#include "app/audio/backing_band.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace kestrum {

// The band's mixer: one row per part that plays beside the player (its name, mute, solo and fader),
// then the guide's and the metronome's volumes. It shows and changes the band's mix of the current
// song, following the band's change notifications.
class BandMixer : public QWidget {
  Q_OBJECT

 public:
  // The band must outlive the mixer.
  explicit BandMixer(BackingBand& band, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Row {
    int track = 0;
    QLabel* name = nullptr;
    QPushButton* mute = nullptr;
    QPushButton* solo = nullptr;
    QSlider* fader = nullptr;
  };

  void refresh();
  void buildRows();

  BackingBand& band_;
  Subscription changes_;
  QGridLayout* grid_;
  std::vector<int> tracks_;
  std::vector<Row> rows_;
  QLabel* empty_;
  QSlider* guide_;
  QSlider* metronome_;
};

}  // namespace kestrum
