/*
 * Puts the switches for the backing band, the guide and the metronome in one row, with the band's
 * volume and a button for the mixer. The state lives in BackingBand: the toggles and the slider
 * write to band_, and its change notification calls show(), which reads the values back into the
 * controls. A change made elsewhere therefore appears here by the same path.
 */
#include "app/widgets/practice/band_controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <cmath>

#include "app/theme/colors.h"
#include "app/widgets/controls.h"
#include "app/widgets/practice/band_mixer.h"
#include "app/widgets/practice/practice_keys.h"

namespace kestrum {

BandControls::BandControls(BackingBand& band, QWidget* parent) : QWidget(parent), band_(band) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  bandButton_ = toggleButton(QStringLiteral("Band"), QStringLiteral("band"));
  connect(bandButton_, &QPushButton::toggled, this, [this](bool on) { band_.setOn(on); });
  row->addWidget(bandButton_);

  volume_ = new ScrubSlider();
  volume_->setObjectName(QStringLiteral("band-volume"));
  volume_->setRange(0, 100);
  volume_->setFixedWidth(72);
  volume_->setToolTip(QStringLiteral("Band volume"));
  connect(volume_, &QSlider::valueChanged, this, [this](int value) { band_.setVolume(value / 100.0); });
  row->addWidget(volume_);

  mix_ = pushButton(QStringLiteral("Mix"));
  mix_->setObjectName(QStringLiteral("band-mix"));
  mix_->setToolTip(QStringLiteral("Each part's volume, mute and solo; the guide's and the metronome's volumes"));
  connect(mix_, &QPushButton::clicked, this, [this] { openMixer(); });
  row->addWidget(mix_);

  guide_ = toggleButton(QStringLiteral("Guide"), QStringLiteral("guide"));
  guide_->setToolTip(QStringLiteral("Play your own part quietly"));
  connect(guide_, &QPushButton::toggled, this, [this](bool on) { band_.setGuide(on); });
  row->addWidget(guide_);

  metronome_ = toggleButton(QStringLiteral("Metronome"), QStringLiteral("metronome"));
  metronome_->setToolTip(keys::withKey(QStringLiteral("Click every beat"), keys::kMetronome));
  connect(metronome_, &QPushButton::toggled, this, [this](bool on) { band_.setMetronome(on); });
  row->addWidget(metronome_);

  // Comes after the controls are made, because show() dereferences them.
  changes_ = band_.changes().listen([this] { show(); });
  show();
}

// The mixer is a child of this widget and is deleted with it, yet the Popup flag makes it a window
// of its own. Later calls reuse the same mixer.
void BandControls::openMixer() {
  if (!mixer_) {
    mixer_ = new BandMixer(band_, this);
    mixer_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  }
  // The rows may have changed since the last opening, so the size is taken afresh before the popup
  // is placed 6 px under the Mix button.
  mixer_->adjustSize();
  mixer_->move(mix_->mapToGlobal(QPoint(0, mix_->height() + 6)));
  mixer_->show();
  mixer_->raise();
}

// Refills the controls from band_; it hides QWidget::show() and does not make the widget visible.
void BandControls::show() {
  const bool hasBand = band_.hasBand();
  showToggle(bandButton_, band_.on(), hasBand);
  if (!hasBand) {
    bandButton_->setToolTip(QStringLiteral("This song has no other parts to play"));
  } else if (band_.roomMic()) {
    bandButton_->setToolTip(keys::withKey(QStringLiteral("Off at first: the room microphone would hear the band"), keys::kBand));
  } else {
    bandButton_->setToolTip(keys::withKey(QStringLiteral("Play the song's other parts"), keys::kBand));
  }
  {
    // Without the blocker, setValue would send the rounded volume back to the band: 0.333 would
    // become 33 and then 0.33.
    const QSignalBlocker quiet(volume_);
    volume_->setValue(int(std::lround(band_.volume() * 100)));
  }
  volume_->setEnabled(hasBand && band_.on());
  showToggle(guide_, band_.guide(), band_.hasGuide());
  showToggle(metronome_, band_.metronome(), true);
  // Mix stays enabled without a band, as the mixer also holds the metronome's volume.
  showToggle(mix_, false, true);
}

}  // namespace kestrum
