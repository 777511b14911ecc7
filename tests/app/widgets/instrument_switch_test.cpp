/*
 * Checks a two-button switch between bass and guitar. The button of the instrument in use is
 * disabled and painted gold, while the other stays enabled and reports its instrument through the
 * changed signal when clicked. Both directions are tried, by inspecting button states, counting
 * colours in a snapshot and collecting the emitted values.
 */
#include "app/widgets/instrument_switch.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <vector>

#include "app/theme/colors.h"
#include "widget_probe.h"

namespace kestrum {
namespace {

using testing::areaOf;
using testing::countNear;
using testing::snapshot;

TEST(InstrumentSwitch, SelectedChoiceIsGoldAndInertTheOtherReports) {
  for (Instrument shown : {Instrument::bass, Instrument::guitar}) {
    SCOPED_TRACE(std::string(nameOf(shown)));
    InstrumentSwitch sw(shown);
    sw.show();
    auto* bass = sw.findChild<QPushButton*>("instrument-bass");
    auto* guitar = sw.findChild<QPushButton*>("instrument-guitar");
    ASSERT_TRUE(bass && guitar);
    EXPECT_EQ(bass->text(), "Bass");
    EXPECT_EQ(guitar->text(), "Guitar");
    EXPECT_LT(bass->x(), guitar->x());

    QPushButton* selected = shown == Instrument::bass ? bass : guitar;
    QPushButton* other = shown == Instrument::bass ? guitar : bass;
    EXPECT_FALSE(selected->isEnabled());
    EXPECT_TRUE(other->isEnabled());

    const QImage image = snapshot(sw);
    const QRect gold = areaOf(*selected, sw);
    const QRect rest = areaOf(*other, sw);
    // Half the area is enough, as the label and the button's shape take some of the gold away.
    EXPECT_GT(countNear(image, gold, colors::qcolor(colors::kAccent)), gold.width() * gold.height() / 2);
    EXPECT_GT(countNear(image, gold, colors::qcolor(colors::kPage), 24), 0);  // dark text
    EXPECT_EQ(countNear(image, rest, colors::qcolor(colors::kAccent)), 0);
    // How many pixels a label covers depends on the font, so the text checks ask for more than
    // none.
    EXPECT_GT(countNear(image, rest, colors::qcolor(colors::kMuted), 24), 0);

    std::vector<Instrument> chosen;
    QObject::connect(&sw, &InstrumentSwitch::changed, [&](Instrument i) { chosen.push_back(i); });
    // QAbstractButton::click() does nothing on a disabled button, which is what keeps the selected
    // side silent.
    selected->click();
    EXPECT_TRUE(chosen.empty());
    other->click();
    EXPECT_EQ(chosen, std::vector<Instrument>{shown == Instrument::bass ? Instrument::guitar
                                                                          : Instrument::bass});
  }
}

TEST(InstrumentSwitch, FollowsTheInstrumentItIsGiven) {
  InstrumentSwitch sw(Instrument::bass);
  // The setter alone has to swap which button is disabled; no click is involved.
  sw.setInstrument(Instrument::guitar);
  EXPECT_TRUE(sw.findChild<QPushButton*>("instrument-bass")->isEnabled());
  EXPECT_FALSE(sw.findChild<QPushButton*>("instrument-guitar")->isEnabled());
}

}  // namespace
}  // namespace kestrum
