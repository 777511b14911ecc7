/*
 * Builds the mixer panel: a grid of rows for the band's parts above two fixed faders for the guide
 * and the metronome. BackingBand holds the mix; a control writes its change there, and the band's
 * notification runs refresh(), which shows the band's values again. refresh() calls buildRows()
 * only when the track list differs from tracks_, and otherwise reuses the widgets. Values are
 * shown with the widget's signals blocked, so showing one does not write it back.
 */
#include "app/widgets/practice/band_mixer.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {

constexpr int kPadding = 14;
constexpr int kFaderWidth = 120;

QColor qc(std::uint32_t argb) { return colors::qcolor(argb); }

// Gold while on, like the band's other switches.
QPushButton* mixToggle(const QString& text, const QString& name, const QString& tip) {
  QPushButton* button = pushButton(text);
  button->setObjectName(name);
  button->setCheckable(true);
  button->setToolTip(tip);
  button->setFixedWidth(30);
  return button;
}

// The blocker keeps setChecked from emitting toggled, whose handler would write to the band in the
// middle of a refresh. Off gives an outlined button with no fill, on an accent fill with a
// matching border.
void showMixToggle(QPushButton* button, bool on) {
  const QSignalBlocker quiet(button);
  button->setChecked(on);
  ButtonLook look{qc(on ? colors::kPage : colors::kMuted)};
  look.border = qc(colors::kOutline);
  if (on) look.fill = look.border = qc(colors::kAccent);
  // The button is fixed at 30 px wide, so side padding would only take room from its letter.
  look.padX = 0;
  look.padY = 4;
  look.radius = 6;
  button->setStyleSheet(styleSheetFor(look));
}

QSlider* fader(const QString& name, const QString& tip) {
  auto* slider = new ScrubSlider();
  slider->setObjectName(name);
  slider->setRange(0, 100);
  slider->setFixedWidth(kFaderWidth);
  slider->setToolTip(tip);
  return slider;
}

// Rounds, since cutting off would lose a step: 57 is stored as 0.57, and 0.57 * 100 comes out just
// below 57, which int() alone would turn into 56.
void showFader(QSlider* slider, double volume, bool enabled) {
  const QSignalBlocker quiet(slider);
  slider->setValue(int(std::lround(volume * 100)));
  slider->setEnabled(enabled);
}

QLabel* label(const QString& text, std::uint32_t color) {
  auto* l = new QLabel(text);
  l->setFont(sansFont(13));
  l->setStyleSheet(QStringLiteral("color: %1;").arg(qc(color).name()));
  return l;
}

// An empty or all-space name falls back to a number counted from one, so index 0 gives "Track 1".
QString nameOf(const std::string& track, int index) {
  const QString name = QString::fromStdString(track).trimmed();
  return name.isEmpty() ? QStringLiteral("Track %1").arg(index + 1) : name;
}

}  // namespace

BandMixer::BandMixer(BackingBand& band, QWidget* parent) : QWidget(parent), band_(band) {
  setObjectName(QStringLiteral("band-mixer"));
  // Lets the corners outside the rounded panel drawn by paintEvent() show what lies behind the
  // popup.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("MIX"));
  title->setFont(captionFont());
  title->setStyleSheet(QStringLiteral("color: %1;").arg(qc(colors::kMuted).name()));
  column->addWidget(title);

  grid_ = new QGridLayout();
  grid_->setHorizontalSpacing(8);
  grid_->setVerticalSpacing(6);
  column->addLayout(grid_);
  empty_ = label(QStringLiteral("This song has no other parts to play"), colors::kMuted);
  empty_->setObjectName(QStringLiteral("mixer-empty"));
  column->addWidget(empty_);

  auto* own = new QGridLayout();
  own->setHorizontalSpacing(8);
  own->addWidget(label(QStringLiteral("Guide"), colors::kText), 0, 0);
  guide_ = fader(QStringLiteral("guide-volume"), QStringLiteral("Guide volume: your own part"));
  connect(guide_, &QSlider::valueChanged, this, [this](int value) { band_.setGuideVolume(value / 100.0); });
  own->addWidget(guide_, 0, 1);
  own->addWidget(label(QStringLiteral("Metronome"), colors::kText), 1, 0);
  metronome_ = fader(QStringLiteral("metronome-volume"), QStringLiteral("Metronome volume"));
  connect(metronome_, &QSlider::valueChanged, this, [this](int value) { band_.setMetronomeVolume(value / 100.0); });
  own->addWidget(metronome_, 1, 1);
  own->setColumnStretch(0, 1);
  column->addLayout(own);

  // Comes last, because refresh() uses empty_, guide_ and metronome_.
  changes_ = band_.changes().listen([this] { refresh(); });
  refresh();
}

// Throws away the old rows and makes new ones for the band's present tracks. The new controls do
// not show the mix yet; refresh() fills them right after.
void BandMixer::buildRows() {
  for (Row& row : rows_) {
    for (QWidget* w : std::initializer_list<QWidget*>{row.name, row.mute, row.solo, row.fader}) delete w;
  }
  rows_.clear();
  tracks_ = band_.mixedTracks();
  int line = 0;
  for (int track : tracks_) {
    Row row;
    row.track = track;
    row.name = label(nameOf(band_.trackName(track), track), colors::kText);
    row.name->setObjectName(QStringLiteral("track-%1").arg(track));
    row.mute = mixToggle(QStringLiteral("M"), QStringLiteral("mute-%1").arg(track), QStringLiteral("Mute this part"));
    row.solo = mixToggle(QStringLiteral("S"), QStringLiteral("solo-%1").arg(track),
                         QStringLiteral("Solo: hear only the soloed parts"));
    row.fader = fader(QStringLiteral("fader-%1").arg(track), QStringLiteral("Volume of this part"));
    connect(row.mute, &QPushButton::toggled, this, [this, track](bool on) {
      // Reads the present mix first, so that changing one field keeps the others. The handlers
      // capture the track number and not row, which is a local of this loop.
      TrackMix mix = band_.trackMix(track);
      mix.muted = on;
      band_.setTrackMix(track, mix);
    });
    connect(row.solo, &QPushButton::toggled, this, [this, track](bool on) {
      TrackMix mix = band_.trackMix(track);
      mix.solo = on;
      band_.setTrackMix(track, mix);
    });
    connect(row.fader, &QSlider::valueChanged, this, [this, track](int value) {
      TrackMix mix = band_.trackMix(track);
      mix.volume = value / 100.0;
      band_.setTrackMix(track, mix);
    });
    grid_->addWidget(row.name, line, 0);
    grid_->addWidget(row.mute, line, 1);
    grid_->addWidget(row.solo, line, 2);
    grid_->addWidget(row.fader, line, 3);
    rows_.push_back(row);
    ++line;
  }
  grid_->setColumnStretch(0, 1);
}

void BandMixer::refresh() {
  if (band_.mixedTracks() != tracks_) buildRows();
  std::vector<TrackMix> mixes;
  for (const Row& row : rows_) mixes.push_back(band_.trackMix(row.track));
  // The mixes of all rows are needed before the first name is coloured, as one solo dims the
  // others. With A plain and B soloed, A is dim and B bright; if B is muted too, both are dim,
  // because a muted solo still counts.
  bool anySolo = false;
  for (const TrackMix& m : mixes) anySolo |= m.solo;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const TrackMix& m = mixes[i];
    showMixToggle(row.mute, m.muted);
    showMixToggle(row.solo, m.solo);
    showFader(row.fader, m.volume, true);
    // A part the player will not hear (muted, or left out by a solo) is named in the dim colour.
    const bool heard = !m.muted && (!anySolo || m.solo);
    row.name->setStyleSheet(QStringLiteral("color: %1;").arg(qc(heard ? colors::kText : colors::kDim).name()));
  }
  empty_->setVisible(rows_.empty());
  showFader(guide_, band_.guideVolume(), band_.hasGuide());
  showFader(metronome_, band_.metronomeVolume(), true);
}

void BandMixer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(qc(colors::kLine), 1));
  painter.setBrush(qc(colors::kPanel));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace kestrum
