#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <string>

#include "platform/guitar_channels.h"
#include "platform/messenger.h"

namespace kestrum {

// Blocks reach a listener until this is cancelled or dropped.
class BlockListening {
 public:
  BlockListening() = default;
  explicit BlockListening(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  BlockListening(BlockListening&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  BlockListening& operator=(BlockListening&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  BlockListening(const BlockListening&) = delete;
  BlockListening& operator=(const BlockListening&) = delete;
  ~BlockListening() { cancel(); }
  void cancel() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }
  bool active() const { return bool(cancel_); }

 private:
  std::function<void()> cancel_;
};

// The exclusive guitar path, as both ends see it: the host's monitor implements it and the guitar ear
// uses it, each through its side of the channels (ExclusiveGuitarClient, ExclusivePathService), so
// that the compiler checks the protocol. Every call ends in its done, also on failure; nothing fails
// with an error.
class ExclusivePath {
 public:
  using Done = std::function<void()>;
  using BlockHandler = std::function<void(const QByteArray& block)>;

  virtual ~ExclusivePath() = default;
  // Opens the guitar's devices (stopping a running stream first); ok false when nothing opened.
  virtual void start(std::function<void(const ExclusiveOpen& open)> done) = 0;
  virtual void stop(Done done = {}) = 0;
  // Monitoring volume, 0 … 1.
  virtual void setVolume(double volume, Done done = {}) = 0;
  virtual void setSpeaker(bool on, Done done = {}) = 0;
  // A click at once, at full level.
  virtual void click(bool accent, Done done = {}) = 0;
  // A click on the sample of the host's output that is heard at its moment.
  virtual void clickAt(const ScheduledClick& click, Done done = {}) = 0;
  // Every click given to clickAt that has not ended is silenced.
  virtual void cancelClicks(Done done = {}) = 0;
  // The captured guitar: 16-bit little-endian mono PCM at the open's rate. Listening neither starts
  // nor stops capture, and may begin before start, so that the first block is not lost.
  virtual BlockListening listenToBlocks(BlockHandler onBlock) = 0;
};

// The application's end: each call is one message on "kestrum/guitar", blocks come from
// "kestrum/guitar_pcm". A missing host, a missing handler or an error reply end quietly: a start then
// gives ok false.
class ExclusiveGuitarClient final : public ExclusivePath {
 public:
  explicit ExclusiveGuitarClient(Messenger& messenger) : messenger_(messenger) {}

  void start(std::function<void(const ExclusiveOpen& open)> done) override;
  void stop(Done done = {}) override;
  // Clamped to 0 … 1; NaN is sent as 1.
  void setVolume(double volume, Done done = {}) override;
  void setSpeaker(bool on, Done done = {}) override;
  void click(bool accent, Done done = {}) override;
  // "clickAt" with a map: "accent" (boolean), "heardAtUs" (64-bit integer), "volume" (double,
  // clamped to 0 … 1, NaN as 1).
  void clickAt(const ScheduledClick& click, Done done = {}) override;
  void cancelClicks(Done done = {}) override;
  BlockListening listenToBlocks(BlockHandler onBlock) override;

  // As above; an event that is neither bytes nor a list of integers reaches onError.
  EventSubscription pcm(BlockHandler onBlock, std::function<void(const std::string& message)> onError = {});

  // The reply to "start" read as the host means it: ok only when "ok" is the boolean true; then the
  // rate is 48000 unless "sampleRate" is an integer, and the name "Guitar" when none is given.
  static ExclusiveOpen openOf(const ChannelReply& reply);
  // An event as a PCM block; none for an event of another kind.
  static std::optional<QByteArray> blockOf(const ChannelValue& event);
  static ChannelValue valueOf(const ScheduledClick& click);

 private:
  void send(const std::string& method, const ChannelValue& argument, const Done& done);

  Messenger& messenger_;
};

// The host's end: serves a path on the two channels while it lives. Every call gets exactly one reply,
// unknown methods are not implemented, arguments of the wrong type fall back (a volume counts as 1,
// only the boolean true turns the speaker on or accents the click, a scheduled click without its
// moment sounds at once), and the start reply carries all four entries.
class ExclusivePathService {
 public:
  // A "clickAt" argument as the host reads it.
  static ScheduledClick scheduledClickOf(const ChannelValue& argument);

  ExclusivePathService(Messenger& messenger, ExclusivePath& path);
  ~ExclusivePathService();
  ExclusivePathService(const ExclusivePathService&) = delete;
  ExclusivePathService& operator=(const ExclusivePathService&) = delete;

  bool listening() const { return listening_.active(); }

 private:
  Messenger& messenger_;
  ExclusivePath& path_;
  BlockListening listening_;
};

}  // namespace kestrum
