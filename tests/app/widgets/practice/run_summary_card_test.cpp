/*
 * Checks the advice text worked out from a practice run, and the card that presents the result
 * when the run ends. The tests drive a real PracticeRun frame by frame with playTo, pluck notes at
 * chosen offsets or leave them out, and compare the wording of adviceFor. The card tests place the
 * card on a stage of fixed size. They finish the run there and follow the card through sliding in,
 * closing and starting again, moving its animations to their end by hand so that no real time has
 * to pass.
 */
#include "app/widgets/practice/run_summary_card.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>

#include "../../../support/chord_evidence.h"
#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "run_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// One note at the start of each 2400 ms bar.
TabSong oneNotePerBar(int bars) {
  std::vector<int> times;
  std::vector<SongBar> barList;
  for (int i = 0; i < bars; ++i) {
    times.push_back(i * 2400);
    // A bar holds four beats, and at the 100 bpm of singles() a beat is 600 ms, so 4 * 600 = 2400.
    barList.push_back({i * 2400, (i + 1) * 2400, 4});
  }
  return singles(times, barList);
}

// Plucks each moment's note `offsetsMs` off its time (negative early), then plays to the end.
void playWithOffsets(PracticeRun& run, const std::vector<std::optional<double>>& offsetsMs) {
  run.play();
  const auto& moments = run.timeline().moments();
  for (std::size_t i = 0; i < offsetsMs.size(); ++i) {
    // An empty offset leaves the note unplucked, which makes it a miss.
    if (!offsetsMs[i]) continue;
    playTo(run, moments[i].timeMs);  // lands exactly: the frames are whole milliseconds
    // The playhead stands exactly on the note, so the deviation travels in the second argument
    // with its sign turned: a note 15 ms late is plucked with -15.
    run.pluck(60, -*offsetsMs[i]);
  }
  // Playing on past the end lets the last note's chance run out and the run finish. playTo stops
  // by itself once the run no longer plays.
  playTo(run, run.timeline().lengthMs() + 1000);
}

TEST(RunSummaryAdvice, TimingLines) {
  struct Case {
    std::vector<std::optional<double>> offsets;
    const char* advice;
  };
  // The cases sit close to the limit. 14.4 still counts as on the beat, while 14 and 15 in turn
  // centre on 14.5, which is reported as 15 ms late.
  const Case cases[] = {
      {{8, 8, 8, 8}, "Your timing sits right on the beat."},
      {{14.4, 14.4, 14.4, 14.4}, "Your timing sits right on the beat."},
      {{14, 15, 14, 15}, "You tend to play about 15 ms late. Get the finger down sooner."},
      {{-32.4, -32.4, -32.4, -32.4},
       "You tend to play about 32 ms early. Let the note come to the line."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    PracticeRun run(singles({0, 600, 1200, 1800}));
    playWithOffsets(run, c.offsets);
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(adviceFor(run), c.advice);
  }
}

TEST(RunSummaryAdvice, WrongNotesNothingHeardAndMissedBars) {
  PracticeRun silent(oneNotePerBar(10));
  playWithOffsets(silent, {});
  // With this many missed bars the text gives their count, where the shorter lists below name the
  // bars.
  EXPECT_EQ(adviceFor(silent), "Nothing was heard on this run.\nMissed notes were in 10 bars.");

  PracticeRun strays(singles({0, 600}));  // no bars: its misses name none
  strays.play();
  playTo(strays, 0);
  // The song expects MIDI 60, so 64 is a wrong note. No note has been hit yet, which is why the
  // advice has no timing line.
  strays.pluck(64, 0);
  EXPECT_EQ(adviceFor(strays), "1 sound was a wrong or extra note.");
  strays.pluck(65, 0);
  EXPECT_EQ(adviceFor(strays), "2 sounds were wrong or extra notes.");

  // Two C chords on time, one played without its G3, the other without its E3 (C4 and E4 are
  // octaves of lower notes and are not verified).
  std::vector<TabNote> chordNotes;
  for (int ms : {0, 1200}) {
    int string = 5;
    for (int midi : {48, 52, 55, 60, 64}) chordNotes.push_back({ms, string--, 0, 300, midi, std::nullopt});
  }
  PracticeRun chords(TabSong("c", 100, chordNotes, Instrument::guitar));
  chords.play();
  const auto strum = [&](int ms, std::int64_t id, std::initializer_list<int> rang) {
    playTo(chords, ms);
    // The attack reports the lowest note, and the evidence that follows says which notes rang.
    // Both carry the same id, which ties them to one strum.
    chords.attack(id, 48, 0);
    std::vector<std::pair<int, float>> sounding;
    for (int midi : rang) sounding.emplace_back(midi, midi == 48 ? 1.0f : 0.8f);
    chords.evidence(id, testing::evidenceOfNotes(sounding));
  };
  strum(0, 1, {48, 52});
  EXPECT_EQ(adviceFor(chords), "Your timing sits right on the beat.\n1 chord was missing a string.");
  strum(1200, 2, {48, 55});
  EXPECT_EQ(adviceFor(chords), "Your timing sits right on the beat.\n2 chords were missing a string.");

  // Bars 2 and 5 missed, bar 5 twice; one note early by 20 ms among the rest.
  std::vector<SongBar> bars;
  for (int i = 0; i < 6; ++i) bars.push_back({i * 2400, (i + 1) * 2400, 4});
  // The notes at 9600 and 10800 both lie in bar 5, which runs from 9600 to 12000. Missing both
  // must still name that bar once.
  PracticeRun some(singles({0, 2400, 4800, 7200, 9600, 10800, 12000}, bars));
  playWithOffsets(some, {-20, std::nullopt, 0, 0, std::nullopt, std::nullopt, 0});
  EXPECT_EQ(barsWithMisses(some), (std::vector<int>{2, 5}));
  EXPECT_EQ(adviceFor(some),
            "Your timing sits right on the beat.\nMissed notes were in bars 2, 5.");

  PracticeRun one(oneNotePerBar(4));
  playWithOffsets(one, {0, 0, std::nullopt, 0});
  EXPECT_EQ(adviceFor(one), "Your timing sits right on the beat.\nMissed notes were in bar 3.");
}

// The card's parent is a stage of 1000 by 336, and the position checks are computed from those
// numbers.
struct Stage {
  QWidget stage;
  PracticeRun run{singles({0, 600, 1200, 1800})};
  RunSummaryCard* card;

  Stage() {
    stage.resize(1000, 336);
    card = new RunSummaryCard(&run, &stage);
    stage.show();
  }
  void finishWithOneMiss() { playWithOffsets(run, {0, 0, 0, std::nullopt}); }
  void settleAnimations() {
    // Jumping to the end of the duration puts an animation in its final state without waiting for
    // the event loop.
    for (auto* a : card->findChildren<QVariantAnimation*>()) a->setCurrentTime(a->duration());
  }
  double opacity() {
    auto* effect = static_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
    // A disabled effect does not change the painting, so the card then counts as fully opaque.
    return effect->isEnabled() ? effect->opacity() : 1.0;
  }
  int centredTop() { return (336 - card->height()) / 2; }
  QPushButton* button(const QString& text) {
    for (auto* b : card->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  bool hasLabel(const QString& text) {
    for (auto* l : card->findChildren<QLabel*>())
      if (l->text() == text) return true;
    return false;
  }
};

TEST(RunSummaryCard, SlidesAndFadesInWhenTheRunFinishes) {
  Stage s;
  EXPECT_FALSE(s.card->isVisible());
  EXPECT_TRUE(s.card->testAttribute(Qt::WA_TransparentForMouseEvents));

  s.finishWithOneMiss();
  ASSERT_TRUE(s.run.finished());
  EXPECT_TRUE(s.card->shown());
  EXPECT_TRUE(s.card->isVisible());
  EXPECT_FALSE(s.card->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(s.card->objectName(), "run-summary");
  EXPECT_EQ(s.card->width(), 430);
  // The card keeps 28 px from the right edge: 1000 - 28 - 430 = 542.
  EXPECT_EQ(s.card->x(), 1000 - 28 - 430);
  EXPECT_DOUBLE_EQ(s.opacity(), 0.0);
  // It starts lower than its resting place by 12% of its height and slides up from there.
  EXPECT_NEAR(s.card->y(), s.centredTop() + 0.12 * s.card->height(), 1);
  s.settleAnimations();
  EXPECT_EQ(s.card->y(), s.centredTop());
  EXPECT_DOUBLE_EQ(s.opacity(), 1.0);

  // Three of the four notes were hit in a row before the miss, which gives 75%, a streak of 3 and
  // one missed.
  for (const char* text : {"75%", "Best streak  3", "3", "0", "1", "ON TIME", "MISSED"})
    EXPECT_TRUE(s.hasLabel(text)) << text;
  EXPECT_EQ(s.card->findChild<QLabel*>("advice")->text(), "Your timing sits right on the beat.");

  const QImage image = snapshot(*s.card);
  // x = 215 is the middle of the 430 px width, away from the corners.
  const QColor edge = image.pixelColor(215, 0);  // the gold hairline, not the dark fill
  EXPECT_GT(edge.value(), 150);
  EXPECT_NEAR(edge.hue(), colors::qcolor(colors::kAccent).hue(), 4);
  EXPECT_TRUE(isNear(image.pixelColor(215, 40), colors::qcolor(colors::kPanel), 3));
  EXPECT_GT(countNear(image, QRect(0, 0, 200, 90), colors::qcolor(colors::kLightAccent)), 20);
}

TEST(RunSummaryCard, CloseThenAgainShowsItAtTheNextEnd) {
  Stage s;
  s.finishWithOneMiss();
  s.settleAnimations();
  s.button("Close")->click();
  // shown() turns false at once, while the widget stays visible until the fade has ended. Mouse
  // clicks already pass through in the meantime.
  EXPECT_FALSE(s.card->shown());
  EXPECT_TRUE(s.card->testAttribute(Qt::WA_TransparentForMouseEvents));
  s.settleAnimations();
  EXPECT_FALSE(s.card->isVisible());

  s.run.setSpeed(0.5);  // a change that leaves the run finished keeps the card closed
  EXPECT_FALSE(s.card->shown());

  s.button("Again")->click();
  EXPECT_TRUE(s.run.playing());
  EXPECT_FALSE(s.run.finished());
  // 5000 ms is well past the last note at 1800. Nothing is plucked this time, so the card must
  // replace its old numbers with 0% and 4 missed.
  playTo(s.run, 5000);
  EXPECT_TRUE(s.run.finished());
  EXPECT_TRUE(s.card->shown());
  EXPECT_TRUE(s.hasLabel("0%"));
  EXPECT_TRUE(s.hasLabel("4"));
  EXPECT_EQ(s.card->findChild<QLabel*>("advice")->text(), "Nothing was heard on this run.");
}

}  // namespace
}  // namespace kestrum
