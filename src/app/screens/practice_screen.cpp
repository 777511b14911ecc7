/*
 * Builds the practice page and links its controls to the session, which gives access to the song
 * run, the chord lane, the input and the opening of files. Clicks, keys and drags call the session
 * or the active run; the session announces a change, and the show methods read its state again and
 * hand it to the widgets. The heading, stage, dock, feedback and summary serve both the song and
 * the chord lane, and are pointed at the other run when the active one changes. The timing check,
 * the tuner and the tuning prompt block the keys while open. Teardown keeps a fixed order, since
 * widgets listen to what the session holds.
 */
#include "app/screens/practice_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/audio/backing_band.h"
#include "app/import/open_guitar_pro.h"
#include "app/screens/practice_history.h"
#include "app/widgets/practice/practice_keys.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/chords/chord_panel.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "app/widgets/controls.h"
#include "app/widgets/instrument_switch.h"
#include "app/widgets/practice/band_controls.h"
#include "app/widgets/practice/feedback_strip.h"
#include "app/widgets/practice/finger_legend.h"
#include "app/widgets/practice/input_bar.h"
#include "app/widgets/practice/neck_picker.h"
#include "app/widgets/practice/run_summary_card.h"
#include "app/widgets/practice/song_heading.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "app/widgets/practice/transport_dock.h"
#include "app/widgets/room.h"
#include "app/widgets/stage/stage_view.h"
#include "core/music/bar_seek.h"

namespace kestrum {

// The page's widgets come first, since bindSession() runs the show methods, which write to them
// without asking whether they exist. The listeners come before session_.start(), so a change made
// by the start is already heard.
PracticeScreen::PracticeScreen(SettingsStore& store, std::unique_ptr<GuitarEar> ear, QWidget* parent)
    : QWidget(parent), store_(store), session_(store, std::move(ear)) {
  setObjectName(QStringLiteral("practice-screen"));
  setFocusPolicy(Qt::StrongFocus);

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
  column->setContentsMargins(28, 16, 28, 10);
  column->setSpacing(10);

  auto* topBar = new QHBoxLayout;
  auto* brand = textLabel(brandStyle(), QStringLiteral("Kestrum"));
  topBar->addWidget(brand);
  topBar->addSpacing(20);
  instrumentSwitch_ = new InstrumentSwitch(songRun().timeline().song().instrument, page_);
  connect(instrumentSwitch_, &InstrumentSwitch::changed, this, [this](Instrument i) { switchInstrument(i); });
  topBar->addWidget(instrumentSwitch_);
  topBar->addStretch(1);
  openButton_ = new QPushButton(QStringLiteral("Open"), page_);
  openButton_->setObjectName(QStringLiteral("open"));
  takesKeyboard(openButton_);
  setButtonKind(openButton_, ButtonKind::outlined);
  openButton_->setToolTip(keys::withKey(QStringLiteral("Open a Guitar Pro file"), keys::kOpen));
  connect(openButton_, &QPushButton::clicked, this, [this] { open(); });
  topBar->addWidget(openButton_);
  songsButton_ = new QPushButton(QStringLiteral("Songs"), page_);
  songsButton_->setObjectName(QStringLiteral("songs"));
  takesKeyboard(songsButton_);
  setButtonKind(songsButton_, ButtonKind::outlined);
  songsButton_->setToolTip(keys::withKey(QStringLiteral("The songs you played"), keys::kSongs));
  songsButton_->hide();  // until a history is attached
  // history_ is used unchecked: the button stays hidden until attachHistory() has set it, and
  // press() in bindCommandKeys() passes over a hidden button. The Progress button relies on the
  // same rule.
  connect(songsButton_, &QPushButton::clicked, this, [this] { history_->showShelf(); });
  topBar->addWidget(songsButton_);
  // The song's progress at any time, not only from a finished run's card.
  progressButton_ = new QPushButton(QStringLiteral("Progress"), page_);
  progressButton_->setObjectName(QStringLiteral("top-progress"));
  takesKeyboard(progressButton_);
  setButtonKind(progressButton_, ButtonKind::outlined);
  progressButton_->setToolTip(keys::withKey(QStringLiteral("How this song has gone"), keys::kProgress));
  progressButton_->hide();  // until a history is attached
  connect(progressButton_, &QPushButton::clicked, this, [this] { history_->showProgress(); });
  topBar->addWidget(progressButton_);
  chordsButton_ = new QPushButton(QStringLiteral("Chords"), page_);
  chordsButton_->setObjectName(QStringLiteral("chords"));
  songButton_ = new QPushButton(QStringLiteral("Song"), page_);
  songButton_->setObjectName(QStringLiteral("song"));
  for (QPushButton* button : {chordsButton_, songButton_}) {
    takesKeyboard(button);
    setButtonKind(button, ButtonKind::outlined);
    topBar->addWidget(button);
  }
  chordsButton_->setToolTip(keys::withKey(QStringLiteral("Practise chord changes"), keys::kChords));
  songButton_->setToolTip(keys::withKey(QStringLiteral("Back to the song"), keys::kChords));
  connect(chordsButton_, &QPushButton::clicked, this, [this] { setChords(true); });
  connect(songButton_, &QPushButton::clicked, this, [this] { setChords(false); });
  column->addLayout(topBar);

  auto* headingRow = new QHBoxLayout;
  heading_ = new SongHeading(page_);
  headingRow->addWidget(heading_, 1);
  feedback_ = new FeedbackStrip(&songRun(), page_);
  headingRow->addWidget(feedback_, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addLayout(headingRow);

  chordPanel_ = new ChordPanel(
      {chordGroup_, chordSection_, lane()},
      {.onGroup =
           [this](ChordGroup group) {
             chordGroup_ = group;
             // A section picked in the former group does not carry over to the new one.
             chordSection_.clear();
             showLane();
           },
       .onSection =
           [this](const std::string& section) {
             chordSection_ = section;
             showLane();
           },
       .lane = {.accept = [this](const LaneDrag& drag, int index) { acceptLane(drag, index); },
                .setDuration = [this](int index, int ms) { setLaneDuration(index, ms); },
                .remove = [this](int index) { removeLane(index); }}},
      page_);
  chordPanel_->hide();
  column->addWidget(chordPanel_);

  stage_ = new StageView(&songRun(), store_.neck(), page_);
  stage_->setObjectName(QStringLiteral("staff"));
  column->addWidget(stage_, 1);  // the stage takes the height the controls leave
  // Lies over the stage and shows itself when a run has played to the end.
  summary_ = new RunSummaryCard(&songRun(), stage_);
  // A drop on the stage goes to the end of the lane: with three entries there, the new index is 3.
  // The target is switched off below until showActiveRun() finds the screen in lane mode.
  stageDrop_ = new LaneDropTarget(
      stage_, [this](bool hovered) { stage_->setHighlighted(hovered); },
      [this](const LaneDrag& drag) { acceptLane(drag, static_cast<int>(lane().size())); });
  stageDrop_->setEnabled(false);
  stage_->onSpan = [this](double fromMs, double toMs) { session_.loopBetween(fromMs, toMs); };

  dock_ = new TransportDock(&songRun(), page_);
  connect(dock_, &TransportDock::loopToggled, this, [this] { toggleLoop(); });
  connect(dock_, &TransportDock::loopBarsChosen, this, [this](int start, int end) { setLoopBars(start, end); });
  connect(dock_, &TransportDock::loopSpanChosen, this,
          [this](double fromMs, double toMs) { session_.loopBetween(fromMs, toMs); });
  dock_->addControls(new BandControls(band()));
  const auto showTrainer = [this] {
    dock_->setSpeedTrainer(session_.speedTrainer(), QString::fromStdString(speedTrainerTip(session_.trainer().params())));
  };
  // The dock is set from the session afterwards, not from the signal's value, so it shows the
  // state the session holds, with the matching tip.
  connect(dock_, &TransportDock::speedTrainerToggled, this, [this, showTrainer](bool on) {
    session_.setSpeedTrainer(on);
    showTrainer();
  });
  showTrainer();
  session_.onTrainedSpeed = [this](double from, double to) {
    showSnackBar(QString::fromStdString(trainedSpeedText(from, to, session_.trainer().params())));
  };
  // Tab goes through the band's switches before the position slider, as they read from the left.
  if (auto* metronome = dock_->findChild<QWidget*>(QStringLiteral("metronome")))
    QWidget::setTabOrder(metronome, dock_->findChild<QWidget*>(QStringLiteral("position")));
  column->addWidget(dock_);

  inputBar_ = new InputBar(&level(), page_);
  connect(inputBar_, &InputBar::picked, this, [this](EarSource source) {
    reopenInput([source](GuitarEar& ear, GuitarEar::Done done) { ear.choose(source, std::move(done)); });
  });
  connect(inputBar_, &InputBar::lookAgain, this, [this] {
    reopenInput([](GuitarEar& ear, GuitarEar::Done done) { ear.restart(std::move(done)); });
  });
  connect(inputBar_, &InputBar::volumeChosen, this, [this](double volume) { setVolume(volume); });
  connect(inputBar_, &InputBar::speakerChosen, this, [this](bool on) { setSpeakerOn(on); });
  connect(inputBar_, &InputBar::timingCheck, this, [this] { checkTiming(); });
  connect(inputBar_, &InputBar::delayStepped, this, [this](int stepMs) { session_.stepDelay(stepMs); });
  connect(inputBar_, &InputBar::delayReset, this, [this] { session_.resetDelay(); });
  connect(inputBar_, &InputBar::tune, this, [this] { openTuner(); });
  column->addWidget(inputBar_);

  bottomRow_ = new QWidget(page_);
  auto* bottomRow = new QHBoxLayout(bottomRow_);
  bottomRow->setContentsMargins(0, 0, 0, 0);
  bottomRow->addWidget(new FingerLegend(page_));
  bottomRow->addStretch(1);
  neckPicker_ = new NeckPicker(
      [this](const NeckTheme& theme) {
        // Stored first, because showNeck() reads the theme back from the store for both the picker
        // and the stage.
        store_.setNeck(theme);
        showNeck();
      },
      page_);
  bottomRow->addWidget(neckPicker_);
  column->addWidget(bottomRow_);
  column->addStretch(0);  // what a large window has left once the stage has all it takes
  scroll->setWidget(page_);

  bindKeys();
  bindSession();
  session_.start();

  // A cable plugged in later is noticed within two seconds.
  guitarSearch_.setInterval(2000);
  connect(&guitarSearch_, &QTimer::timeout, this, [this] {
    // The timer keeps running behind a hidden screen, but the search waits until the screen is
    // visible.
    if (isVisible()) session_.lookForGuitar();
  });
  guitarSearch_.start();

  // A child of the screen, not of the page, and in no layout: it stays put while the page scrolls,
  // and placeSnackBar() has to position it.
  snackBar_ = new QLabel(this);
  snackBar_->setObjectName(QStringLiteral("snack-bar"));
  snackBar_->setProperty("kind", "snack-bar");
  snackBar_->hide();
  snackTimer_.setSingleShot(true);
  snackTimer_.setInterval(4000);
  connect(&snackTimer_, &QTimer::timeout, snackBar_, &QWidget::hide);
}

// Undone by hand because of the order C++ would take: the members, session_ among them, go after
// this body, and QWidget deletes the remaining children only after that. Left to themselves, the
// page's controls would outlive the runs they listen to.
PracticeScreen::~PracticeScreen() {
  history_.reset();  // it listens to the song run
  guitarSearch_.stop();
  // The callbacks handed out hold weak pointers to this token and find it expired from here on. It
  // goes before the dialogs, so an answer that comes while they are deleted no longer touches the
  // session or the store.
  alive_.reset();
  sessionListeners_.clear();
  session_.onOpenFailure = nullptr;
  session_.onNewTuning = nullptr;
  delete tuningPrompt_;
  // They give the ear's callbacks back, so they go before the session.
  delete timingCheck_;
  delete tuner_;
  // The controls listen to the runs, the band and the level, so they go before them.
  delete page_;
}

void PracticeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The shortcuts answer while the focus is on the screen or inside it, so a newly shown screen
  // takes the focus to make the keys work.
  setFocus();
}

void PracticeScreen::bindKeys() {
  struct Binding {
    QKeySequence key;
    std::function<void()> action;
  };
  // The actions ask for activeRun() when the key is pressed, so the same key serves the song or
  // the chord lane, whichever is active then. Plus has four entries because it may arrive bare,
  // with Shift, from the keypad or as the equals key. F11 flips just the full-screen bit, so a
  // maximized window is maximized again afterwards.
  const Binding bindings[] = {
      {QKeySequence(Qt::Key_Space), [this] { if (canPlay()) activeRun().toggle(); }},
      {QKeySequence(Qt::Key_R), [this] { if (canPlay()) activeRun().restart(); }},
      {QKeySequence(Qt::Key_L), [this] { toggleLoop(); }},
      {keys::kLoopBar, [this] { session_.loopThisBar(); }},
      {QKeySequence(Qt::Key_Minus), [this] { activeRun().nudgeSpeed(-1); }},
      {QKeySequence(Qt::KeypadModifier | Qt::Key_Minus), [this] { activeRun().nudgeSpeed(-1); }},
      {QKeySequence(Qt::Key_Equal), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::ShiftModifier | Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::KeypadModifier | Qt::Key_Plus), [this] { activeRun().nudgeSpeed(+1); }},
      {QKeySequence(Qt::Key_F11), [this] { window()->setWindowState(window()->windowState() ^ Qt::WindowFullScreen); }},
  };
  for (const auto& b : bindings) bindKey(b.key, b.action);
  bindCommandKeys();
}

void PracticeScreen::bindKey(const QKeySequence& key, std::function<void()> action) {
  auto* shortcut = new QShortcut(key, this);
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  // Keys belong to an open dialog, whichever window the system thinks is active.
  connect(shortcut, &QShortcut::activated, this, [this, action = std::move(action)] {
    if (!dialogOpen()) action();
  });
}

// The keys of the screen's buttons: each does what its button does, only when it could be pressed.
void PracticeScreen::bindCommandKeys() {
  // isVisibleTo() asks whether the button or a parent below the window is hidden, which covers
  // buttons switched off by mode. click() sends the button's own signal, so key and mouse take the
  // same path.
  const auto press = [](QAbstractButton* button) {
    if (button->isVisibleTo(button->window()) && button->isEnabled()) button->click();
  };
  bindKey(keys::kOpen, [this, press] { press(openButton_); });
  bindKey(keys::kSongs, [this, press] { press(songsButton_); });
  bindKey(keys::kProgress, [this, press] { press(progressButton_); });
  // One key goes both ways: it presses Song in the chord lane and Chords outside it.
  bindKey(keys::kChords, [this, press] { press(session_.laneMode() ? songButton_ : chordsButton_); });
  // This button, like those for the band and the metronome, is made inside another widget and
  // looked up by object name at the press. press() uses the result at once, so the names here must
  // match those set there.
  bindKey(keys::kTune, [this, press] { press(inputBar_->findChild<QAbstractButton*>(QStringLiteral("tuner"))); });
  bindKey(keys::kBand, [this, press] { press(dock_->findChild<QAbstractButton*>(QStringLiteral("band"))); });
  bindKey(keys::kNeck, [this] { neckPicker_->pickNext(); });
  bindKey(keys::kMetronome,
          [this, press] { press(dock_->findChild<QAbstractButton*>(QStringLiteral("metronome"))); });
  for (const auto& [key, step] : {std::pair{keys::kBarBack, -1}, std::pair{keys::kBarForward, +1}}) {
    bindKey(key, [this, step] {
      if (!canPlay()) return;
      // No value means there is no bar to step to, and the run stays where it is.
      if (auto to = barStepStartMs(activeRun().timeline().song().bars, activeRun().positionMs(), step))
        activeRun().seek(*to);
    });
  }
}

void PracticeScreen::bindSession() {
  sessionListeners_.push_back(session_.activeRunChanged().listen([this] { showActiveRun(); }));
  sessionListeners_.push_back(session_.inputChanged().listen([this] { showInput(); }));
  sessionListeners_.push_back(session_.openingChanged().listen([this] { showOpening(); }));
  sessionListeners_.push_back(session_.loopChanged().listen([this] { showLoop(); }));
  sessionListeners_.push_back(session_.laneChanged().listen([this] { showLane(); }));
  sessionListeners_.push_back(session_.songShown().listen([this] {
    // Before attachHistory() there is nobody to tell. An empty shownFile() stands for a warm-up,
    // which PracticeHistory::songShown() stores under the instrument's warm-up key.
    if (history_) history_->songShown(session_.shownFile());
  }));
  session_.onOpenFailure = [this](const std::string& message) { showSnackBar(QString::fromStdString(message)); };
  session_.onNewTuning = [this](const std::string& tuning) {
    const QString name = QString::fromStdString(tuning);
    // Without an input the tuner cannot listen: the player is only told.
    if (!input() || !input()->source) {
      showSnackBar(QStringLiteral("This song is in %1.").arg(name));
      return;
    }
    // A question still open about an earlier song gives way to the new one, so there is one prompt
    // at a time.
    delete tuningPrompt_;
    QPointer<PracticeScreen> self(this);
    tuningPrompt_ = askToTune(this, name, [self] {
      if (self) self->openTuner();
    });
  };
  // The listeners tell of changes only, so the state at the start is shown by hand.
  showActiveRun();
  showInput();
  showOpening();
  showNeck();
}

// Points the shared widgets at the active run and shows or hides what belongs to the chord lane.
// The instrument switch and the Chords button go by the song run instead, so they keep to the
// song's instrument while the lane plays.
void PracticeScreen::showActiveRun() {
  const bool laneMode = session_.laneMode();
  heading_->setRun(&activeRun());
  instrumentSwitch_->setInstrument(songRun().timeline().song().instrument);
  chordsButton_->setVisible(songRun().timeline().song().instrument == Instrument::guitar);
  const char* chordsKind = laneMode ? "filled" : "outlined";
  if (chordsButton_->property("kind").toString() != QLatin1String(chordsKind))
    setButtonKind(chordsButton_, laneMode ? ButtonKind::filled : ButtonKind::outlined);
  songButton_->setVisible(laneMode);
  stage_->setRun(&activeRun());
  dock_->setRun(&activeRun());
  feedback_->setRun(&activeRun());
  summary_->setRun(&activeRun());
  stageDrop_->setEnabled(laneMode);
  chordPanel_->setVisible(laneMode);
  // The chord panel has its own finger legend; its room goes to the palette.
  bottomRow_->setVisible(!laneMode);
  // These three depend on the lane mode or the active run, so they are refreshed even if the
  // opening, the lane and the loop have not changed themselves.
  showOpening();
  showLane();
  showLoop();
}

void PracticeScreen::showOpening() {
  const bool opening = session_.opening();
  dock_->setCanPlay(canPlay());
  openButton_->setText(opening ? QStringLiteral("Opening…") : QStringLiteral("Open"));
  openButton_->setEnabled(!opening);
  // The chord lane cannot be entered while a file is opening; once in it, the button stays
  // enabled.
  chordsButton_->setEnabled(session_.laneMode() || !opening);
}

void PracticeScreen::showLoop() {
  // Twelve bars give 11, the last index counted from 0. The size is cast before the subtraction,
  // so a song without bars gives -1, raised to 0, and no huge unsigned number. A loop without an
  // end of its own is shown as reaching this bar.
  const int lastBar = std::max(0, static_cast<int>(activeRun().timeline().song().bars.size()) - 1);
  dock_->setLoopBars(session_.loopStartBar(), session_.loopEndBar().value_or(lastBar));
}

void PracticeScreen::showLane() {
  // Changes outside lane mode are not passed to the hidden panel; showActiveRun() calls this on
  // entering the lane, and the panel catches up.
  if (session_.laneMode()) chordPanel_->setState({chordGroup_, chordSection_, lane()});
}

void PracticeScreen::showInput() {
  // The values are matched by position, so their order must follow that of the input bar's state.
  inputBar_->setState({input(), inputFailed(), reopening(), volume(), speakerOn(), measuredDelayMs(),
                       session_.monitorLagMs(), session_.delayStepped(), session_.checkedDelayMs()});
}

void PracticeScreen::showNeck() {
  neckPicker_->setSelected(store_.neck());
  stage_->setTheme(store_.neck());
}

void PracticeScreen::checkTiming() {
  // No input and an input without a route both end up as nullopt, and no check opens: a delay is
  // kept per route, so there would be nothing to keep it under.
  const std::optional<std::string> route = input() ? input()->route() : std::nullopt;
  if (!route || dialogOpen()) return;
  activeRun().pause();
  std::weak_ptr<bool> alive = alive_;
  // The delay belongs to the route measured, even if the input changes meanwhile.
  timingCheck_ = showTimingCheck(
      this, ear(),
      [this, alive, route = *route](std::optional<double> delayMs) {
        // An empty delay means the check brought no result, and the one kept before stays.
        if (alive.expired() || !delayMs) return;
        session_.keepDelay(route, *delayMs);
      },
      checkClocks_ ? checkClocks_() : nullptr);
}

bool PracticeScreen::dialogOpen() const {
  // A dialog that exists but is hidden does not count, so it blocks neither the keys nor the next
  // dialog.
  return (timingCheck_ && timingCheck_->isVisible()) || (tuner_ && tuner_->isVisible()) ||
         (tuningPrompt_ && tuningPrompt_->isVisible());
}

void PracticeScreen::openTuner() {
  if (!input() || !input()->source || dialogOpen()) return;
  activeRun().pause();
  // Taken from the active run, so the tuner gets the chord lane's strings while the lane is active
  // and the song's otherwise.
  const auto open = activeRun().timeline().song().openStrings();
  tuner_ = showTuner(this, ear(), {open.begin(), open.end()}, store_.tunerA4Hz(),
                     [this](double a4Hz) { store_.setTunerA4Hz(a4Hz); });
}

void PracticeScreen::open() {
  session_.openThrough([this](GuitarProReader& reader, std::function<void(Opened)> done) {
    files_->setFolder(store_.openFolder());
    // The folder is kept once a file was picked there, whether or not it could be read.
    auto remember = [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](Opened opened) {
      // Only the screen's own store and file picker depend on the token. done is called either
      // way, so the session gets its answer even if the screen is going.
      if (!alive.expired()) store_.setOpenFolder(files_->folder());
      done(std::move(opened));
    };
    openGuitarPro(this, reader, *files_, std::move(remember), songRun().timeline().song().instrument);
  });
}

void PracticeScreen::switchInstrument(Instrument instrument) {
  const std::optional<OpenedFile> file = session_.shownFile();
  // Without a file a warm-up is showing, and chooseInstrument() takes over. With one, the same
  // file is opened at a part for the chosen instrument, from a copy, so the request holds even if
  // another file is shown before it runs.
  if (!file) return chooseInstrument(instrument);
  session_.openAfter([this, file = *file, instrument](GuitarProReader& reader, std::function<void(Opened)> done) {
    // The instrument is the player's once its song is there; a file that fails now keeps both.
    auto chosen = [this, alive = std::weak_ptr<bool>(alive_), instrument, done = std::move(done)](Opened opened) {
      if (!alive.expired() && opened.song) store_.setInstrument(instrument);
      done(std::move(opened));
    };
    openPartFor(this, reader, file, instrument, std::move(chosen));
  });
}

void PracticeScreen::openFile(const QString& path, std::optional<std::size_t> part) {
  // The current instrument is read when the session runs this, not when the file was asked for, so
  // a request that had to wait goes by the song shown by then. Unlike open(), this leaves the
  // remembered folder alone.
  session_.openAfter([this, path, part](GuitarProReader& reader, std::function<void(Opened)> done) {
    openGuitarProFile(this, reader, path, part, std::move(done), songRun().timeline().song().instrument);
  });
}

void PracticeScreen::attachHistory(SongHistory& history) {
  // PracticeHistory keeps a reference to the given history, which must therefore outlive the
  // screen. If the screen is already visible, its constructor also starts opening the last song;
  // otherwise that waits for the first show event.
  history_ = std::make_unique<PracticeHistory>(*this, history);
  songsButton_->show();
  progressButton_->show();
}

void PracticeScreen::showSnackBar(const QString& text) {
  snackBar_->setText(text);
  // The size has to be settled before placing, which computes from it. Starting a timer that still
  // runs begins its four seconds anew, so a second message gets its full time.
  snackBar_->adjustSize();
  placeSnackBar();
  snackBar_->show();
  snackBar_->raise();
  snackTimer_.start();
}

void PracticeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can arrive before the constructor has made the label. A hidden one needs no move, as
  // showSnackBar() places it anew.
  if (snackBar_ && snackBar_->isVisible()) placeSnackBar();
}

// Centred over the bottom edge.
void PracticeScreen::placeSnackBar() {
  // In a window of 1000 by 800 a label of 300 by 40 lands at 350, 736, which leaves 24 below it. A
  // label wider than the window gets a negative x and is cut evenly on both sides.
  snackBar_->move((width() - snackBar_->width()) / 2, height() - snackBar_->height() - 24);
}

}  // namespace kestrum
