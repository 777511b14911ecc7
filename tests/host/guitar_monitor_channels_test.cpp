/*
 * Sends the guitar channels' commands through a Messenger, as the application would, and checks
 * what lands in the shared MonitorControls, the audio object and the listeners. Commands go in
 * through call, which needs its reply before invokeMethod returns, and blocks come out through
 * messenger.listen. The fake audio only records starts and stops, so tests that need clicks
 * rendered or blocks captured add a MonitorHeart on the same controls.
 */
#include "host/guitar_monitor_channels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace kestrum {
namespace {

class FakeAudio final : public MonitorAudio {
 public:
  ExclusiveOpen next{true, "Rocksmith Guitar Adapter", 48000, true};
  bool running = false;
  int starts = 0, stops = 0;

  ExclusiveOpen start() override {
    // Stopping first makes a restart count as one stop, while a start from idle adds none.
    stop();
    ++starts;
    running = next.ok;
    return next;
  }
  bool stop() override {
    const bool was = running;
    if (was) ++stops;
    running = false;
    return was;
  }
};

struct ChannelsTest : ::testing::Test {
  Messenger messenger;
  FakeAudio audio;
  MonitorControls controls;
  // Held in an optional so a test can detach or replace the channels. Declared last, it is
  // destroyed before the messenger, audio and controls it was given.
  std::optional<GuitarMonitorChannels> channels{std::in_place, messenger, audio, controls};

  ChannelReply call(const std::string& method, const ChannelValue& argument = {}) {
    std::optional<ChannelReply> answer;
    // The callback writes to a local by reference, so the reply has to arrive before this call
    // returns; without one the check below fails and an error comes back.
    messenger.invokeMethod(kGuitarChannel, method, argument, [&](const ChannelReply& reply) { answer = reply; });
    EXPECT_TRUE(answer) << method;
    return answer.value_or(ChannelReply::error("none"));
  }
};

TEST_F(ChannelsTest, CommandsSetTheControlsWithTheirFallbacks) {
  struct Case {
    const char* method;
    ChannelValue argument;
    bool speakerBefore;
    float gain;  // starts at 1
    bool speakerOn;
    int click;
  };
  // The gain is four times the volume limited to 0..1: 0.5 gives 2, 7 is limited to 1 and gives 4,
  // and -3 gives 0. A volume that is text or missing counts as 1. The integer 1 is no bool and
  // turns the speaker off. A click argument of true requests 2, a missing or textual one 1.
  const Case cases[] = {
      {"setVolume", 0.5, true, 2.0f, true, 0},
      {"setVolume", std::int32_t(7), true, 4.0f, true, 0},
      {"setVolume", "loud", true, 4.0f, true, 0},
      {"setVolume", -3.0, true, 0.0f, true, 0},
      {"setVolume", {}, true, 4.0f, true, 0},
      {"setSpeaker", std::int32_t(1), true, 1.0f, false, 0},
      {"setSpeaker", true, false, 1.0f, true, 0},
      {"click", {}, true, 1.0f, true, 1},
      {"click", true, true, 1.0f, true, 2},
      {"click", "accent", true, 1.0f, true, 1},
  };
  for (const Case& c : cases) {
    controls.gain = 1.0f;
    controls.speakerOn = c.speakerBefore;
    controls.clickRequest = 0;
    const ChannelReply reply = call(c.method, c.argument);
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_TRUE(reply.value.isNull());
    EXPECT_FLOAT_EQ(controls.gain, c.gain) << c.method;
    EXPECT_EQ(controls.speakerOn, c.speakerOn) << c.method;
    EXPECT_EQ(controls.clickRequest, c.click) << c.method;
  }
  EXPECT_EQ(call("explode").kind, ChannelReply::Kind::notImplemented);
}

// A scheduled click reaches the audio thread's queue as sent, with the cancels made before it; an
// argument short of its parts falls back to a plain click at once, at full level.
TEST_F(ChannelsTest, ScheduledClicksAndTheirCancelReachTheAudioThread) {
  using Map = ChannelValue::Map;
  struct Case {
    const char* what;
    ChannelValue argument;
    ScheduledClick click;
  };
  // The volume is limited to 0..1 without the factor of four that setVolume applies, so 3 becomes
  // 1 and -2 becomes 0. The moment may come as a 32-bit or a 64-bit integer.
  const Case cases[] = {
      {"whole", Map{{"accent", true}, {"heardAtUs", std::int64_t(5'000'000'123)}, {"volume", 0.25}},
       {true, 5'000'000'123, 0.25}},
      {"small moment, integer volume", Map{{"accent", false}, {"heardAtUs", std::int32_t(77)}, {"volume", std::int32_t(3)}},
       {false, 77, 1.0}},
      {"odd types", Map{{"accent", "yes"}, {"heardAtUs", "soon"}, {"volume", -2.0}}, {false, 0, 0.0}},
      {"not a map", true, {false, 0, 1.0}},
  };
  std::uint32_t cancels = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE(call("clickAt", c.argument).isSuccess()) << c.what;
    ClickQueue::Entry entry;
    ASSERT_TRUE(controls.scheduledClicks.pop(entry)) << c.what;
    EXPECT_EQ(entry.click, c.click) << c.what;
    // Each entry carries the cancel count from when it was queued: the first row expects 0, and
    // its cancel raises the count to 1 for the second.
    EXPECT_EQ(entry.generation, cancels) << c.what;
    EXPECT_TRUE(call("cancelClicks").isSuccess());
    EXPECT_EQ(controls.clickGeneration, ++cancels);
  }
}

// Both ends of the channel: the application's click, planned for a moment at the metronome's volume,
// sounds on the host's output from the sample heard then.
TEST_F(ChannelsTest, TheApplicationsScheduledClickSoundsOnItsSampleOfTheHostsOutput) {
  MonitorHeart heart(controls);
  ExclusiveGuitarClient client(messenger);
  client.clickAt({true, 2'005'000, 0.5});  // 5 ms into a fill heard from 2 s on
  std::vector<float> out(480, 1.0f);
  heart.beginRender();
  heart.render(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), {4, true, 1}, 2'000'000);
  // At 48000 Hz, 5 ms is 240 frames. Frame 240 is still zero because the sine starts there from 0,
  // so the first audible sample is 241.
  for (std::size_t i = 0; i <= 240; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // One sample into the accented click: volume 0.5, level 0.35, a squared fade with 1439 of 1440
  // samples left, and a 1568 Hz sine.
  const double onset = 0.5 * 0.35 * std::pow(1439.0 / 1440, 2) * std::sin(2 * std::numbers::pi * 1568 / 48000);
  EXPECT_FLOAT_EQ(out[241], float(onset));
}

TEST_F(ChannelsTest, StartRepliesWithAllFourEntriesAndStopSwitchesMonitoringBackOn) {
  const ChannelReply opened = call("start");
  EXPECT_EQ(opened.value, ChannelValue(ChannelValue::Map{{"ok", true},
                                                         {"name", "Rocksmith Guitar Adapter"},
                                                         {"sampleRate", std::int32_t(48000)},
                                                         {"renderExclusive", true}}));
  call("setSpeaker", false);
  audio.next = {false, "Rocksmith Guitar Adapter", 48000, false};
  const ChannelReply failed = call("start");  // restarts: the running stream is stopped first
  EXPECT_EQ(audio.stops, 1);
  EXPECT_TRUE(controls.speakerOn);
  EXPECT_EQ(failed.value["ok"], ChannelValue(false));
  EXPECT_EQ(failed.value["name"], ChannelValue("Rocksmith Guitar Adapter"));
  // A failed open keeps its name in the reply, but the rate is reported as 0 although the audio
  // gave 48000.
  EXPECT_EQ(failed.value["sampleRate"], ChannelValue(std::int32_t(0)));

  EXPECT_TRUE(call("stop").isSuccess());
  EXPECT_EQ(audio.stops, 1);  // nothing was running
}

TEST_F(ChannelsTest, WithoutAnExclusivePathStartFindsNothing) {
  NoExclusiveAudio none;
  channels.reset();
  channels.emplace(messenger, none, controls);
  EXPECT_EQ(call("start").value, ChannelValue(ChannelValue::Map{{"ok", false},
                                                                {"name", ""},
                                                                {"sampleRate", std::int32_t(0)},
                                                                {"renderExclusive", false}}));
}

TEST_F(ChannelsTest, BlocksReachOnlyACurrentListenerAndListeningLeavesCaptureAlone) {
  // Nobody listens yet, so this block is lost, not kept for the listener that follows; the single
  // event counted below shows it.
  channels->sendBlock("dropped");
  std::vector<ChannelValue> events;
  call("start");
  {
    auto subscription = messenger.listen(kGuitarPcmChannel, [&](const ChannelValue& e) { events.push_back(e); });
    EXPECT_TRUE(channels->listening());
    channels->sendBlock(QByteArray(512, 1));
  }
  EXPECT_FALSE(channels->listening());
  EXPECT_TRUE(audio.running);
  channels->sendBlock("after cancel");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ChannelValue(QByteArray(512, 1)));

  channels.reset();  // detaching stops the audio and removes the handlers
  EXPECT_FALSE(audio.running);
  EXPECT_EQ(call("start").kind, ChannelReply::Kind::notImplemented);
}

// The audio thread only fills the heart's queue and wakes this thread without calling into it; the
// blocks arrive here while the audio runs, and none once the channels are gone.
TEST_F(ChannelsTest, TheHeartsBlocksArriveOnThisThreadWhileTheAudioRuns) {
  MonitorHeart heart(controls);
  channels->deliverFrom(heart);
  std::vector<ChannelValue> events;
  auto subscription = messenger.listen(kGuitarPcmChannel, [&](const ChannelValue& e) { events.push_back(e); });
  // Blocks are handed over from the event loop, so they arrive only while this runs it.
  auto spin = [](int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  auto capture = [&heart](int blocks) {
    // As the audio thread does, before this thread gets to them.
    std::thread audio([&heart, blocks] {
      for (int b = 0; b < blocks; ++b) {
        const std::vector<float> block(256, float(b) / 64);
        heart.capture(block.data(), block.size());
      }
    });
    // Joining here leaves all the blocks queued before this thread handles one, which makes 40 of
    // them overflow the queue.
    audio.join();
  };
  ASSERT_TRUE(call("start").isSuccess());
  capture(40);  // the newest 32 arrive, in order
  EXPECT_TRUE(events.empty());
  spin(50);
  ASSERT_EQ(events.size(), 32u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const QByteArray* bytes = events[i].asBytes();
    ASSERT_TRUE(bytes && bytes->size() == 512);
    const auto first = std::int16_t(std::uint8_t((*bytes)[0]) | (std::uint8_t((*bytes)[1]) << 8));
    // The queue keeps 32 of 40 blocks, so event 0 is block 8: 8 / 64 × 32767 = 4095.875, truncated
    // to 4095.
    EXPECT_EQ(first, std::int16_t(float(i + 8) / 64 * 32767)) << i;
  }
  capture(1);
  spin(50);
  EXPECT_EQ(events.size(), 33u);

  ASSERT_TRUE(call("stop").isSuccess());
  channels.reset();
  // The heart and the subscription both still exist, so it is the detached channels that keep this
  // block from arriving.
  capture(1);
  spin(30);
  EXPECT_EQ(events.size(), 33u);
}

}  // namespace
}  // namespace kestrum
