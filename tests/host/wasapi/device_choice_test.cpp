/*
 * Checks how the guitar's endpoints are picked by name from plain lists, without a sound device.
 * The results are positions in the given list, with -1 for no match.
 */
#include "host/wasapi/device_choice.h"

#include <gtest/gtest.h>

namespace kestrum::wasapi {
namespace {

// The text goes into the failure message, as the rows have no other label.
struct ChoiceCase {
  const char* what;
  std::vector<EndpointNames> captures;
  int capture;
  bool irig;
};

TEST(DeviceChoice, FindsTheCableBeforeAnIrigAndOnlyThenTheIrig) {
  // Matching ignores case and looks at both names. The cable wins over an iRig wherever it stands
  // in the list, and a sink monitor is taken just when no other entry matches.
  const std::vector<ChoiceCase> cases = {
      {"nothing that sounds like a guitar", {{"Microphone", "Realtek Audio"}, {"Line In", ""}}, -1, false},
      {"the description names the cable", {{"Microphone", "Realtek"}, {"Line (2- USB)", "Rocksmith USB Guitar Adapter"}}, 1, false},
      {"any case, any of the three words", {{"REAL TONE Cable", ""}}, 0, false},
      {"an iRig listed before a cable", {{"iRig HD 2", ""}, {"Guitar Adapter", "USB"}}, 1, false},
      {"an iRig alone", {{"Microphone", ""}, {"", "IRIG UA"}}, 1, true},
      {"Wine's sink monitor listed first", {{"Monitor of Rocksmith Guitar Adapter", "Monitor of Rocksmith Guitar Adapter"},
                                            {"Rocksmith Guitar Adapter Mono", "Rocksmith Guitar Adapter Mono"}}, 1, false},
      {"only a sink monitor", {{"Monitor of Speakers", ""}, {"Monitor of Rocksmith Guitar Adapter", ""}}, 1, false},
  };
  for (const ChoiceCase& c : cases) {
    const GuitarChoice choice = chooseGuitar(c.captures);
    EXPECT_EQ(choice.capture, c.capture) << c.what;
    EXPECT_EQ(choice.irig, c.irig) << c.what;
  }
}

TEST(DeviceChoice, NamesTheDeviceByItsFriendlyNameOrElseItsDescription) {
  EXPECT_EQ(displayName({"Line (Guitar)", "Rocksmith"}), "Line (Guitar)");
  EXPECT_EQ(displayName({"", "Rocksmith Guitar Adapter"}), "Rocksmith Guitar Adapter");
  // Both names are joined with a space in lower case, so one search covers either of them.
  EXPECT_EQ(matchText({"Line (Guitar)", "Rocksmith USB"}), "line (guitar) rocksmith usb");
}

TEST(DeviceChoice, MonitorsAnIrigOnItsOwnRenderEndpointOrTheDefault) {
  // The description alone is enough to match, and the first match wins: 1, not 2. The -1 below
  // stands for the default endpoint.
  EXPECT_EQ(chooseIrigRender({{"Speakers", "Realtek"}, {"Output", "iRig HD 2"}, {"iRig 2", ""}}), 1);
  EXPECT_EQ(chooseIrigRender({{"Speakers", "Realtek"}}), -1);
}

}  // namespace
}  // namespace kestrum::wasapi
