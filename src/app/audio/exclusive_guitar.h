#pragma once

#include <QByteArray>
#include <functional>
#include <optional>
#include <string>

#include "platform/messenger.h"

namespace kestrum {

// What the host opened for the exclusive path.
struct ExclusiveOpen {
  std::string name;
  int sampleRate = 48000;
  bool renderExclusive = false;
};

// The client of the host's exclusive guitar monitor. Stateless: each call is one message on
// "kestrum/guitar" or a subscription to "kestrum/guitar_pcm". No channel failure reaches the caller:
// a missing host, a missing handler or an error reply all end quietly.
class ExclusiveGuitar {
 public:
  using Done = std::function<void()>;

  // Gives none unless the host answers with "ok" true.
  static void start(Messenger& messenger, std::function<void(std::optional<ExclusiveOpen>)> done);
  static void stop(Messenger& messenger, Done done = {});
  // The volume is clamped to 0 … 1.
  static void setVolume(Messenger& messenger, double volume, Done done = {});
  static void setSpeaker(Messenger& messenger, bool on, Done done = {});
  static void click(Messenger& messenger, bool accent, Done done = {});

  // Blocks of 16-bit little-endian mono PCM at the rate of the start reply. An event that is neither
  // bytes nor a list of integers reaches onError.
  static EventSubscription pcm(Messenger& messenger, std::function<void(const QByteArray& block)> onBlock,
                               std::function<void(const std::string& message)> onError = {});

  // The reply to "start" read as the host means it; none unless "ok" is the boolean true.
  static std::optional<ExclusiveOpen> openOf(const ChannelReply& reply);
  // An event as a PCM block; none for an event of another kind.
  static std::optional<QByteArray> blockOf(const ChannelValue& event);
};

}  // namespace kestrum
