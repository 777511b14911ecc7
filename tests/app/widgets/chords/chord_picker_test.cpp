/*
 * Checks how the group, shape and quality choices turn into a section, and how a panel turns that
 * section into cards. The picker does not keep a choice by itself here: a tap runs a callback, the
 * test's owner stores the value and hands it back through setState, and the choices are then read
 * from the widget tree. An empty section stands for the group's default. The layout tests resize
 * the picker and deliver pending events before they measure.
 */
#include "app/widgets/chords/chord_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/widgets/chords/chord_panel.h"
#include "chord_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// The picker's visible choices whose key starts with `prefix`, marked "*" when selected.
std::vector<std::string> choices(QWidget& picker, const QString& prefix) {
  std::vector<std::string> found;
  for (Choice* c : picker.findChildren<Choice*>()) {
    // Hidden rows can still have their Choice objects in the tree, so visibility is asked relative
    // to the picker. The prefix is cut from the result: a selected "group-open" becomes "*open".
    if (!c->objectName().startsWith(prefix) || !c->isVisibleTo(&picker)) continue;
    found.push_back((c->selected() ? "*" : "") + c->objectName().mid(prefix.size()).toStdString());
  }
  return found;
}

// A picker whose owner stores every choice and passes it back, as the screen does.
struct Picker {
  ChordGroup group = ChordGroup::open;
  std::string section;
  // Sections in the order they were reported; a group change is not recorded here.
  std::vector<std::string> reported;
  // The callbacks hold this and use the picker after it is built, so a Picker has to stay at one
  // address. group and section are declared first and therefore exist before the picker can call
  // back.
  ChordPicker picker{ChordGroup::open, "",
                     [this](ChordGroup g) {
                       group = g;
                       section.clear();
                       picker.setState(group, section);
                     },
                     [this](const std::string& s) {
                       reported.push_back(s);
                       section = s;
                       picker.setState(group, section);
                     }};
  Picker() { picker.show(); }
  void tap(const QString& key) {
    auto* button = picker.findChild<Choice*>(key);
    // A failed ASSERT leaves tap() and not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(button && button->isVisibleTo(&picker)) << key.toStdString();
    button->click();
  }
};

TEST(ChordPicker, RowsOfEachGroup) {
  struct Case {
    const char* group;
    const char* description;
    std::vector<std::string> sections, shapes, qualities;
  };
  // An empty list means that no choice of that row is visible. A star marks what is selected while
  // the section is still empty, such as shape E with quality Major for barre.
  const Case cases[] = {
      {"open", "First position. No full barre.", {}, {}, {}},
      {"barre", "One shape, moved up the neck. F is the first E-shape major.", {}, {"*E", "A"},
       {"*Major", "Minor", "7", "m7", "maj7"}},
      {"seventh", "The chord plus its 7th. Dominant, minor, or major.", {"*7", "m7", "maj7"}, {}, {}},
      {"sus", "The 3rd steps aside. sus2 is a whole step up, sus4 is the 4th.", {}, {}, {}},
      {"power", "Root and fifth. Move it to any fret.", {"*Low E", "A string"}, {}, {}},
      {"more", "Diminished, augmented, and add9.", {}, {}, {}},
  };
  Picker p;
  EXPECT_EQ(choices(p.picker, "group-"), (std::vector<std::string>{"*open", "barre", "seventh", "sus", "power", "more"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    p.tap(QStringLiteral("group-") + c.group);
    EXPECT_EQ(groupKey(p.group), c.group);
    EXPECT_EQ(p.picker.findChild<Choice*>(QStringLiteral("group-") + c.group)->selected(), true);
    EXPECT_EQ(choices(p.picker, "group-").size(), 6u);
    EXPECT_EQ(p.picker.findChild<QLabel*>("group-description")->text(), c.description);
    EXPECT_EQ(choices(p.picker, "section-"), c.sections);
    EXPECT_EQ(choices(p.picker, "barre-shape-"), c.shapes);
    EXPECT_EQ(choices(p.picker, "barre-quality-"), c.qualities);
  }
  const std::vector<std::string> labels = {"Open", "Barre", "Sevenths", "Sus", "Power", "More"};
  // The cast counts through the enumerators, so ChordGroup has to start at 0 and keep the order of
  // the labels.
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(groupLabel(static_cast<ChordGroup>(i)).toStdString(), labels[i]);
}

TEST(ChordPicker, BarreShapeAndQualityMakeTheSection) {
  Picker p;
  p.tap("group-barre");
  p.tap("barre-quality-m7");
  p.tap("barre-shape-A");
  p.tap("barre-quality-Minor");
  p.tap("barre-shape-E");
  // Each tap changes one half of the section and keeps the other. From the default E and Major, m7
  // gives "Em7", then A gives "Am7", Minor gives "A minor" and E gives "E minor".
  EXPECT_EQ(p.reported, (std::vector<std::string>{"Em7", "Am7", "A minor", "E minor"}));
  EXPECT_EQ(choices(p.picker, "barre-shape-"), (std::vector<std::string>{"*E", "A"}));
  EXPECT_EQ(choices(p.picker, "barre-quality-"), (std::vector<std::string>{"Major", "*Minor", "7", "m7", "maj7"}));
  // Another group clears the section: the sevenths start at their first.
  p.tap("group-seventh");
  EXPECT_EQ(p.section, "");
  p.tap("section-maj7");
  EXPECT_EQ(p.section, "maj7");
  EXPECT_EQ(choices(p.picker, "section-"), (std::vector<std::string>{"7", "m7", "*maj7"}));
}

TEST(ChordPicker, ChoicesWrapWhenTheWidthRunsOut) {
  Picker p;
  p.tap("group-barre");
  // Measured in the picker's coordinates, because a choice's own y is relative to its direct
  // parent.
  const auto top = [&](const char* key) { return p.picker.findChild<QWidget*>(key)->mapTo(&p.picker, QPoint()).y(); };
  p.picker.resize(1000, p.picker.heightForWidth(1000));
  // Layout work can wait in the event queue, which no event loop empties here; without this the
  // positions could be those from before the resize.
  QApplication::sendPostedEvents();
  EXPECT_EQ(top("group-more"), top("group-open"));
  EXPECT_EQ(top("barre-quality-maj7"), top("barre-quality-Major"));
  p.picker.resize(200, p.picker.heightForWidth(200));
  QApplication::sendPostedEvents();
  EXPECT_GT(top("group-more"), top("group-open"));
  EXPECT_GT(top("barre-quality-maj7"), top("barre-quality-Major"));
  EXPECT_GT(top("group-description"), top("group-more")) << "the description follows the last line";
  // The point at x = width() lies one past the last pixel, so 200 still fits. Hidden choices are
  // measured too.
  for (Choice* c : p.picker.findChildren<Choice*>())
    EXPECT_LE(c->mapTo(&p.picker, QPoint(c->width(), 0)).x(), 200) << c->objectName().toStdString();
}

TEST(ChordPanel, BarreWithoutASectionShowsTheTwelveEMajorCards) {
  // The empty section has to resolve to the E-shape majors, matching the choices the picker marks
  // by default.
  ChordPanel panel({ChordGroup::barre, "", {}}, {[](ChordGroup) {}, [](const std::string&) {}, {}});
  panel.resize(1224, 800);
  panel.show();
  std::vector<std::string> names;
  for (ChordBlockCard* card : panel.palette()->cards()) names.push_back(card->block().name);
  EXPECT_EQ(names, (std::vector<std::string>{"F", "F#", "G E-shape", "Ab", "A E-shape", "Bb E-shape", "B E-shape",
                                             "C E-shape", "C# E-shape", "D E-shape", "Eb E-shape", "E E-shape"}));
  EXPECT_EQ(panel.findChild<QLabel*>("chord-legend")->text(),
            QString::fromUtf8("X muted · O open · 1 index, 2 middle, 3 ring, 4 pinky"));
  // One setState call replaces group, section and lane together, so both the cards and the chips
  // must change.
  panel.setState({ChordGroup::power, "A string", laneOf({"E5"})});
  EXPECT_EQ(panel.palette()->cards().front()->block().name, "A5");
  EXPECT_EQ(panel.laneBar()->chips().size(), 1u);
}

}  // namespace
}  // namespace kestrum
