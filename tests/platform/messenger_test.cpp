/*
 * Tests the two kinds of channel a Messenger carries: method calls that get one reply, and event
 * streams with one listener at a time. A call goes to the handler registered under the channel's
 * name, and its answer comes back through a ReplySender. A stream's handler receives an EventSink
 * on listening and is told when the listener cancels. Holding the EventSubscription keeps a
 * listener connected; cancelling or destroying it ends the stream. Everything here runs on the
 * calling thread, so results can be checked right after a call.
 */
#include "platform/messenger.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrum {
namespace {

// Gives the reply, or nothing when none has come by the time invokeMethod returns.
std::optional<ChannelReply> call(Messenger& messenger, const std::string& channel, const std::string& method,
                                 const ChannelValue& argument = {}) {
  std::optional<ChannelReply> answer;
  messenger.invokeMethod(channel, method, argument, [&](const ChannelReply& reply) { answer = reply; });
  return answer;
}

TEST(ChannelValueTest, KeepsEachTypeApartAndReadsMapEntries) {
  const ChannelValue map(ChannelValue::Map{{"rate", std::int32_t(48000)}, {"wide", std::int64_t(48000)},
                                           {"name", "Cable"}, {"nested", ChannelValue::List{true, 0.5}}});
  // The 32-bit and 64-bit entries hold the same number, yet each can be read only as the type it
  // was stored with.
  EXPECT_EQ(map["rate"].asInt32(), 48000);
  EXPECT_FALSE(map["rate"].asInt64());
  EXPECT_FALSE(map["wide"].asInt32());
  EXPECT_EQ(*map["name"].asText(), "Cable");
  EXPECT_EQ(map["nested"], ChannelValue(ChannelValue::List{true, 0.5}));
  EXPECT_TRUE(map["missing"].isNull());
  EXPECT_FALSE(map.has("missing"));
  // Looking up a key in a value that is not a map gives null, just like a missing key.
  EXPECT_TRUE(ChannelValue(true)["anything"].isNull());
  EXPECT_NE(ChannelValue(1.0), ChannelValue(std::int32_t(1)));
}

TEST(MessengerTest, AnswersEveryCallExactlyOnce) {
  Messenger messenger;
  std::optional<ReplySender> kept;
  messenger.setMethodHandler("echo", [&](const std::string& method, const ChannelValue& argument,
                                         ReplySender reply) {
    if (method == "echo") {
      reply(ChannelReply::success(argument));
      reply(ChannelReply::error("again"));  // ignored
    } else if (method == "throw") {
      // The exception does not reach the caller of invokeMethod; it becomes a "handler-failed"
      // reply.
      throw std::runtime_error("broken");
    } else if (method == "later") {
      // Keeping a copy of the sender holds the call open after the handler returns.
      kept = reply;
    }
    // "drop" leaves the call unanswered
  });

  EXPECT_EQ(call(messenger, "echo", "echo", 5)->value, ChannelValue(5));
  EXPECT_EQ(call(messenger, "missing", "echo")->kind, ChannelReply::Kind::notImplemented);
  EXPECT_EQ(call(messenger, "echo", "throw")->errorCode, "handler-failed");
  // No copy of the sender outlives the handler here, and losing the last one answers the call.
  EXPECT_EQ(call(messenger, "echo", "drop")->errorCode, "no-reply");

  EXPECT_FALSE(call(messenger, "echo", "later"));
  std::vector<ChannelReply> later;
  messenger.invokeMethod("echo", "later", {}, [&](const ChannelReply& reply) { later.push_back(reply); });
  ASSERT_TRUE(later.empty());
  (*kept)(ChannelReply::success("done"));
  // Dropping a sender that has already answered must not add a "no-reply", so the count stays at
  // one.
  kept.reset();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].value, ChannelValue("done"));

  // A null handler removes the registration.
  messenger.setMethodHandler("echo", nullptr);
  EXPECT_EQ(call(messenger, "echo", "echo")->kind, ChannelReply::Kind::notImplemented);
}

struct Host {
  std::optional<EventSink> sink;
  int listens = 0, cancels = 0;

  // The callbacks point to this Host, so it must stay in place for as long as they can be called.
  Messenger::StreamHandler handler() {
    return {[this](const ChannelValue&, EventSink given) {
              ++listens;
              sink = given;
              return ChannelReply::success();
            },
            [this](const ChannelValue&) {
              ++cancels;
              sink.reset();
              return ChannelReply::success();
            }};
  }
};

TEST(MessengerTest, EventChannelListensCancelsAndReplacesListeners) {
  Messenger messenger;
  Host host;
  messenger.setStreamHandler("pcm", host.handler());

  std::vector<ChannelValue> first, second;
  std::vector<std::string> errors;
  auto subscription = messenger.listen(
      "pcm", [&](const ChannelValue& event) { first.push_back(event); },
      [&](const std::string& code, const std::string&) { errors.push_back(code); });
  ASSERT_EQ(host.listens, 1);
  // Copied because the next listen overwrites host.sink, and the old sink is still needed to show
  // that it has gone quiet.
  const EventSink firstSink = *host.sink;
  host.sink->success(1);
  host.sink->error("bad");
  EXPECT_EQ(first, std::vector<ChannelValue>{1});
  EXPECT_EQ(errors, std::vector<std::string>{"bad"});

  // A second listener replaces the first; the first sink goes quiet.
  auto replacement = messenger.listen("pcm", [&](const ChannelValue& event) { second.push_back(event); });
  firstSink.success(2);
  host.sink->success(3);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second, std::vector<ChannelValue>{3});
  EXPECT_FALSE(subscription.active());
  subscription.cancel();  // no longer the listener: sends nothing
  // Replacing a listener does not call the cancel handler either; the stream's host just sees
  // another listen.
  EXPECT_EQ(host.cancels, 0);

  const EventSink lastSink = *host.sink;
  replacement.cancel();
  EXPECT_EQ(host.cancels, 1);
  lastSink.success(4);
  EXPECT_EQ(second.size(), 1u);
}

TEST(MessengerTest, EventChannelFailuresReachTheListener) {
  Messenger messenger;
  std::vector<std::string> errors;
  auto onError = [&](const std::string& code, const std::string&) { errors.push_back(code); };
  // With no handler registered, the failure arrives through the error callback.
  auto noHandler = messenger.listen("pcm", [](const ChannelValue&) {}, onError);
  messenger.setStreamHandler("pcm", {[](const ChannelValue&, EventSink) { return ChannelReply::error("busy"); },
                                     nullptr});
  auto refused = messenger.listen("pcm", [](const ChannelValue&) {}, onError);
  EXPECT_EQ(errors, (std::vector<std::string>{"not-implemented", "busy"}));

  Host host;
  messenger.setStreamHandler("pcm", host.handler());
  bool done = false;
  {
    auto ending = messenger.listen("pcm", [](const ChannelValue&) {}, {}, [&] { done = true; });
    // Ending the stream from the host's side runs the done callback and makes the subscription
    // inactive.
    host.sink->endOfStream();
    EXPECT_TRUE(done);
    EXPECT_FALSE(ending.active());
  }
  EXPECT_EQ(host.cancels, 0);  // an ended stream is not cancelled again
  {
    auto dropped = messenger.listen("pcm", [](const ChannelValue&) {});
  }
  EXPECT_EQ(host.cancels, 1);  // leaving the scope cancels
}

TEST(MessengerTest, ListenerMayCancelItselfWhileHandlingAnEvent) {
  Messenger messenger;
  Host host;
  messenger.setStreamHandler("pcm", host.handler());
  int events = 0;
  // Declared ahead of listen() so that the callback can refer to it; no event is sent before the
  // assignment is done.
  EventSubscription subscription;
  subscription = messenger.listen("pcm", [&](const ChannelValue&) {
    ++events;
    subscription.cancel();
  });
  // A copy, because cancelling inside the event resets host.sink, which would destroy the sink
  // while its own success() is still running.
  const EventSink sink = *host.sink;
  sink.success(1);
  sink.success(2);
  // The second event is dropped, since the first one cancelled the subscription.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(host.cancels, 1);
}

}  // namespace
}  // namespace kestrum
