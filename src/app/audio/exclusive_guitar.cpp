/*
 * Translates between the ear's calls and the messages of the host's guitar channels. Commands go
 * out through send(), which reports only that a reply came, while start() has its reply read by
 * openOf(). Audio comes back separately through pcm(), where blockOf() turns each event into
 * bytes, so a caller can subscribe before it sends "start".
 */
#include "app/audio/exclusive_guitar.h"

#include <algorithm>
#include <cmath>

#include "platform/guitar_channels.h"

namespace kestrum {

namespace {

// The reply is dropped unread, so done runs after an error as after a success and means only that
// the host has answered.
void send(Messenger& messenger, const std::string& method, const ChannelValue& argument,
          const ExclusiveGuitar::Done& done) {
  messenger.invokeMethod(kGuitarChannel, method, argument, [done](const ChannelReply&) {
    if (done) done();
  });
}

}  // namespace

std::optional<ExclusiveOpen> ExclusiveGuitar::openOf(const ChannelReply& reply) {
  if (!reply.isSuccess() || !reply.value.isMap() || reply.value["ok"] != ChannelValue(true)) return std::nullopt;
  ExclusiveOpen open;
  // A rate that is no 32-bit integer leaves the default of 48000 in place.
  if (auto rate = reply.value["sampleRate"].asInt32()) open.sampleRate = *rate;
  const ChannelValue& name = reply.value["name"];
  if (const std::string* text = name.asText()) {
    open.name = *text;
  } else if (name.isNull()) {
    open.name = "Guitar";
  } else {
    return std::nullopt;
  }
  open.renderExclusive = reply.value["renderExclusive"] == ChannelValue(true);
  return open;
}

std::optional<QByteArray> ExclusiveGuitar::blockOf(const ChannelValue& event) {
  if (const QByteArray* bytes = event.asBytes()) return *bytes;
  const ChannelValue::List* list = event.asList();
  if (!list) return std::nullopt;
  QByteArray block;
  block.reserve(qsizetype(list->size()));
  for (const ChannelValue& item : *list) {
    std::optional<std::int64_t> value = item.asInt64();
    if (auto small = item.asInt32()) value = *small;
    // One item that is not an integer discards the whole block, since skipping it would shift the
    // bytes of every later sample.
    if (!value) return std::nullopt;
    // Keeps the low eight bits, so signed and unsigned bytes both fit: -1 and 255 each become
    // 0xFF.
    block.append(char(*value & 0xFF));
  }
  return block;
}

void ExclusiveGuitar::start(Messenger& messenger, std::function<void(std::optional<ExclusiveOpen>)> done) {
  messenger.invokeMethod(kGuitarChannel, "start", ChannelValue(), [done](const ChannelReply& reply) {
    if (done) done(openOf(reply));
  });
}

void ExclusiveGuitar::stop(Messenger& messenger, Done done) { send(messenger, "stop", ChannelValue(), done); }

void ExclusiveGuitar::setVolume(Messenger& messenger, double volume, Done done) {
  // std::clamp would let NaN through, so it is replaced by full volume first.
  const double clamped = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
  send(messenger, "setVolume", clamped, done);
}

void ExclusiveGuitar::setSpeaker(Messenger& messenger, bool on, Done done) {
  send(messenger, "setSpeaker", on, done);
}

void ExclusiveGuitar::click(Messenger& messenger, bool accent, Done done) {
  send(messenger, "click", accent, done);
}

EventSubscription ExclusiveGuitar::pcm(Messenger& messenger, std::function<void(const QByteArray&)> onBlock,
                                       std::function<void(const std::string&)> onError) {
  return messenger.listen(
      kGuitarPcmChannel,
      [onBlock, onError](const ChannelValue& event) {
        if (auto block = blockOf(event)) {
          if (onBlock) onBlock(*block);
        } else if (onError) {
          onError("A PCM event that is neither bytes nor a list of integers.");
        }
      },
      [onError](const std::string& code, const std::string& message) {
        // An error without a message is reported by its code.
        if (onError) onError(message.empty() ? code : message);
      });
}

}  // namespace kestrum
