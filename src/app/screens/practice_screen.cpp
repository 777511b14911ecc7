#include "app/screens/practice_screen.h"

#include <QAbstractButton>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/audio/backing_band.h"
#include "app/import/guitar_pro_reader.h"
#include "app/import/open_guitar_pro.h"
#include "app/screens/practice_history.h"
#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/chords/chord_panel.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "app/widgets/instrument_switch.h"
#include "app/widgets/practice/band_controls.h"
#include "app/widgets/practice/feedback_strip.h"
#include "app/widgets/practice/input_bar.h"
#include "app/widgets/practice/run_summary_card.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "app/widgets/practice/transport_dock.h"
#include "app/widgets/room.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_view.h"
#include "core/data/demo_song.h"

namespace kestrum {

using colors::qcolor;

namespace {

QLabel* styledLabel(const TextStyle& style, QWidget* parent) {
  auto* label = new QLabel(parent);
  applyTextStyle(label, style);
  return label;
}

// A wood swatch and its name; the stored wood wears a gold outline.
class NeckButton : public QAbstractButton {
 public:
  NeckButton(const NeckTheme& theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setObjectName(QStringLiteral("neck-") + qstr(theme.name).toLower());
    setText(qstr(theme.name));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(sansFont(13, 600));
    setFocusPolicy(Qt::NoFocus);
  }
  const NeckTheme& theme() const { return theme_; }

  QSize sizeHint() const override {
    return {10 + 14 + 8 + fontMetrics().horizontalAdvance(text()) + 12, 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
      p.setPen(QPen(qcolor(colors::kAccent), 1));
      p.setBrush(qcolor(colors::kRaised));
      p.drawRoundedRect(box, 10, 10);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xF3, 0xEE, 0xE6, 0x14));
      p.drawRoundedRect(box, 10, 10);
    }
    const QRectF swatch(10, (height() - 14) / 2.0, 14, 14);
    p.setPen(QPen(qcolor(colors::kOutline), 1));
    p.setBrush(QColor::fromRgba(theme_.wood));
    p.drawEllipse(swatch.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(qcolor(isChecked() ? colors::kText : colors::kMuted));
    p.drawText(QRectF(swatch.right() + 8, 0, width() - swatch.right() - 8, height()), Qt::AlignVCenter, text());
  }

 private:
  NeckTheme theme_;
};

}  // namespace

namespace {
constexpr const char* kFingerNames[] = {"Index", "Middle", "Ring", "Pinky"};
constexpr double kDot = 12, kDotGap = 6, kFingerGap = 16;
}  // namespace

FingerLegend::FingerLegend(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("finger-legend"));
  setFont(sansFont(13, 500));
}

QSize FingerLegend::sizeHint() const {
  double width = 0;
  for (const char* name : kFingerNames) width += kDot + kDotGap + fontMetrics().horizontalAdvance(name) + kFingerGap;
  return {static_cast<int>(std::ceil(width - kFingerGap)), std::max(static_cast<int>(kDot), fontMetrics().height())};
}

void FingerLegend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double x = 0;
  for (std::size_t i = 0; i < fingerColors.size(); ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fingerColors[i]));
    p.drawEllipse(QRectF(x, (height() - kDot) / 2, kDot, kDot));
    x += kDot + kDotGap;
    const QString name = QString::fromLatin1(kFingerNames[i]);
    p.setPen(qcolor(colors::kMuted));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    x += fontMetrics().horizontalAdvance(name) + kFingerGap;
  }
}

SongHeading::SongHeading(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("song-heading"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  titleLabel_ = styledLabel(displayStyle(36), this);
  titleLabel_->setObjectName(QStringLiteral("song-title"));
  titleLabel_->setMinimumWidth(1);
  detailLabel_ = styledLabel(mutedSmallStyle(), this);
  detailLabel_->setObjectName(QStringLiteral("song-detail"));
  column->addWidget(titleLabel_);
  column->addWidget(detailLabel_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SongHeading::setSong(const TabSong& song) {
  title_ = QString::fromStdString(song.title);
  titleLabel_->setToolTip(title_);
  detailLabel_->setText(QString::number(song.bpm) + " bpm · " + qstr(label(song.instrument)));
  elide();
}

void SongHeading::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

void SongHeading::elide() {
  titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, std::max(0, width())));
}

NeckPicker::NeckPicker(Pick onPick, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("neck-picker"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  for (const NeckTheme& theme : neckThemes()) {
    auto* button = new NeckButton(theme, this);
    connect(button, &QAbstractButton::clicked, this, [onPick, theme] { onPick(theme); });
    row->addWidget(button);
  }
}

void NeckPicker::setSelected(const NeckTheme& theme) {
  for (auto* button : findChildren<NeckButton*>()) button->setChecked(button->theme() == theme);
}

PracticeScreen::PracticeScreen(SettingsStore& store, std::unique_ptr<GuitarEar> ear, QWidget* parent)
    : QWidget(parent),
      store_(store),
      songRun_(std::make_unique<PracticeRun>(warmUpFor(store.instrument().value_or(Instrument::bass)))),
      laneRun_(std::make_unique<PracticeRun>(songFromLane({}))),
      ticker_([this](Micros elapsed) { onTick(elapsed); }),
      ear_(ear ? std::move(ear) : std::make_unique<GuitarEar>()),
      // A screen given its ear (in tests) loads no SoundFont: the band stays silent.
      band_(std::make_unique<BackingBand>(store, *ear_, ear ? std::nullopt : installedSoundFont())),
      reader_(std::make_unique<GuitarProReader>()) {
  setObjectName(QStringLiteral("practice-screen"));
  setFocusPolicy(Qt::StrongFocus);
  tickStopwatch_.start();
  // A new song changes what the screen shows; the ticker follows playing and live effects.
  for (PracticeRun* run : {songRun_.get(), laneRun_.get()}) {
    runListeners_.push_back(run->songLoaded().listen([this] { rebuild(); }));
    runListeners_.push_back(run->changes().listen([this] {
      syncTicker();
      // A count-in begins at the press: its first click sounds then, not on the first frame after.
      clickOnCountBeat();
    }));
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(new Room(scroll, this));

  page_ = new QWidget;
  page_->setObjectName(QStringLiteral("practice-page"));
  page_->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(28, 16, 28, 14);
  column->setSpacing(14);

  auto* topBar = new QHBoxLayout;
  auto* brand = styledLabel(brandStyle(), page_);
  brand->setText(QStringLiteral("Kestrum"));
  topBar->addWidget(brand);
  topBar->addSpacing(20);
  instrumentSwitch_ = new InstrumentSwitch(songRun_->timeline().song().instrument, page_);
  connect(instrumentSwitch_, &InstrumentSwitch::changed, this, [this](Instrument i) { chooseInstrument(i); });
  topBar->addWidget(instrumentSwitch_);
  topBar->addStretch(1);
  openButton_ = new QPushButton(QStringLiteral("Open"), page_);
  openButton_->setObjectName(QStringLiteral("open"));
  openButton_->setFocusPolicy(Qt::NoFocus);  // Space must reach the screen's shortcut
  setButtonKind(openButton_, ButtonKind::outlined);
  connect(openButton_, &QPushButton::clicked, this, [this] { open(); });
  topBar->addWidget(openButton_);
  songsButton_ = new QPushButton(QStringLiteral("Songs"), page_);
  songsButton_->setObjectName(QStringLiteral("songs"));
  songsButton_->setFocusPolicy(Qt::NoFocus);
  setButtonKind(songsButton_, ButtonKind::outlined);
  songsButton_->hide();  // until a history is attached
  connect(songsButton_, &QPushButton::clicked, this, [this] { history_->showShelf(); });
  topBar->addWidget(songsButton_);
  chordsButton_ = new QPushButton(QStringLiteral("Chords"), page_);
  chordsButton_->setObjectName(QStringLiteral("chords"));
  songButton_ = new QPushButton(QStringLiteral("Song"), page_);
  songButton_->setObjectName(QStringLiteral("song"));
  for (QPushButton* button : {chordsButton_, songButton_}) {
    button->setFocusPolicy(Qt::NoFocus);
    setButtonKind(button, ButtonKind::outlined);
    topBar->addWidget(button);
  }
  connect(chordsButton_, &QPushButton::clicked, this, [this] { setChords(true); });
  connect(songButton_, &QPushButton::clicked, this, [this] { setChords(false); });
  column->addLayout(topBar);

  auto* headingRow = new QHBoxLayout;
  heading_ = new SongHeading(page_);
  headingRow->addWidget(heading_, 1);
  feedback_ = new FeedbackStrip(songRun_.get(), page_);
  headingRow->addWidget(feedback_, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addLayout(headingRow);

  chordPanel_ = new ChordPanel(
      {chordGroup_, chordSection_, lane_},
      {.onGroup =
           [this](ChordGroup group) {
             chordGroup_ = group;
             chordSection_.clear();
             rebuild();
           },
       .onSection =
           [this](const std::string& section) {
             chordSection_ = section;
             rebuild();
           },
       .lane = {.accept = [this](const LaneDrag& drag, int index) { acceptLane(drag, index); },
                .setDuration = [this](int index, int ms) { setLaneDuration(index, ms); },
                .remove = [this](int index) { removeLane(index); }}},
      page_);
  chordPanel_->hide();
  column->addWidget(chordPanel_);

  stage_ = new StageView(songRun_.get(), store_.neck(), page_);
  stage_->setObjectName(QStringLiteral("staff"));
  column->addWidget(stage_);
  // Lies over the stage and shows itself when a run has played to the end.
  summary_ = new RunSummaryCard(songRun_.get(), stage_);
  stageDrop_ = new LaneDropTarget(
      stage_, [this](bool hovered) { stage_->setHighlighted(hovered); },
      [this](const LaneDrag& drag) { acceptLane(drag, static_cast<int>(lane_.size())); });
  stageDrop_->setEnabled(false);

  dock_ = new TransportDock(songRun_.get(), page_);
  connect(dock_, &TransportDock::loopToggled, this, [this] { toggleLoop(); });
  connect(dock_, &TransportDock::loopBarsChosen, this, [this](int start, int end) { setLoopBars(start, end); });
  dock_->addControls(new BandControls(*band_));
  band_->setRun(songRun_.get());
  column->addWidget(dock_);

  inputBar_ = new InputBar(&level_, page_);
  connect(inputBar_, &InputBar::picked, this, [this](EarSource source) {
    reopenInput([source](GuitarEar& ear, GuitarEar::Done done) { ear.choose(source, std::move(done)); });
  });
  connect(inputBar_, &InputBar::lookAgain, this, [this] {
    reopenInput([](GuitarEar& ear, GuitarEar::Done done) { ear.restart(std::move(done)); });
  });
  connect(inputBar_, &InputBar::volumeChosen, this, [this](double volume) { setVolume(volume); });
  connect(inputBar_, &InputBar::speakerChosen, this, [this](bool on) { setSpeakerOn(on); });
  connect(inputBar_, &InputBar::timingCheck, this, [this] { checkTiming(); });
  connect(inputBar_, &InputBar::tune, this, [this] { openTuner(); });
  column->addWidget(inputBar_);

  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(new FingerLegend(page_));
  bottomRow->addStretch(1);
  neckPicker_ = new NeckPicker(
      [this](const NeckTheme& theme) {
        store_.setNeck(theme);
        rebuild();
      },
      page_);
  bottomRow->addWidget(neckPicker_);
  column->addLayout(bottomRow);
  column->addStretch(1);
  scroll->setWidget(page_);

  bindKeys();
  rebuild();

  ear_->setInstrument(songRun_->timeline().song().instrument);
  ear_->onPluck = [this](std::optional<int> pitch, double msAgo) { onPluck(pitch, msAgo); };
  ear_->onLevel = [this](double level) { level_.set(level); };
  ear_->onReady = [this](const HeardInput& input) { onReady(input); };
  std::weak_ptr<bool> alive = alive_;
  ear_->start([this, alive](const std::optional<std::string>& error) {
    if (alive.expired() || !error) return;
    inputFailed_ = true;
    rebuild();
  });
  // A cable plugged in later is noticed within two seconds.
  guitarSearch_.setInterval(2000);
  connect(&guitarSearch_, &QTimer::timeout, this, [this] {
    if (isVisible() && !reopening_) ear_->lookForGuitar();
  });
  guitarSearch_.start();

  snackBar_ = new QLabel(this);
  snackBar_->setObjectName(QStringLiteral("snack-bar"));
  snackBar_->setProperty("kind", "snack-bar");
  snackBar_->hide();
  snackTimer_.setSingleShot(true);
  snackTimer_.setInterval(4000);
  connect(&snackTimer_, &QTimer::timeout, snackBar_, &QWidget::hide);
}

PracticeScreen::~PracticeScreen() {
  history_.reset();  // it listens to the song run
  guitarSearch_.stop();
  ticker_.stop();
  alive_.reset();
  // They give the ear's callbacks back, so they go before the ear.
  delete timingCheck_;
  delete tuner_;
  ear_->onPluck = nullptr;
  ear_->onLevel = nullptr;
  ear_->onReady = nullptr;
  // The controls listen to the run and the level, so they go before them.
  delete page_;
  band_->setRun(nullptr);
  songRun_->dispose();
  laneRun_->dispose();
  level_.clear();
  ear_->dispose();
  reader_->dispose();
}

bool PracticeScreen::canPlay() const {
  return !opening_ && !activeRun().timeline().moments().empty();
}

void PracticeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
}

void PracticeScreen::bindKeys() {
  struct Binding {
    QKeySequence key;
    std::function<void()> action;
  };
  const Binding bindings[] = {
      {QKeySequence(Qt::Key_Space), [this] { if (canPlay()) activeRun().toggle(); }},
      {QKeySequence(Qt::Key_R), [this] { if (canPlay()) activeRun().restart(); }},
      {QKeySequence(Qt::Key_L), [this] { toggleLoop(); }},
      {QKeySequence(Qt::Key_Minus), [this] { activeRun().nudgeSpeed(-1); }},
      {QKeySequence(Qt::KeypadModifier | Qt::Key_Minus), [this] { activeRun().nudgeSpeed(-1); }},
      {QKeySequence(Qt::Key_Equal), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::ShiftModifier | Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::KeypadModifier | Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
  };
  for (const auto& b : bindings) {
    auto* shortcut = new QShortcut(b.key, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Keys belong to an open dialog, whichever window the system thinks is active.
    connect(shortcut, &QShortcut::activated, this, [this, action = b.action] {
      if (!dialogOpen()) action();
    });
  }
}

void PracticeScreen::rebuild() {
  heading_->setSong(activeRun().timeline().song());
  instrumentSwitch_->setInstrument(songRun_->timeline().song().instrument);
  neckPicker_->setSelected(store_.neck());
  stage_->setTheme(store_.neck());
  dock_->setCanPlay(canPlay());
  openButton_->setText(opening_ ? QStringLiteral("Opening…") : QStringLiteral("Open"));
  openButton_->setEnabled(!opening_);
  chordsButton_->setVisible(songRun_->timeline().song().instrument == Instrument::guitar);
  chordsButton_->setEnabled(laneMode_ || !opening_);
  const char* chordsKind = laneMode_ ? "filled" : "outlined";
  if (chordsButton_->property("kind").toString() != QLatin1String(chordsKind))
    setButtonKind(chordsButton_, laneMode_ ? ButtonKind::filled : ButtonKind::outlined);
  songButton_->setVisible(laneMode_);
  stage_->setRun(&activeRun());
  dock_->setRun(&activeRun());
  band_->setRun(&activeRun());
  feedback_->setRun(&activeRun());
  summary_->setRun(&activeRun());
  stageDrop_->setEnabled(laneMode_);
  chordPanel_->setVisible(laneMode_);
  if (laneMode_) chordPanel_->setState({chordGroup_, chordSection_, lane_});
  const int lastBar = std::max(0, static_cast<int>(activeRun().timeline().song().bars.size()) - 1);
  dock_->setLoopBars(loopStartBar_, loopEndBar_.value_or(lastBar));
  inputBar_->setState({input_, inputFailed_, reopening_, volume_, speakerOn_, measuredDelayMs()});
}

void PracticeScreen::syncTicker() {
  const bool wanted = activeRun().needsFrames();
  if (wanted == ticker_.isActive()) return;
  if (wanted) {
    lastElapsed_ = Micros(0);  // the ticker counts from zero again
    ticker_.start();
  } else {
    ticker_.stop();
  }
}

void PracticeScreen::onTick(Micros elapsed) {
  const Micros frame = elapsed - lastElapsed_;
  lastElapsed_ = elapsed;
  tickStopwatch_.restart();
  activeRun().advance(frame);
  clickOnCountBeat();
  band_->onFrame();
  // A run that stopped without notifying (its last effect expired) needs no more frames.
  syncTicker();
}

void PracticeScreen::clickOnCountBeat() {
  const auto click = countInClicks_.onFrame(countInBeat(activeRun().countIn(), activeRun().positionMs()));
  if (click != CountInClicks::Click::none) ear_->click(click == CountInClicks::Click::accented);
}

void PracticeScreen::onPluck(std::optional<int> pitch, double msAgo) {
  const double delayMs =
      pluckDelayMs(measuredDelayMs(), input_ ? std::optional<int>(input_->delayMs) : std::nullopt);
  const double sinceFrameMs = tickStopwatch_.nsecsElapsed() / 1e6;
  activeRun().pluck(pitch, pluckLagMs(delayMs, msAgo, sinceFrameMs));
}

std::optional<double> PracticeScreen::measuredDelayMs() const {
  if (!input_) return std::nullopt;
  const std::optional<std::string> route = input_->route();
  return route ? store_.inputDelayMs(*route) : std::nullopt;
}

void PracticeScreen::onReady(const HeardInput& input) {
  input_ = input;
  band_->onInput(input);
  speakerOn_ = input.speakerAllowed && input.speakerReady;
  rebuild();
}

void PracticeScreen::reopenInput(std::function<void(GuitarEar&, GuitarEar::Done)> action) {
  if (reopening_) return;
  reopening_ = true;
  inputFailed_ = false;
  rebuild();
  std::weak_ptr<bool> alive = alive_;
  action(*ear_, [this, alive](const std::optional<std::string>& error) {
    if (alive.expired()) return;
    if (error) inputFailed_ = true;
    reopening_ = false;
    rebuild();
  });
}

void PracticeScreen::setVolume(double volume) {
  volume_ = volume;
  rebuild();
  ear_->setVolume(volume);
}

void PracticeScreen::setSpeakerOn(bool on) {
  speakerOn_ = on;
  rebuild();
  ear_->setSpeakerOn(on);
}

void PracticeScreen::checkTiming() {
  const std::optional<std::string> route = input_ ? input_->route() : std::nullopt;
  if (!route || dialogOpen()) return;
  activeRun().pause();
  std::weak_ptr<bool> alive = alive_;
  // The delay belongs to the route measured, even if the input changes meanwhile.
  timingCheck_ = showTimingCheck(
      this, *ear_,
      [this, alive, route = *route](std::optional<double> delayMs) {
        if (alive.expired() || !delayMs) return;
        store_.setInputDelayMs(route, *delayMs);
        rebuild();
      },
      checkClocks_ ? checkClocks_() : nullptr);
}

bool PracticeScreen::dialogOpen() const {
  return (timingCheck_ && timingCheck_->isVisible()) || (tuner_ && tuner_->isVisible());
}

void PracticeScreen::openTuner() {
  if (!input_ || !input_->source || dialogOpen()) return;
  activeRun().pause();
  const auto open = openMidi(activeRun().timeline().song().instrument);
  tuner_ = showTuner(this, *ear_, {open.begin(), open.end()}, store_.tunerA4Hz(),
                     [this](double a4Hz) { store_.setTunerA4Hz(a4Hz); });
}

void PracticeScreen::showSong(TabSong song, std::optional<OpenedFile> file) {
  laneRun_->pause();
  songRun_->load(std::move(song));
  if (history_) history_->songShown(file);
  laneMode_ = false;
  loopStartBar_ = 0;
  loopEndBar_.reset();
  rebuild();
  syncTicker();
  ear_->setInstrument(songRun_->timeline().song().instrument);  // a fresh detector when it changed
}

void PracticeScreen::chooseInstrument(Instrument instrument) {
  store_.setInstrument(instrument);
  showSong(warmUpFor(instrument));
}

std::optional<LoopRange> PracticeScreen::loopRange() {
  return loopRangeFor(activeRun().timeline().song(), loopStartBar_, loopEndBar_);
}

void PracticeScreen::setLoopBars(int start, int end) {
  loopStartBar_ = start;
  loopEndBar_ = end;
  rebuild();
  activeRun().setLoop(loopRange());
}

void PracticeScreen::toggleLoop() {
  if (!canPlay()) return;
  activeRun().setLoop(activeRun().loop() ? std::nullopt : loopRange());
}

}  // namespace kestrum

namespace kestrum {

void PracticeScreen::open() {
  openThrough([this](std::function<void(Opened)> done) { openGuitarPro(this, *reader_, *files_, std::move(done)); });
}

void PracticeScreen::openFile(const QString& path, std::optional<std::size_t> part) {
  openThrough([this, path, part](std::function<void(Opened)> done) {
    openGuitarProFile(this, *reader_, path, part, std::move(done));
  });
}

void PracticeScreen::attachHistory(SongHistory& history) {
  history_ = std::make_unique<PracticeHistory>(*this, history);
  songsButton_->show();
}

void PracticeScreen::openThrough(std::function<void(std::function<void(Opened)>)> flow) {
  if (opening_) return;
  opening_ = true;
  rebuild();
  // The flow answers only while this screen and its reader exist.
  flow([this](Opened opened) {
    if (opened.song) showSong(std::move(*opened.song), std::move(opened.file));
    if (opened.failure) showSnackBar(QString::fromStdString(openFailureMessage(opened.failure)));
    opening_ = false;
    rebuild();
  });
}

void PracticeScreen::showSnackBar(const QString& text) {
  snackBar_->setText(text);
  snackBar_->adjustSize();
  placeSnackBar();
  snackBar_->show();
  snackBar_->raise();
  snackTimer_.start();
}

void PracticeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (snackBar_ && snackBar_->isVisible()) placeSnackBar();
}

// Centred over the bottom edge.
void PracticeScreen::placeSnackBar() {
  snackBar_->move((width() - snackBar_->width()) / 2, height() - snackBar_->height() - 24);
}

}  // namespace kestrum

namespace kestrum {

void PracticeScreen::setChords(bool on) {
  activeRun().pause();
  laneMode_ = on;
  rebuild();
  syncTicker();
  ear_->setInstrument(activeRun().timeline().song().instrument);
}

void PracticeScreen::rebuildLane(bool keepPlace) {
  const bool hadLoop = laneRun_->loop().has_value();
  TabSong song = songFromLane(lane_);
  const std::optional<LoopRange> loop = loopRangeFor(song, loopStartBar_, loopEndBar_);
  laneRun_->load(std::move(song), keepPlace);
  if (hadLoop) laneRun_->setLoop(loop);
  rebuild();
}

void PracticeScreen::acceptLane(const LaneDrag& drag, int index) {
  std::vector<LaneChord> lane = acceptLaneDrop(lane_, drag, index);
  if (lane == lane_) return;
  lane_ = std::move(lane);
  rebuildLane(true);
}

void PracticeScreen::setLaneDuration(int index, int durationMs) {
  lane_ = kestrum::setLaneDuration(lane_, index, durationMs);
  rebuildLane(true);
}

void PracticeScreen::removeLane(int index) {
  lane_ = removeLaneChord(lane_, index);
  rebuildLane(false);
}

}  // namespace kestrum
