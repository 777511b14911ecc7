/*
 * Runs openDevices against fake WASAPI endpoints and checks which devices, formats and buffer
 * sizes it settles on. A test fills a FakeSystem, passes it through open() into an Opened, then
 * compares the opened streams and log lines with what the endpoints recorded being asked. The
 * enumerator works on copies of the endpoints, but a copy shares its record, so the test can read
 * it from its own FakeSystem afterwards. Endpoint settings must therefore be complete before
 * open() is called.
 */
#include "host/wasapi/guitar_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_wasapi.h"

namespace kestrum::wasapi {
namespace {

using testing::endpoint;
using testing::FakeSystem;
using testing::FormatSeen;
using ::testing::ElementsAre;

// The format a capture device is asked for first, so an endpoint that takes it is settled at the
// first question.
const FormatSeen kMono48{48000, 1, 16, false};

struct Opened {
  bool ok = false;
  GuitarDevices devices;
  std::vector<std::string> log;
  // Runs even when an ASSERT leaves the test early, and may follow a release() the test has
  // already made itself.
  ~Opened() { devices.release(); }
};

void open(const FakeSystem& system, Opened& opened) {
  // This reference to the enumerator ends with the function, so the opened devices must work on
  // without it.
  auto enumerator = testing::makeEnumerator(system);
  opened.ok = openDevices(*enumerator.Get(), opened.devices, [&](const char* line) { opened.log.push_back(line); });
}

TEST(GuitarDevices, OpensACaptureDeviceThatTakesOnly44100StereoAtThatFormat) {
  FakeSystem system;
  // The microphone comes first in the list, so the adapter can only be picked by its name, not by
  // its position.
  system.captures = {endpoint(L"Microphone"), endpoint(L"Rocksmith Guitar Adapter Mono", {{44100, 2, 16, false}})};
  system.renders = {endpoint(L"Speakers", {{44100, 2, 16, false}})};
  Opened opened;
  open(system, opened);

  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.devices.name, "Rocksmith Guitar Adapter Mono");
  const AudioStream& capture = opened.devices.capture;
  EXPECT_EQ(capture.sampleRate, 44100);
  EXPECT_EQ(capture.channels, 2);
  // 2 channels of 2 bytes each.
  EXPECT_EQ(capture.blockAlign, 4);
  EXPECT_TRUE(capture.exclusive);
  EXPECT_EQ(capture.bufferFrames, 441u);  // 10 ms, the first duration tried
  EXPECT_THAT(system.captures[1].record->formatsAsked,
              ElementsAre(FormatSeen{48000, 1, 16, false}, FormatSeen{48000, 2, 16, false},
                          FormatSeen{44100, 1, 16, false}, FormatSeen{44100, 2, 16, false}));
  EXPECT_TRUE(system.captures[0].record->formatsAsked.empty());
  EXPECT_TRUE(opened.devices.render.exclusive);
  EXPECT_EQ(opened.devices.render.sampleRate, 44100);
  EXPECT_THAT(opened.log, ElementsAre("Kestrum exclusive 44100 Hz capture, render exclusive 44100 Hz\n"));
}

TEST(GuitarDevices, RendersSharedInTheMixFormatWhenExclusiveIsRefused) {
  FakeSystem system;
  system.captures = {endpoint(L"Rocksmith Guitar Adapter", {kMono48})};
  system.renders = {endpoint(L"Speakers")};
  system.renders[0].exclusiveAllowed = false;
  // The mix rate differs from the 48000 Hz of the capture, which shows that a shared stream keeps
  // the rate of its own device.
  system.renders[0].mixFormat = {44100, 2, 32, true};
  Opened opened;
  open(system, opened);

  ASSERT_TRUE(opened.ok);
  const AudioStream& render = opened.devices.render;
  EXPECT_FALSE(render.exclusive);
  EXPECT_TRUE(system.renders[0].record->sharedOpened);
  EXPECT_EQ(render.sampleRate, 44100);
  EXPECT_TRUE(render.isFloat);
  EXPECT_EQ(render.blockAlign, 8);
  // 10 ms at the mix rate of 44100 Hz; the capture rate would give 480.
  EXPECT_EQ(render.bufferFrames, 441u);
  // All four exclusive formats were asked for, at the capture rate.
  EXPECT_THAT(system.renders[0].record->formatsAsked,
              ElementsAre(FormatSeen{48000, 2, 16, false}, FormatSeen{48000, 1, 16, false},
                          FormatSeen{48000, 2, 24, false}, FormatSeen{48000, 2, 32, true}));
  EXPECT_THAT(opened.log, ElementsAre("Kestrum exclusive 48000 Hz capture, render shared 44100 Hz\n"));
}

TEST(GuitarDevices, TakesTheFirstRenderFormatTheDeviceAccepts) {
  // Each endpoint takes a single format, so the formats tried before it are refused first. The
  // second number is channels times bytes per sample: 1 × 2, 2 × 3 (24 bits are packed in three
  // bytes) and 2 × 4.
  const std::vector<std::pair<FormatSeen, int>> cases = {
      {{48000, 1, 16, false}, 2}, {{48000, 2, 24, false}, 6}, {{48000, 2, 32, true}, 8}};
  for (const auto& [accepted, blockAlign] : cases) {
    FakeSystem system;
    system.captures = {endpoint(L"Real Tone Cable", {kMono48})};
    system.renders = {endpoint(L"Speakers", {accepted})};
    Opened opened;
    open(system, opened);
    ASSERT_TRUE(opened.ok) << accepted.bits;
    EXPECT_TRUE(opened.devices.render.exclusive);
    EXPECT_EQ(opened.devices.render.channels, accepted.channels);
    EXPECT_EQ(opened.devices.render.blockAlign, blockAlign);
    EXPECT_EQ(opened.devices.render.isFloat, accepted.isFloat);
  }
}

TEST(GuitarDevices, MonitorsAnIrigOnItsOwnRenderEndpoint) {
  FakeSystem system;
  system.captures = {endpoint(L"Microphone", {kMono48}), endpoint(L"iRig HD 2", {kMono48})};
  // Both outputs take the same format and the default is index 0, the speakers, so only the
  // matching name can lead to the second one.
  system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}}), endpoint(L"iRig HD 2", {{48000, 2, 16, false}})};
  Opened opened;
  open(system, opened);

  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.devices.name, "iRig HD 2");
  EXPECT_FALSE(system.renders[1].record->formatsAsked.empty());
  EXPECT_TRUE(system.renders[0].record->formatsAsked.empty());
}

TEST(GuitarDevices, FindsNothingWithoutAGuitarAndSaysNothing) {
  FakeSystem system;
  // This device would accept the format, so its name is the sole reason to pass it over.
  system.captures = {endpoint(L"Microphone", {kMono48})};
  system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}})};
  Opened opened;
  open(system, opened);

  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.devices.name, "");
  EXPECT_TRUE(opened.log.empty());
  EXPECT_TRUE(system.captures[0].record->formatsAsked.empty());
}

TEST(GuitarDevices, KeepsTheNameAndLogsWhenTheCableRefusesExclusiveMode) {
  FakeSystem system;
  system.captures = {endpoint(L"Rocksmith Guitar Adapter Mono")};
  system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}})};
  Opened opened;
  open(system, opened);

  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.devices.name, "Rocksmith Guitar Adapter Mono");
  // 0x80004005 is E_FAIL.
  EXPECT_THAT(opened.log, ElementsAre("Kestrum exclusive capture failed 0x80004005\n"));
  // Checked while `opened` still exists: the refused client is gone without waiting for release().
  EXPECT_EQ(system.captures[0].record->liveClients, 0);
  // Capture is opened first, and its failure ends the attempt before a render device is asked
  // anything.
  EXPECT_TRUE(system.renders[0].record->formatsAsked.empty());
}

TEST(GuitarDevices, FailsWithoutARenderDevice) {
  FakeSystem system;
  system.captures = {endpoint(L"Rocksmith Guitar Adapter", {kMono48})};
  system.defaultRender = -1;
  Opened opened;
  open(system, opened);
  EXPECT_FALSE(opened.ok);
  // Released by hand because the destructor would run only after the count below is read.
  opened.devices.release();
  EXPECT_EQ(system.captures[0].record->liveClients, 0);
}

TEST(GuitarDevices, AsksAgainWithTheBufferSizeTheDeviceProposes) {
  FakeSystem system;
  system.captures = {endpoint(L"Rocksmith Guitar Adapter", {kMono48})};
  system.captures[0].alignedFrames = 512;
  system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}})};
  Opened opened;
  open(system, opened);

  ASSERT_TRUE(opened.ok);
  // 10 ms was refused; 512 frames at 48000 Hz are 106666.7 × 100 ns, rounded.
  EXPECT_THAT(system.captures[0].record->durations, ElementsAre(100000, 106667));
  // The rounded duration leads back to the same size: 106667 × 48000 / 10000000 is 512.0016
  // frames.
  EXPECT_EQ(opened.devices.capture.bufferFrames, 512u);
}

TEST(AudioStreams, TriesTenMillisecondsThenTheDefaultAndMinimumPeriods) {
  // Durations are in units of 100 ns, so 100000 is 10 ms. The first entry is 10 ms raised to the
  // minimum period where that is longer, as with 150000 in the second case; periods of zero or
  // less are replaced by 10 ms.
  EXPECT_THAT(exclusiveDurations(100000, 30000), ElementsAre(100000, 100000, 30000));
  EXPECT_THAT(exclusiveDurations(200000, 150000), ElementsAre(150000, 200000, 150000));
  EXPECT_THAT(exclusiveDurations(0, 0), ElementsAre(100000, 100000, 100000));
  EXPECT_THAT(exclusiveDurations(-5, -5), ElementsAre(100000, 100000, 100000));
}

}  // namespace
}  // namespace kestrum::wasapi
