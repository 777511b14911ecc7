/*
 * Checks how playing techniques such as bends, slides and palm mutes are drawn on the stage. Small
 * builders make notes with their technique timings filled in by hand, and songOf() turns them into
 * songs. The golden test paints such a song through stageOf() and compares it with a stored PNG by
 * differingShare(). The other tests leave pixels aside: they count the marks and shapes a song
 * yields, check how bend amounts are written, and see that a painter follows its run to a newly
 * loaded song.
 */
#include "app/widgets/stage/technique_marks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/theme/kestrum_theme.h"
#include "app/widgets/stage/board_painter.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_painter.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"

namespace kestrum {
namespace {

constexpr int kBpm = 120;
constexpr int kBeatMs = 60000 / kBpm;
// Open strings as MIDI pitches, string 1 (64, the high E) first. at() indexes with string - 1, so
// a string number must be 1 to 6.
constexpr int kOpen[] = {64, 59, 55, 50, 45, 40};

// A note on a guitar in standard tuning at beat b (fractions welcome), fretted by no finger.
TabNote at(double beat, int string, int fret, double beats = 1, NoteTechniques t = {}) {
  const int time = static_cast<int>(std::lround(beat * kBeatMs));
  return TabNote(time, string, fret, static_cast<int>(std::lround(beats * kBeatMs)),
                 kOpen[string - 1] + fret, std::nullopt, t);
}

NoteTechniques with(std::initializer_list<Technique> list) {
  NoteTechniques t;
  for (Technique technique : list) t.set(technique);
  return t;
}

NoteTechniques bend(std::initializer_list<BendPoint> points) {
  // The flag and the curve are set separately. A point is a position, from 0 to 60 in these songs,
  // and an amount in quarter tones: {15, 4} reaches a full bend a quarter of the way along.
  NoteTechniques t = with({Technique::bend});
  const std::vector<BendPoint> list(points);
  t.setBendPoints(list);
  return t;
}

NoteTechniques slideOut(SlideOut kind, int toNextMs = 0) {
  // toNextMs is the time to the note the slide lands on; it stays 0 for a slide that leads to no
  // note, such as outDown.
  NoteTechniques t = with({Technique::slide});
  t.slideOut = kind;
  t.toNextMs = toNextMs;
  return t;
}

TabSong songOf(std::vector<TabNote> notes, Instrument instrument = Instrument::guitar,
               std::vector<int> tuning = {}) {
  TabSong song = TabSong("t", kBpm, std::move(notes), instrument).withCommonTimeBars();
  song.tuning = std::move(tuning);
  return song;
}

// Songs of two bars, each showing one way of playing as a player meets it.
TabSong bends() {
  return songOf({at(0, 2, 8, 2, bend({{0, 0}, {15, 4}, {60, 4}})),          // full, held
                 at(2, 3, 7, 1, bend({{0, 0}, {20, 2}, {60, 2}})),          // half
                 at(3, 2, 10, 2, bend({{0, 0}, {12, 4}, {30, 4}, {45, 0}, {60, 0}})),  // and release
                 at(5, 1, 12, 2, bend({{0, 6}, {30, 6}, {50, 0}, {60, 0}}))});  // 1½ pre-bent, let down
}

TabSong slides() {
  return songOf({at(0, 3, 5, 1, slideOut(SlideOut::shift, kBeatMs)), at(1, 3, 7),
                 at(2, 3, 9, 1, slideOut(SlideOut::legato, kBeatMs)), at(3, 3, 5),
                 [] {
                   // Set on the note directly, because slideOut() only describes slides that leave
                   // a note.
                   TabNote n = at(4.5, 4, 7);
                   n.techniques.set(Technique::slide);
                   n.techniques.slideIn = SlideIn::fromBelow;
                   return n;
                 }(),
                 at(6, 5, 9, 1, slideOut(SlideOut::outDown))});
}

NoteTechniques toNext(int ms) {
  NoteTechniques t;
  t.toNextMs = ms;
  return t;
}

// The counterpart of toNext(): slurs() writes each slur on both its notes, toNextMs on the one it
// leaves and fromPreviousMs on the one it reaches, with the same gap in both.
NoteTechniques from(Technique technique, int ms) {
  NoteTechniques t = with({technique});
  t.fromPreviousMs = ms;
  return t;
}

TabSong slurs() {
  const int half = kBeatMs / 2;
  return songOf({at(0, 3, 5, 0.5, toNext(half)), at(0.5, 3, 7, 1.5, from(Technique::hammer, half)),
                 at(2, 2, 8, 0.5, toNext(half)), at(2.5, 2, 5, 1.5, from(Technique::pull, half)),
                 at(4, 1, 5, 0.5, toNext(half)),
                 [&] {
                   // The middle note of a chain, hammered on from beat 4 and pulled off to beat 5,
                   // so it carries 250 ms in both directions.
                   NoteTechniques t = from(Technique::hammer, half);
                   t.toNextMs = half;
                   return at(4.5, 1, 8, 0.5, t);
                 }(),
                 at(5, 1, 5, 1, from(Technique::pull, half))});
}

TabSong vibrato() {
  return songOf({at(0, 2, 10, 3, with({Technique::vibrato})), at(4, 3, 9, 1.5, with({Technique::vibrato})),
                 at(6, 1, 12, 1)});
}

// Eighth notes on the low strings muted by the palm, then the same ringing out.
TabSong palmMute() {
  std::vector<TabNote> notes;
  for (int k = 0; k < 8; ++k) {
    NoteTechniques t;
    if (k < 6) {
      t.set(Technique::palmMute);
      // The time left until the muting ends, so it shrinks from 1500 ms at k = 0 to 250 ms at k =
      // 5. Start plus span is 1500 ms for each muted note, which is when the first open-ringing
      // one starts.
      t.palmMuteSpanMs = (6 - k) * kBeatMs / 2;
    }
    notes.push_back(at(k * 0.5, k % 3 == 2 ? 5 : 6, k % 3 == 2 ? 2 : 0, 0.5, t));
  }
  return songOf(std::move(notes));
}

TabSong harmonics() {
  NoteTechniques natural = with({Technique::harmonic});
  natural.harmonicKind = HarmonicKind::natural;
  NoteTechniques artificial = with({Technique::harmonic});
  artificial.harmonicKind = HarmonicKind::artificial;
  return songOf({at(0, 3, 12, 1, natural), at(0, 2, 12, 1, natural), at(0, 1, 12, 1, natural),
                 at(2, 4, 7, 1, natural), at(4, 2, 5, 2, artificial)});
}

TabSong deadNotes() {
  std::vector<TabNote> notes;
  for (int k = 0; k < 6; ++k) {
    // Odd strums are dead and even ones fretted and plain, so the picture shows both side by side.
    const bool dead = k % 2 == 1;
    for (int string = 4; string <= 6; ++string)
      notes.push_back(at(k * 0.75, string, dead ? 0 : (string == 6 ? 3 : 5), 0.5,
                         dead ? with({Technique::dead}) : NoteTechniques{}));
  }
  return songOf(std::move(notes));
}

// An arpeggio left ringing.
TabSong letRing() {
  std::vector<TabNote> notes;
  const int frets[] = {3, 2, 0, 0, 1, 0};
  for (int k = 0; k < 6; ++k) {
    NoteTechniques t = with({Technique::letRing});
    // The six notes stop ringing together: k = 0 starts at 0 and spans 2000 ms, k = 5 starts at
    // 1250 and spans 750. The plain note added at 2500 ms lies outside the ringing.
    t.letRingSpanMs = (6 - k) * kBeatMs / 2 + kBeatMs;
    notes.push_back(at(k * 0.5, 5 - k % 5, frets[k], 0.5, t));
  }
  notes.push_back(at(5, 2, 3));
  return songOf(std::move(notes));
}

TabSong accents() {
  return songOf({at(0, 3, 7, 1, with({Technique::ghost})), at(1, 3, 7, 1, with({Technique::accent})),
                 at(2, 1, 12, 1, with({Technique::tap})), at(3, 2, 8, 1, with({Technique::tap, Technique::accent})),
                 at(4.5, 4, 5, 2, with({Technique::tremolo}))});
}

// Each way of playing on one bar, for the other woods and a five-string bass.
TabSong mixed(Instrument instrument = Instrument::guitar) {
  const int low = instrument == Instrument::bass ? 5 : 6;
  NoteTechniques pm = with({Technique::palmMute});
  // The mute covers two notes and ends at 500 ms; the second starts at 250 ms and so gets half the
  // span.
  pm.palmMuteSpanMs = kBeatMs;
  NoteTechniques harmonic = with({Technique::harmonic});
  harmonic.harmonicKind = HarmonicKind::natural;
  return songOf({at(0, low, 0, 0.5, pm), at(0.5, low, 0, 0.5, [&] { NoteTechniques t = pm; t.palmMuteSpanMs /= 2; return t; }()),
                 at(1, 3, 7, 1, bend({{0, 0}, {20, 4}, {60, 4}})), at(2, 3, 5, 0.5, toNext(kBeatMs / 2)),
                 at(2.5, 3, 7, 1, from(Technique::hammer, kBeatMs / 2)), at(3.5, 2, 9, 1, slideOut(SlideOut::shift, kBeatMs)),
                 at(4.5, 2, 11, 1.5, with({Technique::vibrato})), at(6, 1, 12, 1, harmonic),
                 at(7, low, 3, 1, with({Technique::dead}))},
                instrument, instrument == Instrument::bass ? std::vector<int>{43, 38, 33, 28, 23} : std::vector<int>{});
}

// The board and the note layer as the stage shows them, the first beat at x = 150.
QImage stageOf(const TabSong& song, const NeckTheme& theme, double width = 760) {
  // A local static, so the fonts are loaded once, before the first picture is painted, and later
  // calls reuse them.
  static const bool fonts = loadFonts(QStringLiteral(KESTRUM_DATA_DIR "/fonts")) > 0;
  (void)fonts;
  PracticeRun run(song);
  const StageMetrics metrics = StageMetrics::forSong(run.timeline(), {width, kStageHeight});
  // Seeks to the time that puts beat 0 at x = 150. With the playhead at 250 px and a speed of 200
  // px a second, for instance, that is 100 * 1000 / 200 = 500 ms.
  run.seek((metrics.playheadX() - 150) * 1000 / metrics.scrollSpeed);
  QImage image(metrics.size.toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The board goes first because the notes are painted over it.
  BoardPainter(theme, metrics).paint(painter, metrics.size);
  const auto ink = std::make_shared<const StageInk>(theme, metrics.noteRadius());
  StagePainter(run, metrics, theme, ink).paint(painter, metrics.size);
  painter.end();
  // The golden is converted to RGB32 too, so differingShare() can read both images as rows of
  // QRgb.
  return image.convertToFormat(QImage::Format_RGB32);
}

// Pixels whose channels differ by more than 40 from the golden's; sizes must match.
double differingShare(const QImage& a, const QImage& b) {
  // A different size counts as wholly different, which fails the limit and keeps the loop from
  // reading outside b.
  if (a.size() != b.size()) return 1;
  long differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                              std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
      // The largest channel difference decides, and exactly 40 still passes: green 100 against 140
      // is alike, against 141 it differs.
      if (d > 40) ++differing;
    }
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

// Each drawing against its golden image; KESTRUM_UPDATE_GOLDEN=1 writes them afresh instead.
TEST(TechniqueMarks, LookAsTheirGoldenImages) {
  if (QDir(QStringLiteral(KESTRUM_DATA_DIR "/fonts")).entryList({"*.ttf"}).isEmpty())
    GTEST_SKIP() << "fonts are not installed (scripts/setup)";
  // The cases hold references into this container, so it must outlive them, and it needs at least
  // three themes.
  const auto themes = neckThemes();
  struct Case {
    const char* name;
    // Called only when its case runs. mixed() needs the lambdas below because its default argument
    // is lost when it is passed as a function.
    std::function<TabSong()> song;
    const NeckTheme& theme;
  };
  const Case cases[] = {
      {"bends", bends, themes[0]},
      {"slides", slides, themes[0]},
      {"slurs", slurs, themes[0]},
      {"vibrato", vibrato, themes[0]},
      {"palm-mute", palmMute, themes[0]},
      {"harmonics", harmonics, themes[0]},
      {"dead-notes", deadNotes, themes[0]},
      {"let-ring", letRing, themes[0]},
      {"accents", accents, themes[0]},
      {"mixed-rosewood", [] { return mixed(); }, themes[1]},
      {"mixed-maple", [] { return mixed(); }, themes[2]},
      {"mixed-bass", [] { return mixed(Instrument::bass); }, themes[0]},
  };
  // Any non-empty value turns this on, even 0. Nothing is compared then; a case fails only if its
  // image cannot be saved.
  const bool update = !qEnvironmentVariableIsEmpty("KESTRUM_UPDATE_GOLDEN");
  for (const Case& c : cases) {
    const QImage drawn = stageOf(c.song(), c.theme);
    const QString path = QStringLiteral(KESTRUM_GOLDEN_DIR "/%1.png").arg(QLatin1String(c.name));
    if (update) {
      EXPECT_TRUE(drawn.save(path)) << c.name;
      continue;
    }
    // A missing or unreadable file gives a null image. The ASSERT then ends the whole test, so the
    // cases after it do not run.
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << "no golden image " << path.toStdString();
    // Text may land a little differently with another FreeType; the marks themselves may not.
    EXPECT_LT(differingShare(drawn, golden), 0.002) << c.name;
  }
}

TEST(TechniqueMarks, BendAmountsAreWrittenAsTabWritesThem) {
  // Amounts count quarter tones, four to a whole tone: 6 is 1½ and 10 is 2½. Only a single whole
  // tone is written as a word, and 0 gives no text.
  const std::pair<int, const char*> cases[] = {{0, ""},      {1, "\u00bc"}, {2, "\u00bd"},  {3, "\u00be"},
                                               {4, "full"},  {6, "1\u00bd"}, {8, "2"},       {10, "2\u00bd"}};
  for (const auto& [quarterTones, text] : cases) EXPECT_EQ(bendAmountText(quarterTones), QString(text)) << quarterTones;
}

TabSong repeatedBends(int count) {
  std::vector<TabNote> notes;
  // String, fret, length and curve are the same for each note and only the time differs, so one
  // sprite can serve them all.
  for (int k = 0; k < count; ++k) notes.push_back(at(k, 2, 8, 1, bend({{0, 0}, {15, 4}, {60, 4}})));
  return songOf(std::move(notes));
}

// Marks sit on the moment that starts them; alike marks share one sprite.
TEST(TechniqueMarks, AnchoredAtTheirFirstNoteAndSharedByShape) {
  struct Case {
    const char* name;
    TabSong song;
    std::vector<std::size_t> marksPerMoment;
    // Distinct drawings, not marks: sixteen alike bends make sixteen marks but one shape.
    std::size_t shapes;
  };
  const int half = kBeatMs / 2;
  const Case cases[] = {
      {"sixteen alike bends", repeatedBends(16), std::vector<std::size_t>(16, 1), 1},
      // The arc belongs to the hammered-from note; the note hammered on has nothing of its own.
      {"hammer-on", songOf({at(0, 3, 5, 0.5, toNext(half)), at(0.5, 3, 7, 1, from(Technique::hammer, half))}), {1, 0}, 1},
      // Six muted notes: the word on the first, dashes to each next one, a hook at the end.
      {"palm mute", palmMute(), {1, 1, 1, 1, 1, 1, 0, 0}, 3},
      {"plain notes", songOf({at(0, 1, 0), at(1, 2, 1)}), {0, 0}, 0},
  };
  const StageMetrics metricsFor{Instrument::guitar, {1000, kStageHeight}, 170};
  for (const Case& c : cases) {
    PracticeRun run(c.song);
    const TechniqueMarks marks(run.timelinePtr(), metricsFor, neckThemes()[0], 1);
    // Guards the index below, so that of() is asked only about moments that exist. No two notes
    // start together in these songs, so each note is a moment of its own.
    ASSERT_EQ(run.timeline().moments().size(), c.marksPerMoment.size()) << c.name;
    for (std::size_t i = 0; i < c.marksPerMoment.size(); ++i)
      EXPECT_EQ(marks.of(i).size(), c.marksPerMoment[i]) << c.name << ", moment " << i;
    EXPECT_EQ(marks.shapeCount(), c.shapes) << c.name;
  }
}

TEST(TechniqueMarks, PainterLaysThemOutAgainForAnotherSong) {
  PracticeRun run(repeatedBends(2));
  const StageMetrics metrics = StageMetrics::forSong(run.timeline(), {1000, kStageHeight});
  const StagePainter painter(run, metrics, neckThemes()[0],
                             std::make_shared<const StageInk>(neckThemes()[0], metrics.noteRadius()));
  EXPECT_EQ(painter.techniques().markCount(), 2u);
  // The painter is not told of the change. It must notice the run's new timeline when techniques()
  // is next asked, and then hold five marks, one for each bend, instead of two.
  run.load(repeatedBends(5));
  EXPECT_EQ(painter.techniques().timeline(), run.timelinePtr());
  EXPECT_EQ(painter.techniques().markCount(), 5u);
}

}  // namespace
}  // namespace kestrum
