#include "host/guitar_monitor_channels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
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
  std::optional<GuitarMonitorChannels> channels{std::in_place, messenger, audio, controls};

  ChannelReply call(const std::string& method, const ChannelValue& argument = {}) {
    std::optional<ChannelReply> answer;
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

TEST_F(ChannelsTest, TheHeartsBlocksArriveOnThisThreadAfterOneWakeUp) {
  MonitorHeart heart(controls);
  channels->deliverFrom(heart);
  std::vector<ChannelValue> events;
  auto subscription = messenger.listen(kGuitarPcmChannel, [&](const ChannelValue& e) { events.push_back(e); });
  // The audio thread fills 40 blocks before this thread gets to them: the newest 32 arrive, in order.
  std::thread audio([&heart] {
    for (int b = 0; b < 40; ++b) {
      const std::vector<float> block(256, float(b) / 64);
      heart.capture(block.data(), block.size());
    }
  });
  audio.join();
  EXPECT_TRUE(events.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 32u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const QByteArray* bytes = events[i].asBytes();
    ASSERT_TRUE(bytes && bytes->size() == 512);
    const auto first = std::int16_t(std::uint8_t((*bytes)[0]) | (std::uint8_t((*bytes)[1]) << 8));
    EXPECT_EQ(first, std::int16_t(float(i + 8) / 64 * 32767)) << i;
  }
  channels.reset();  // a wake-up after the channels are gone goes nowhere
  const std::vector<float> late(256, 0.5f);
  heart.capture(late.data(), late.size());
  QCoreApplication::processEvents();
  EXPECT_EQ(events.size(), 32u);
}

}  // namespace
}  // namespace kestrum
