/*
 * Shows the state of the sound input in one row and turns clicks into signals. The free functions
 * make the texts from an InputBarState alone, and refresh() combines them with what is visible and
 * what may be pressed. A click only asks: the texts and buttons change once the owner hands a new
 * state to setState(). The level meter goes its own way, fed by the notifier given to setLevel(),
 * so a new level does not rerun refresh().
 */
#include "app/widgets/practice/input_bar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"
#include "app/widgets/practice/practice_keys.h"
#include "app/widgets/input_sources.h"
#include "app/widgets/level_meter.h"

namespace kestrum {

namespace {

constexpr int kVolumeSteps = 1000;

// The icon buttons carry no text, so the tip doubles as the name a screen reader speaks.
void setDelayTip(QToolButton* button, const QString& tip) {
  button->setToolTip(tip);
  button->setAccessibleName(tip);
}

// One line of muted text that gives up its surplus width and ends in an ellipsis when cut.
class StatusLine : public QWidget {
 public:
  explicit StatusLine(const QString& name = QStringLiteral("input-status")) {
    setObjectName(name);
    setFont(sansFont(13, 500));
    // Ignored keeps the line's own width out of the layout, so a long status cannot widen the bar;
    // the line takes what is left over.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Nothing else gives this widget a height, as it has no size hint. It must follow setFont,
    // whose metrics it uses.
    setMinimumHeight(QFontMetrics(font()).height());
  }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // Together with the tooltip this keeps the full text reachable when the painted line is cut.
    setAccessibleName(text);
    setToolTip(text);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colors::qcolor(colors::kMuted));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
};

}  // namespace

// The order of the tests decides: a lost server comes before a failed search, and a failure is
// reported even if an input is set. With an input but no source in use, a connected iRig speaker
// gets its own hint before the general one.
QString statusLabel(const InputBarState& state) {
  // Nothing can be heard or played until it is back, and the ear starts again by itself then.
  if (state.input && state.input->serverLost) return QStringLiteral("Waiting for the sound server\u2026");
  if (state.failed)
    return QStringLiteral("No input. Plug in the Rocksmith cable, then press Look again.");
  if (!state.input) return QStringLiteral("Looking for an input\u2026");
  const HeardInput& input = *state.input;
  const QString label = QString::fromStdString(input.label);
  if (input.source) {
    switch (*input.source) {
      case EarSource::cable:
        return input.exclusive ? label + QStringLiteral(" \u00b7 exclusive") : label;
      case EarSource::irig:
        return label;
      case EarSource::mic:
        return QStringLiteral("Microphone \u00b7 speakers stay off");
    }
  }
  if (input.irigSpeaker)
    return QString::fromStdString(*input.irigSpeaker) +
           QStringLiteral(" is connected. Turn iRig on, or plug in the Rocksmith cable.");
  return QStringLiteral("Inputs are off. Plug in the Rocksmith cable, or turn the mic on.");
}

// Empty unless the speaker is on, the path is not exclusive and the known lag is above the limit.
// The limit itself still passes: 25 gives no text, while 40.6 reads "41 ms".
QString monitorLagText(const InputBarState& state) {
  // Past this a player hears the note come after the pick and starts to wait for it.
  constexpr double kPlayableLagMs = 25;
  // usable() has to imply an input here, since state.input is dereferenced after it.
  if (!state.usable() || !state.speakerOn || state.input->exclusive || !state.monitorLagMs) return {};
  if (*state.monitorLagMs <= kPlayableLagMs) return {};
  const QString lag = QStringLiteral("Monitoring lags %1 ms on this output.").arg(std::lround(*state.monitorLagMs));
#ifdef Q_OS_WIN
  return lag + QStringLiteral(" Close other programs using the cable, then press Look again for the exclusive path, or listen through your amp.");
#else
  return lag + QStringLiteral(" PipeWire gives the cable an exclusive path that plays it in a few ms; or listen through your amp.");
#endif
}

// Tests for presence and not for zero: a stored 0 reads "Timing 0 ms", and only a missing value
// reads "Timing check".
QString timingButtonText(std::optional<double> storedDelayMs) {
  if (!storedDelayMs) return QStringLiteral("Timing check");
  return QStringLiteral("Timing %1 ms").arg(std::lround(*storedDelayMs));
}

namespace {

// The delay the judge uses now, and what it is: stored, or the route's default.
QString delayInUse(const InputBarState& state) {
  if (state.storedDelayMs) return QStringLiteral("Input delay %1 ms").arg(std::lround(*state.storedDelayMs));
  // refresh() builds the tips even when there is no input, hence the fallback to 0.
  return QStringLiteral("Input delay %1 ms, not measured").arg(state.input ? state.input->delayMs : 0);
}

}  // namespace

// Only the sign of stepMs is used; the words say one ms whatever its size.
QString delayStepTip(const InputBarState& state, int stepMs) {
  // More delay places each note earlier: the player who hears themselves judged late adds some.
  const QString step = stepMs < 0 ? QStringLiteral("One ms less judges your notes a little later")
                                  : QStringLiteral("One ms more judges your notes a little earlier");
  return delayInUse(state) + QStringLiteral(". ") + step + QStringLiteral(".");
}

// A delay measured by the timing check wins over the input's own default.
QString delayResetTip(const InputBarState& state) {
  if (state.checkedDelayMs)
    return QStringLiteral("Back to the %1 ms the timing check measured").arg(std::lround(*state.checkedDelayMs));
  return QStringLiteral("Back to this input's usual %1 ms, as before any step").arg(state.input ? state.input->delayMs : 0);
}

InputBar::InputBar(ValueNotifier<double>* level, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  sources_ = new InputSources();
  connect(sources_, &InputSources::picked, this, &InputBar::picked);
  row->addWidget(sources_);

  status_ = new StatusLine();
  row->addWidget(status_, 1);
  lag_ = new StatusLine(QStringLiteral("monitor-lag"));
  // Both lines ignore their own width, so the spare room is shared 1 to 2: of 300 px the status
  // gets 100 and the lag text 200. While the lag text is hidden, the status gets it all.
  row->addWidget(lag_, 2);

  timing_ = pushButton(QString());
  setButtonKind(timing_, ButtonKind::text);
  timing_->setObjectName(QStringLiteral("timing-check"));
  connect(timing_, &QPushButton::clicked, this, &InputBar::timingCheck);
  auto* delayGroup = new QHBoxLayout();
  delayGroup->setSpacing(0);
  delayGroup->addWidget(timing_);
  // Small steps beside the delay they change; held down, they repeat.
  const auto stepButton = [&](Glyph glyph, const char* name) {
    QToolButton* button = iconButton(glyph, QString());
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(16, 16));
    button->setAutoRepeat(true);
    delayGroup->addWidget(button);
    return button;
  };
  delayLess_ = stepButton(Glyph::minus, "delay-less");
  connect(delayLess_, &QToolButton::clicked, this, [this] { emit delayStepped(-1); });
  delayMore_ = stepButton(Glyph::plus, "delay-more");
  connect(delayMore_, &QToolButton::clicked, this, [this] { emit delayStepped(+1); });
  delayReset_ = stepButton(Glyph::replay, "delay-reset");
  // One reset is enough, so holding this button does not repeat it as it does for the two steps.
  delayReset_->setAutoRepeat(false);
  connect(delayReset_, &QToolButton::clicked, this, &InputBar::delayReset);
  row->addLayout(delayGroup);

  tuner_ = pushButton(QStringLiteral("Tune"));
  setButtonKind(tuner_, ButtonKind::text);
  tuner_->setObjectName(QStringLiteral("tuner"));
  tuner_->setToolTip(keys::withKey(QStringLiteral("Tune the strings"), keys::kTune));
  connect(tuner_, &QPushButton::clicked, this, &InputBar::tune);
  row->addWidget(tuner_);

  lookAgain_ = pushButton(QString());
  setButtonKind(lookAgain_, ButtonKind::text);
  lookAgain_->setObjectName(QStringLiteral("look-again"));
  connect(lookAgain_, &QPushButton::clicked, this, &InputBar::lookAgain);
  row->addWidget(lookAgain_);

  meter_ = new LevelMeter();
  row->addWidget(meter_);

  auto* quiet = new QLabel();
  const QIcon speakerIcon =
      glyphIcon(Glyph::volumeDown, colors::qcolor(colors::kMuted), colors::qcolor(colors::kDim));
  quiet->setPixmap(speakerIcon.pixmap(QSize(20, 20)));
  auto* volumeGroup = new QHBoxLayout();
  volumeGroup->setSpacing(2);
  volumeGroup->addWidget(quiet);
  volume_ = new ScrubSlider();
  volume_->setObjectName(QStringLiteral("volume"));
  volume_->setRange(0, kVolumeSteps);
  volume_->setFixedWidth(120);
  connect(volume_, &QSlider::valueChanged, this,
          [this](int value) { emit volumeChosen(static_cast<double>(value) / kVolumeSteps); });
  volumeGroup->addWidget(volume_);
  row->addLayout(volumeGroup);

  speaker_ = pushButton(QString());
  setButtonKind(speaker_, ButtonKind::text);
  speaker_->setObjectName(QStringLiteral("speaker"));
  // Reads state_ at the moment of the click, so it asks for the opposite of what the owner last
  // set.
  connect(speaker_, &QPushButton::clicked, this, [this] { emit speakerChosen(!state_.speakerOn); });
  row->addWidget(speaker_);

  setLevel(level);
  // setState() skips a state equal to the present one, so without this call a bar given only the
  // default state would keep its blank button texts.
  refresh();
}

// Drops the old subscription before taking a new one, so that one notifier at a time feeds the
// meter. The present value is also copied at once, so the meter need not wait for the next
// notification.
void InputBar::setLevel(ValueNotifier<double>* level) {
  if (level == level_) return;
  level_ = level;
  levelHeard_ = {};
  if (!level_) return;
  levelHeard_ = level_->listen([this] { meter_->setLevel(level_->value()); });
  meter_->setLevel(level_->value());
}

void InputBar::setState(const InputBarState& state) {
  if (state == state_) return;
  state_ = state;
  refresh();
}

void InputBar::refresh() {
  const bool usable = state_.usable();
  sources_->setChoice(SourceChoice::of(state_.input, state_.looking));
  // The constructor puts StatusLine objects in status_ and lag_, which is what makes these casts
  // valid.
  static_cast<StatusLine*>(status_)->setText(statusLabel(state_));
  const QString lag = monitorLagText(state_);
  static_cast<StatusLine*>(lag_)->setText(lag);
  lag_->setVisible(!lag.isEmpty());

  timing_->setVisible(state_.input && state_.input->source);
  timing_->setText(timingButtonText(state_.storedDelayMs));
  timing_->setToolTip(usable ? QStringLiteral("Measure how far behind the string this input is")
                             : QStringLiteral("Needs a cable. The mic would hear the click."));
  const bool canTime = usable && !state_.looking;
  setClickable(timing_, canTime);
  // Every route can be stepped by hand, the microphone too, which no check can measure.
  const bool hasRoute = state_.input && state_.input->source;
  for (QToolButton* button : {delayLess_, delayMore_}) {
    // Without a route the steps are hidden; during a device search they stay in place but cannot
    // be clicked, so the row does not jump.
    button->setVisible(hasRoute);
    setClickable(button, hasRoute && !state_.looking);
  }
  setDelayTip(delayLess_, delayStepTip(state_, -1));
  setDelayTip(delayMore_, delayStepTip(state_, +1));
  // Only once there is something to take back.
  delayReset_->setVisible(hasRoute && state_.delayStepped);
  setClickable(delayReset_, hasRoute && state_.delayStepped && !state_.looking);
  setDelayTip(delayReset_, delayResetTip(state_));
  // The tuner listens to whatever input is on, the microphone too.
  setClickable(tuner_, state_.input && state_.input->source && !state_.looking);

  lookAgain_->setText(state_.looking ? QStringLiteral("Looking\u2026")
                                     : QStringLiteral("Look again"));
  // With neither an input nor a failure the status still reads as looking, so a new search is not
  // offered.
  const bool canLook = !state_.looking && (state_.input || state_.failed);
  setClickable(lookAgain_, canLook);

  {
    // The blocker keeps the owner's volume from coming back as volumeChosen. Values outside 0 to 1
    // are clamped first: 1.2 lands on step 1000, and 0.5 on 500.
    const QSignalBlocker quiet(volume_);
    volume_->setValue(static_cast<int>(std::lround(std::clamp(state_.volume, 0.0, 1.0) * kVolumeSteps)));
  }
  volume_->setEnabled(usable);

  // Reads as off while the input is not usable, even if speakerOn is set; the button is disabled
  // then, so a click cannot act on the hidden value.
  const bool shownOn = usable && state_.speakerOn;
  speaker_->setText(shownOn ? QStringLiteral("Speaker on") : QStringLiteral("Speaker off"));
  setClickable(speaker_, usable);
}

}  // namespace kestrum
