#include "app/screens/practice_history.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <cmath>

#include "app/audio/backing_band.h"
#include "app/screens/practice_screen.h"
#include "app/screens/practice_session.h"
#include "app/theme/text_style.h"
#include "app/widgets/history/progress_view.h"
#include "app/widgets/history/song_shelf.h"
#include "app/widgets/practice/run_summary_card.h"
#include "core/data/demo_song.h"
#include "core/data/song_mix.h"

namespace kestrum {

namespace {
QString percent(double share) { return QStringLiteral("%1 %").arg(std::lround(share * 100)); }
const QString kMixSetting = QStringLiteral("mix");
const QString kPracticeSetting = QStringLiteral("practice");
const QString kLevelSetting = QStringLiteral("band_level");
}  // namespace

QString goneFileText(const QString& path) { return QStringLiteral("That file is no longer at %1.").arg(path); }

QString bestAndLastText(double best, std::optional<double> last) {
  const QString text = QStringLiteral("Best ") + percent(best);
  return last ? text + QStringLiteral(" · last time ") + percent(*last) : text;
}

PracticeHistory::PracticeHistory(PracticeScreen& screen, SongHistory& history)
    : screen_(screen),
      history_(history),
      card_(screen.findChild<RunSummaryCard*>(QStringLiteral("run-summary"))),
      current_(entryFor(std::nullopt)),
      recorder_(screen.songRun(), [this](RunRecord record) { recorded(record); }) {
  card_->offerProgressFor(&screen.songRun());
  // A fader's drag is kept once it rests, not at every step.
  mixTimer_.setSingleShot(true);
  mixTimer_.setInterval(kMixRestMs);
  connect(&mixTimer_, &QTimer::timeout, this, [this] { keepPendingMix(); });
  // Back from the chord lane the band plays the song again, with the song's mix.
  laneMode_ = screen_.laneMode();
  activeRun_ = screen_.session().activeRunChanged().listen([this] {
    const bool was = laneMode_;
    laneMode_ = screen_.laneMode();
    if (was && !laneMode_) recallMix();
  });
  recallMix();
  // The song run's speed and loop, and the lane, are the song's own.
  practiceListeners_.push_back(screen_.songRun().transport().listen([this] { keepPractice(); }));
  practiceListeners_.push_back(screen_.session().laneChanged().listen([this] { keepPractice(); }));
  recallPractice();
  connect(card_, &RunSummaryCard::progressAsked, this, [this] { showProgress(); });
  // The last song opens once the screen is shown: the opening flow gives nothing to a hidden one.
  screen_.installEventFilter(this);
  if (screen_.isVisible()) startUp();
}

PracticeHistory::~PracticeHistory() {
  screen_.removeEventFilter(this);
  keepPendingMix();
  recorder_.finish();  // a looped run still going is kept
}

bool PracticeHistory::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &screen_ && event->type() == QEvent::Show && !started_) startUp();
  return QObject::eventFilter(watched, event);
}

void PracticeHistory::startUp() {
  // Set first, so that showing the screen again later does not reopen the last song over the one
  // in use.
  started_ = true;
  if (const QString problem = history_.takeProblem(); !problem.isEmpty()) screen_.showSnackBar(problem);
  const std::optional<SongEntry> last = history_.lastSong();
  if (!last || last->path.isEmpty()) return;  // a warm-up, which is already there
  if (!QFileInfo::exists(last->path)) return screen_.showSnackBar(goneFileText(last->path));
  screen_.openFile(last->path, static_cast<std::size_t>(last->key.partIndex));
}

SongEntry PracticeHistory::entryFor(const std::optional<OpenedFile>& file) const {
  const TabSong& song = screen_.songRun().timeline().song();
  SongEntry entry;
  entry.instrument = song.instrument;
  entry.title = qstr(song.title);
  if (!file) {
    entry.key = warmUpKey(song.instrument);
    return entry;
  }
  // The key is made from the file's bytes, not its path, so a file that is moved or renamed keeps
  // its runs.
  entry.key = {fileHashOf(file->bytes), static_cast<int>(file->partIndex)};
  entry.path = QFileInfo(file->path).absoluteFilePath();
  entry.part = qstr(file->partName);
  // The song's title ends with its part's name; the shelf shows the part on its own line.
  const QString suffix = QStringLiteral(" \u2014 ") + entry.part;
  // With the title "Blue Bird — Bass" and the part "Bass", the suffix is " — Bass" and the title
  // becomes "Blue Bird".
  if (!entry.part.isEmpty() && entry.title.endsWith(suffix)) entry.title.chop(suffix.size());
  return entry;
}

void PracticeHistory::keepMixSoon(const SongKey& key, const SongMix& mix) {
  if (pendingMix_ && pendingMix_->first != key) keepPendingMix();
  pendingMix_ = {key, mix};
  mixTimer_.start();
}

void PracticeHistory::keepPendingMix() {
  mixTimer_.stop();
  if (!pendingMix_) return;
  history_.keepSongSetting(pendingMix_->first, kMixSetting, QString::fromStdString(encodeSongMix(pendingMix_->second)));
  pendingMix_.reset();
}

void PracticeHistory::recallMix() {
  if (screen_.laneMode()) return;
  keepPendingMix();
  std::optional<SongMix> mix;
  if (const std::optional<QString> text = history_.songSetting(current_.key, kMixSetting))
    mix = parseSongMix(text->toStdString());
  screen_.band().recallMix(mix, [self = QPointer<PracticeHistory>(this), key = current_.key](const SongMix& now) {
    if (self) self->keepMixSoon(key, now);
  });
  // The band's level for this song, measured once per SoundFont.
  std::optional<BandLevel> level;
  if (const std::optional<QString> text = history_.songSetting(current_.key, kLevelSetting))
    level = parseBandLevel(text->toStdString());
  screen_.band().recallLevel(level, [self = QPointer<PracticeHistory>(this), key = current_.key](const BandLevel& now) {
    if (self) self->history_.keepSongSetting(key, kLevelSetting, QString::fromStdString(encodeBandLevel(now)));
  });
}

SongPractice PracticeHistory::practiceNow() {
  PracticeSession& session = screen_.session();
  const PracticeRun& run = session.songRun();
  SongPractice practice;
  practice.speed = run.speed();
  if (run.loop()) {
    const int lastBar = std::max(0, static_cast<int>(run.timeline().song().bars.size()) - 1);
    practice.loop = LoopBars{session.loopStartBar(), session.loopEndBar().value_or(lastBar)};
  }
  practice.lane = session.lane();
  return practice;
}

void PracticeHistory::keepPractice() {
  if (recalling_ || &screen_.songRun().timeline() != practiceTimeline_) return;
  SongPractice now = practiceNow();
  if (now == keptPractice_) return;
  history_.keepSongSetting(current_.key, kPracticeSetting, QString::fromStdString(encodeSongPractice(now)));
  keptPractice_ = std::move(now);
}

void PracticeHistory::recallPractice() {
  std::optional<SongPractice> kept;
  if (const std::optional<QString> text = history_.songSetting(current_.key, kPracticeSetting))
    kept = parseSongPractice(text->toStdString());
  const SongPractice practice = kept.value_or(SongPractice{});
  PracticeSession& session = screen_.session();
  recalling_ = true;
  session.songRun().setSpeed(practice.speed);
  session.setLane(practice.lane);
  // A loop whose bars this song does not have (the file changed) is left out; a song without bars
  // loops whole.
  const int bars = static_cast<int>(session.songRun().timeline().song().bars.size());
  if (practice.loop && !session.laneMode() && practice.loop->to < std::max(bars, 1))
    session.setLoopBars(practice.loop->from, practice.loop->to);
  recalling_ = false;
  practiceTimeline_ = &session.songRun().timeline();
  keptPractice_ = practiceNow();
}

void PracticeHistory::songShown(const std::optional<OpenedFile>& file) {
  current_ = entryFor(file);
  history_.rememberSong(current_, QDateTime::currentMSecsSinceEpoch());
  recallMix();
  recallPractice();
  ++recordings_;
  card_->setHistoryLine({});
}

QString waitingPickText(const QString& title) {
  return QStringLiteral("%1 opens as soon as the file being read is ready.").arg(title);
}

QString notSavedText(const QString& reason) { return QStringLiteral("This run could not be saved: %1.").arg(reason); }

// The card speaks of the remembered shares only once the run is in the file; an answer that comes
// after another run or song is no longer the card's.
void PracticeHistory::recorded(const RunRecord& record) {
  const BestAndLast before = history_.bestAndLast(current_.key);
  const int serial = ++recordings_;
  card_->setHistoryLine({});
  const QString shares = bestAndLastText(std::max(before.best.value_or(0), record.onTimeShare()), before.last);
  history_.recordRun(current_, record, QDateTime::currentMSecsSinceEpoch(),
                     [self = QPointer<PracticeHistory>(this), serial, shares](const QString& failure) {
                       if (!self || serial != self->recordings_) return;
                       self->card_->setHistoryLine(failure.isEmpty() ? shares : notSavedText(failure));
                     });
}

// The files played, newest first, then the warm-ups, the player's instrument's first: always
// there, so a warm-up is one pick away whatever is open.
std::vector<ShelfSong> PracticeHistory::shelfSongs() {
  std::vector<ShelfSong> songs = history_.shelf();
  const Instrument player = screen_.songRun().timeline().song().instrument;
  for (Instrument instrument : {player, player == Instrument::guitar ? Instrument::bass : Instrument::guitar}) {
    ShelfSong warmUp;
    warmUp.song.key = warmUpKey(instrument);
    warmUp.song.instrument = instrument;
    warmUp.song.title = qstr(warmUpFor(instrument).title);
    warmUp.song.part = qstr(label(instrument));
    warmUp.bestShare = history_.bestAndLast(warmUp.song.key).best;
    songs.push_back(std::move(warmUp));
  }
  return songs;
}

SongShelf* PracticeHistory::showShelf() {
  if (!shelf_) {
    shelf_ = new SongShelf(&screen_);
    shelf_->setAttribute(Qt::WA_DeleteOnClose);
    connect(shelf_, &SongShelf::chosen, this, [this](const ShelfSong& song) {
      if (song.song.path.isEmpty()) {  // a warm-up, which is no file
        shelf_->close();
        return screen_.chooseInstrument(song.song.instrument);
      }
      if (!QFileInfo::exists(song.song.path)) return shelf_->showGone(song);
      shelf_->close();
      if (screen_.opening()) screen_.showSnackBar(waitingPickText(song.song.title));
      screen_.openFile(song.song.path, static_cast<std::size_t>(song.song.key.partIndex));
    });
    connect(shelf_, &SongShelf::forgetAsked, this, [this](const SongKey& key) {
      history_.forgetSong(key);
      shelf_->setSongs(shelfSongs());
    });
  }
  shelf_->setSongs(shelfSongs());
  shelf_->open();
  return shelf_;
}

ProgressView* PracticeHistory::showProgress() {
  delete progress_;
  const TabSong& song = screen_.songRun().timeline().song();
  const QString title = current_.part.isEmpty() ? current_.title : current_.title + QStringLiteral(" · ") + current_.part;
  progress_ = new ProgressView(title, history_.progress(current_.key), static_cast<int>(song.bars.size()), &screen_);
  progress_->setAttribute(Qt::WA_DeleteOnClose);
  // Not modal: a window blocked by a modal one never hears a close request, and the player may
  // want to close Kestrum with its progress still open.
  progress_->show();
  progress_->raise();
  progress_->activateWindow();
  return progress_;
}

}  // namespace kestrum
