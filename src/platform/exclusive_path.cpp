/*
 * Carries the exclusive guitar path over two messenger channels, one for commands and one for PCM
 * blocks. ExclusiveGuitarClient turns calls into method messages and incoming events into blocks;
 * ExclusivePathService answers those methods by driving an ExclusivePath and passes its blocks to
 * the event stream. Method names, map keys and value types have to agree on both sides, since a
 * value of another type reads as absent. Volumes are clamped before sending and again on arrival.
 */
#include "platform/exclusive_path.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {

// NaN would pass a clamp unchanged: full level, as before any volume was given.
double volumeInRange(double volume) { return std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0); }

}  // namespace

ExclusiveOpen ExclusiveGuitarClient::openOf(const ChannelReply& reply) {
  // A failed call, a reply that is not a map and an "ok" other than true all give the same default
  // result.
  if (!reply.isSuccess() || !reply.value.isMap() || reply.value["ok"] != ChannelValue(true)) return {};
  ExclusiveOpen open;
  // Only an int32 is accepted here; a missing rate or one of another type becomes 48000.
  open.sampleRate = reply.value["sampleRate"].asInt32().value_or(48000);
  const ChannelValue& name = reply.value["name"];
  if (const std::string* text = name.asText()) {
    open.name = *text;
  } else if (name.isNull()) {
    open.name = "Guitar";
  } else {
    return {};
  }
  open.renderExclusive = reply.value["renderExclusive"] == ChannelValue(true);
  open.ok = true;
  return open;
}

std::optional<QByteArray> ExclusiveGuitarClient::blockOf(const ChannelValue& event) {
  if (const QByteArray* bytes = event.asBytes()) return *bytes;
  const ChannelValue::List* list = event.asList();
  if (!list) return std::nullopt;
  QByteArray block;
  block.reserve(qsizetype(list->size()));
  for (const ChannelValue& item : *list) {
    // An accessor answers only for its exact type, so both integer widths have to be tried.
    std::optional<std::int64_t> value = item.asInt64();
    if (auto small = item.asInt32()) value = *small;
    // One item that is not an integer rejects the whole block: skipping it would shift the bytes
    // after it.
    if (!value) return std::nullopt;
    // Keeps the low eight bits, so -1 and 255 both become 0xFF, and 300 becomes 44.
    block.append(char(*value & 0xFF));
  }
  return block;
}

// The reply's content is dropped: done runs after a failed or unimplemented call as well, so it
// tells that the call was answered, not that it worked.
void ExclusiveGuitarClient::send(const std::string& method, const ChannelValue& argument, const Done& done) {
  messenger_.invokeMethod(kGuitarChannel, method, argument, [done](const ChannelReply&) {
    if (done) done();
  });
}

void ExclusiveGuitarClient::start(std::function<void(const ExclusiveOpen&)> done) {
  messenger_.invokeMethod(kGuitarChannel, "start", ChannelValue(), [done](const ChannelReply& reply) {
    if (done) done(openOf(reply));
  });
}

void ExclusiveGuitarClient::stop(Done done) { send("stop", ChannelValue(), done); }

void ExclusiveGuitarClient::setVolume(double volume, Done done) {
  send("setVolume", volumeInRange(volume), done);
}

void ExclusiveGuitarClient::setSpeaker(bool on, Done done) { send("setSpeaker", on, done); }

void ExclusiveGuitarClient::click(bool accent, Done done) { send("click", accent, done); }

ChannelValue ExclusiveGuitarClient::valueOf(const ScheduledClick& click) {
  return ChannelValue::Map{
      {"accent", click.accent}, {"heardAtUs", click.heardAtUs}, {"volume", volumeInRange(click.volume)}};
}

void ExclusiveGuitarClient::clickAt(const ScheduledClick& click, Done done) { send("clickAt", valueOf(click), done); }

void ExclusiveGuitarClient::cancelClicks(Done done) { send("cancelClicks", ChannelValue(), done); }

EventSubscription ExclusiveGuitarClient::pcm(BlockHandler onBlock, std::function<void(const std::string&)> onError) {
  return messenger_.listen(
      kGuitarPcmChannel,
      [onBlock, onError](const ChannelValue& event) {
        // A malformed event is reported and skipped; the subscription goes on with the next one.
        if (auto block = blockOf(event)) {
          if (onBlock) onBlock(*block);
        } else if (onError) {
          onError("A PCM event that is neither bytes nor a list of integers.");
        }
      },
      [onError](const std::string& code, const std::string& message) {
        if (onError) onError(message.empty() ? code : message);
      });
}

BlockListening ExclusiveGuitarClient::listenToBlocks(BlockHandler onBlock) {
  // Stream errors are ignored: the ear notices a lost device by its next look.
  auto subscription = std::make_shared<EventSubscription>(pcm(std::move(onBlock)));
  return BlockListening([subscription] { subscription->cancel(); });
}

// Starts from a default click and overwrites only the fields that arrive with a usable type, so an
// argument that is not a map gives the default click.
ScheduledClick ExclusivePathService::scheduledClickOf(const ChannelValue& argument) {
  ScheduledClick click;
  if (!argument.isMap()) return click;
  click.accent = argument["accent"] == ChannelValue(true);
  // A timestamp may arrive in either integer width; at most one of these two tests matches.
  if (auto at = argument["heardAtUs"].asInt64()) click.heardAtUs = *at;
  if (auto at = argument["heardAtUs"].asInt32()) click.heardAtUs = *at;
  if (auto volume = argument["volume"].asDouble()) click.volume = volumeInRange(*volume);
  // A whole number counts as a volume too: 1 is full level, and 2 is clamped to it.
  if (auto volume = argument["volume"].asInt32()) click.volume = volumeInRange(*volume);
  return click;
}

ExclusivePathService::ExclusivePathService(Messenger& messenger, ExclusivePath& path)
    : messenger_(messenger), path_(path) {
  messenger_.setMethodHandler(kGuitarChannel, [this](const std::string& method, const ChannelValue& argument,
                                                     ReplySender reply) {
    // The callbacks given to path_ capture only the reply, not this, so an answer that comes after
    // the service is destroyed touches none of its members.
    auto done = [reply] { reply(ChannelReply::success()); };
    if (method == "start") {
      path_.start([reply](const ExclusiveOpen& open) {
        // A path that did not open reports a rate of 0, whatever its result held.
        reply(ChannelReply::success(ChannelValue::Map{{"ok", open.ok},
                                                      {"name", open.name},
                                                      {"sampleRate", open.ok ? open.sampleRate : std::int32_t(0)},
                                                      {"renderExclusive", open.renderExclusive}}));
      });
    } else if (method == "stop") {
      path_.stop(done);
    } else if (method == "setSpeaker") {
      // An empty optional is not equal to true, so an argument that is not a bool turns the
      // speaker off.
      path_.setSpeaker(argument.asBool() == true, done);
    } else if (method == "setVolume") {
      // Full level stays in force when the argument is neither a double nor an int32.
      double volume = 1;
      if (auto value = argument.asDouble()) volume = *value;
      if (auto value = argument.asInt32()) volume = *value;
      path_.setVolume(volumeInRange(volume), done);
    } else if (method == "click") {
      path_.click(argument.asBool() == true, done);
    } else if (method == "clickAt") {
      path_.clickAt(scheduledClickOf(argument), done);
    } else if (method == "cancelClicks") {
      path_.cancelClicks(done);
    } else {
      reply(ChannelReply::notImplemented());
    }
  });
  messenger_.setStreamHandler(kGuitarPcmChannel,
                              {[this](const ChannelValue&, EventSink sink) {
                                 listening_ = path_.listenToBlocks(
                                     [sink](const QByteArray& block) mutable { sink.success(block); });
                                 return ChannelReply::success();
                               },
                               [this](const ChannelValue&) {
                                 listening_.cancel();
                                 return ChannelReply::success();
                               }});
}

ExclusivePathService::~ExclusivePathService() {
  // Blocks are stopped first, then both handlers are removed, because they capture this and would
  // otherwise be called on a destroyed service.
  listening_.cancel();
  messenger_.setMethodHandler(kGuitarChannel, nullptr);
  messenger_.setStreamHandler(kGuitarPcmChannel, {});
}

}  // namespace kestrum
