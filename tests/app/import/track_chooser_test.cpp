/*
 * Drives the TrackChooser dialog through its list with real and hand-made mouse and key events,
 * then reads back the dialog result and the chosen track. Rows are checked both as data (name as
 * text, count under Qt::UserRole + 1) and as painted pixels in a snapshot. A row number and a
 * track number are different things once a player's instrument is given, because the rows are then
 * regrouped while chosen() still counts in the order of the tracks passed in.
 */
#include "app/import/track_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>

#include "../widgets/widget_probe.h"
#include "app/theme/colors.h"

namespace kestrum {
namespace {

// Builds a track whose length is all that matters here: trackOf("Rhythm", 2) holds two notes, at 0
// and 500, alike in everything else.
ImportedTrack trackOf(const char* name, int noteCount) {
  ImportedTrack track;
  track.name = name;
  for (int i = 0; i < noteCount; ++i) track.notes.push_back(TabNote{i * 500, 1, 3, 500, 67, std::nullopt});
  return track;
}

const std::vector<ImportedTrack> kTracks = {trackOf("Lead", 1), trackOf("Rhythm", 2), trackOf("Bass", 12)};

void clickRow(TrackChooser& chooser, int row) {
  QListWidget* list = chooser.list();
  // visualItemRect answers in the viewport's coordinates, which is why the events are sent to the
  // viewport and not to the list.
  const QPointF at = list->visualItemRect(list->item(row)).center();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The buttons argument is the state after the event, so the press reports the left button as
    // held and the release reports none.
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
}

TEST(TrackChooser, ListsEveryTrackWithItsNoteCount) {
  TrackChooser chooser(kTracks);
  EXPECT_EQ(chooser.windowTitle(), "Which part is yours?");
  EXPECT_TRUE(chooser.isModal());
  EXPECT_EQ(chooser.list()->width(), 360);
  ASSERT_EQ(chooser.list()->count(), 3);
  const char* expected[][2] = {{"Lead", "1 note"}, {"Rhythm", "2 notes"}, {"Bass", "12 notes"}};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(chooser.list()->item(row)->text(), expected[row][0]);
    EXPECT_EQ(chooser.list()->item(row)->data(Qt::UserRole + 1).toString(), expected[row][1]);
  }

  // Names are drawn in the text colour over the count in the muted one, row by row.
  chooser.show();
  const QImage image = testing::snapshot(chooser);
  for (int row = 0; row < 3; ++row) {
    // The row's rectangle is moved from viewport to dialog coordinates, since the snapshot shows
    // the whole dialog. Without this the pixel counts would look at the wrong place.
    const QRect rect = chooser.list()->visualItemRect(chooser.list()->item(row))
                           .translated(chooser.list()->viewport()->mapTo(&chooser, QPoint(0, 0)));
    const QRect top(rect.left(), rect.top(), rect.width(), rect.height() / 2);
    const QRect bottom(rect.left(), rect.center().y(), rect.width(), rect.height() / 2);
    EXPECT_GT(testing::countNear(image, top, colors::qcolor(colors::kText), 40), 10) << row;
    EXPECT_GT(testing::countNear(image, bottom, colors::qcolor(colors::kMuted), 40), 10) << row;
  }
}

TEST(TrackChooser, ClosesWithTheClickedTrack) {
  TrackChooser chooser(kTracks);
  chooser.show();
  // The click alone must accept and close the dialog; no button is pressed afterwards.
  clickRow(chooser, 2);
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
  EXPECT_EQ(chooser.chosen(), 2u);
  EXPECT_FALSE(chooser.isVisible());
}

TEST(TrackChooser, ArrowsMoveTheRingedRowAndReturnChoosesIt) {
  TrackChooser chooser(kTracks);
  chooser.show();
  chooser.activateWindow();
  // Focus is settled once the window is active, so the focus check and the key presses have to
  // wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
  ASSERT_EQ(QApplication::focusWidget(), chooser.list());
  QListWidget* list = chooser.list();
  const QRect second = list->visualItemRect(list->item(1)).translated(list->viewport()->mapTo(&chooser, QPoint(0, 0)));
  // Row 0 is current at first, so row 1 has no ring yet. This zero makes the count after the Down
  // key meaningful.
  EXPECT_EQ(testing::countNear(testing::snapshot(chooser), second, colors::qcolor(colors::kLightAccent), 8), 0);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_GT(testing::countNear(testing::snapshot(chooser), second, colors::qcolor(colors::kLightAccent), 8), 100)
      << "the row Return would choose wears the ring";
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
  EXPECT_EQ(chooser.chosen(), 1u);
}

// Differs from trackOf in having five strings and a lower tuning, and such tracks are listed as
// bass parts below.
ImportedTrack bassOf(const char* name, int noteCount) {
  ImportedTrack track = trackOf(name, noteCount);
  track.strings = 5;
  track.tuning = {43, 38, 33, 28, 23};
  return track;
}

TEST(TrackChooser, ListsThePlayersPartsFirstAndOffersTheBest) {
  const std::vector<ImportedTrack> tracks = {trackOf("Lead", 40), bassOf("Electric Bass", 30), trackOf("Rhythm", 60),
                                             bassOf("Synth Bass", 50)};
  struct Case {
    std::optional<Instrument> player;
    std::vector<std::pair<QString, QString>> rows;
    // The row that is current when the dialog opens. Among the player's own parts it is the one
    // with the most notes: Synth Bass with 50 over 30, or Rhythm with 60 over 40. Without a player
    // the rows keep the given order and row 0 is current, although Rhythm has more notes.
    int highlighted;
  };
  const std::vector<Case> cases = {
      {Instrument::bass,
       {{"Electric Bass", "30 notes"}, {"Synth Bass", "50 notes"},
        {"Lead (guitar)", "40 notes · switches to Guitar"}, {"Rhythm (guitar)", "60 notes · switches to Guitar"}},
       1},
      {Instrument::guitar,
       {{"Lead", "40 notes"}, {"Rhythm", "60 notes"}, {"Electric Bass (bass)", "30 notes · switches to Bass"},
        {"Synth Bass (bass)", "50 notes · switches to Bass"}},
       1},
      {std::nullopt, {{"Lead", "40 notes"}, {"Electric Bass", "30 notes"}, {"Rhythm", "60 notes"}, {"Synth Bass", "50 notes"}},
       0},
  };
  for (const Case& c : cases) {
    TrackChooser chooser(tracks, c.player);
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < chooser.list()->count(); ++row) {
      rows.emplace_back(chooser.list()->item(row)->text(), chooser.list()->item(row)->data(Qt::UserRole + 1).toString());
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(chooser.list()->currentRow(), c.highlighted);
  }
  // The choice names the track as given, whatever row it was listed in; Enter takes the highlighted one.
  TrackChooser chooser(tracks, Instrument::bass);
  chooser.show();
  clickRow(chooser, 2);
  // For a bass player row 2 is Lead, which is track 0 in the vector.
  EXPECT_EQ(chooser.chosen(), 0u);
  TrackChooser keyed(tracks, Instrument::bass);
  keyed.show();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(keyed.list(), &enter);
  // The highlighted row 1 is Synth Bass, track 3 in the vector.
  EXPECT_EQ(keyed.chosen(), 3u);

  // With none of the player's parts, the best of all is offered.
  EXPECT_EQ(bestPart({trackOf("Lead", 3), trackOf("Rhythm", 9)}, Instrument::bass), 1u);
  // With no tracks there is no index to give, so the answer is empty instead of 0.
  EXPECT_EQ(bestPart({}, Instrument::bass), std::nullopt);
}

TEST(TrackChooser, ChoosesNothingWhenDismissed) {
  TrackChooser chooser(kTracks);
  chooser.show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The key goes to the list, where the focus would be, and must still dismiss the whole dialog.
  QApplication::sendEvent(chooser.list(), &escape);
  EXPECT_EQ(chooser.result(), QDialog::Rejected);
  // chosen() is empty after a dismissal, so a caller can tell it from a choice of track 0.
  EXPECT_FALSE(chooser.chosen());
  EXPECT_FALSE(chooser.isVisible());
}

}  // namespace
}  // namespace kestrum
