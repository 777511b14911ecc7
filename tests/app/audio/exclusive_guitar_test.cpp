/*
 * Checks what ExclusiveGuitarClient sends over a Messenger and what it makes of the answers: the
 * reply to start, the commands and the PCM events. Each test that talks to a host builds its own
 * Messenger, and where a host side is wanted, registers it before the client's first call. Replies
 * and events arrive within the call that causes them, so the expectations follow directly without
 * an event loop.
 */
#include "platform/exclusive_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "host/guitar_monitor_channels.h"

namespace kestrum {
namespace {

struct Sent {
  std::string method;
  ChannelValue argument;
};

// A host that records what it is sent and answers every call with one reply.
struct RecordingHost {
  Messenger& messenger;
  // Read anew at each call, so a test can change it midway to see how the client takes an error.
  ChannelReply answer = ChannelReply::success();
  std::vector<Sent> sent;

  explicit RecordingHost(Messenger& m) : messenger(m) {
    // The handler keeps this, so the host has to stay at its address for as long as the messenger
    // may call it.
    messenger.setMethodHandler(kGuitarChannel, [this](const std::string& method, const ChannelValue& argument,
                                                      ReplySender reply) {
      // Recorded before the reply, so the entry is already there when the client's callback runs.
      sent.push_back({method, argument});
      reply(answer);
    });
  }
};

TEST(ExclusiveGuitarTest, ReadsTheStartReplyAsTheHostMeansIt) {
  using Map = ChannelValue::Map;
  struct Case {
    const char* what;
    ChannelReply reply;
    ExclusiveOpen open;
  };
  // A missing or null name becomes Guitar, and a rate that is not an integer becomes 48000, so
  // 44100.0 is passed over. A name of another type refuses the whole reply, and ok counts only as
  // a real true, not as 1. The plain {} is a default ExclusiveOpen, expected for every refused
  // reply.
  const Case cases[] = {
      {"ok alone", ChannelReply::success(Map{{"ok", true}}), ExclusiveOpen{true, "Guitar", 48000, false}},
      {"full", ChannelReply::success(Map{{"ok", true}, {"name", "Cable"}, {"sampleRate", std::int32_t(44100)},
                                         {"renderExclusive", true}}),
       ExclusiveOpen{true, "Cable", 44100, true}},
      {"rate as a double", ChannelReply::success(Map{{"ok", true}, {"sampleRate", 44100.0}}),
       ExclusiveOpen{true, "Guitar", 48000, false}},
      {"null name, text flag",
       ChannelReply::success(Map{{"ok", true}, {"name", nullptr}, {"renderExclusive", "true"}}),
       ExclusiveOpen{true, "Guitar", 48000, false}},
      {"name not text", ChannelReply::success(Map{{"ok", true}, {"name", std::int32_t(3)}}), {}},
      {"ok false", ChannelReply::success(Map{{"ok", false}, {"name", "Cable"}}), {}},
      {"ok as 1", ChannelReply::success(Map{{"ok", std::int32_t(1)}}), {}},
      {"not a map", ChannelReply::success(true), {}},
      {"null", ChannelReply::success(), {}},
      {"error", ChannelReply::error("boom"), {}},
      {"not implemented", ChannelReply::notImplemented(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExclusiveGuitarClient::openOf(c.reply), c.open) << c.what;
  }
}

TEST(ExclusiveGuitarTest, SendsCommandsWithTheirArguments) {
  Messenger messenger;
  RecordingHost host(messenger);
  ExclusiveGuitarClient client(messenger);
  int done = 0;
  auto count = [&] { ++done; };
  // Volumes are clamped to 0 … 1 before they are sent: 2 goes out as 1.0 and -1 as 0.0.
  client.setVolume(2, count);
  client.setVolume(-1, count);
  client.setVolume(0.25, count);
  client.setSpeaker(false, count);
  client.click(true, count);
  // Nine billion does not fit in 32 bits, so this shows that the moment travels as a 64-bit
  // integer.
  client.clickAt({true, 9'000'000'000, 0.5}, count);
  // NaN cannot be clamped by comparison; the client is expected to send full volume, 1.0, for it.
  client.clickAt({false, 12, std::nan("")}, count);
  client.cancelClicks(count);
  client.stop(count);
  using Map = ChannelValue::Map;
  const std::vector<std::pair<std::string, ChannelValue>> expected = {
      {"setVolume", 1.0}, {"setVolume", 0.0}, {"setVolume", 0.25}, {"setSpeaker", false}, {"click", true},
      {"clickAt", Map{{"accent", true}, {"heardAtUs", std::int64_t(9'000'000'000)}, {"volume", 0.5}}},
      {"clickAt", Map{{"accent", false}, {"heardAtUs", std::int64_t(12)}, {"volume", 1.0}}},
      {"cancelClicks", nullptr}, {"stop", nullptr}};
  // An assertion that ends the test, since the loop below indexes host.sent by the expected
  // length.
  ASSERT_EQ(host.sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(host.sent[i].method, expected[i].first);
    EXPECT_EQ(host.sent[i].argument, expected[i].second) << expected[i].first;
  }
  // Nine calls, and each calls back exactly once.
  EXPECT_EQ(done, 9);

  host.answer = ChannelReply::error("failed");
  client.click(false, count);
  EXPECT_EQ(done, 10);  // errors are swallowed; the caller still hears back
}

// With no handler on the messenger both calls must still call back, start with a refusal, so that
// a caller waiting for the answer is not left hanging.
TEST(ExclusiveGuitarTest, HostWithoutTheMonitorGivesNoneAndNoError) {
  Messenger messenger;
  ExclusiveGuitarClient client(messenger);
  int answers = 0;
  client.start([&](const ExclusiveOpen& open) {
    EXPECT_FALSE(open.ok);
    ++answers;
  });
  client.stop([&] { ++answers; });
  EXPECT_EQ(answers, 2);
}

// Runs the client against the real GuitarMonitorChannels over NoExclusiveAudio. Start is refused
// there, yet the volume still reaches the shared controls, where 0.5 arrives as a gain of 2.0.
TEST(ExclusiveGuitarTest, StartAgainstTheHostChannelsOfThisPlatform) {
  Messenger messenger;
  NoExclusiveAudio audio;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, audio, controls);
  ExclusiveGuitarClient client(messenger);
  std::optional<ExclusiveOpen> answer;
  client.start([&](const ExclusiveOpen& open) { answer = open; });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  client.setVolume(0.5);
  EXPECT_FLOAT_EQ(controls.gain, 2.0f);
}

TEST(ExclusiveGuitarTest, PcmEventsBecomeBlocksAndOtherEventsErrors) {
  Messenger messenger;
  std::optional<EventSink> sink;
  int cancels = 0;
  messenger.setStreamHandler(kGuitarPcmChannel, {[&](const ChannelValue&, EventSink given) {
                                                   sink = given;
                                                   return ChannelReply::success();
                                                 },
                                                 [&](const ChannelValue&) {
                                                   ++cancels;
                                                   return ChannelReply::success();
                                                 }});
  std::vector<QByteArray> blocks;
  std::vector<std::string> errors;
  ExclusiveGuitarClient client(messenger);
  auto subscription = client.pcm(
      [&](const QByteArray& block) { blocks.push_back(block); },
      [&](const std::string& message) { errors.push_back(message); });
  // Subscribing must already have run the listen handler; the sink is dereferenced from here on.
  ASSERT_TRUE(sink);
  sink->success(QByteArray("\x01\x02", 2));
  // Each integer gives one byte, its low eight bits: 0x1FF is 511 and becomes 0xFF.
  sink->success(ChannelValue::List{std::int32_t(3), std::int64_t(4), std::int32_t(0x1FF)});
  sink->success("text");
  // One element that is not an integer turns the whole list into an error; no block holding just
  // the 1 comes out.
  sink->success(ChannelValue::List{std::int32_t(1), 2.0});
  sink->error("device-lost", "gone");
  EXPECT_EQ(blocks, (std::vector<QByteArray>{QByteArray("\x01\x02", 2), QByteArray("\x03\x04\xFF", 3)}));
  // The text, the mixed list and the host's own error. None of them ends the subscription, as the
  // later events still arrive.
  EXPECT_EQ(errors.size(), 3u);
  subscription.cancel();
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace kestrum
