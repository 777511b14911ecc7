#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/channel_value.h"

namespace kestrum {

// The answer to one method call.
struct ChannelReply {
  enum class Kind { success, error, notImplemented };

  Kind kind = Kind::notImplemented;
  ChannelValue value;  // the result of a success
  std::string errorCode;
  std::string errorMessage;

  static ChannelReply success(ChannelValue value = {}) { return {Kind::success, std::move(value), {}, {}}; }
  static ChannelReply error(std::string code, std::string message = {}) {
    return {Kind::error, {}, std::move(code), std::move(message)};
  }
  static ChannelReply notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::success; }
};

// Answers one call exactly once. Later answers are ignored, and a call whose every copy of the sender
// is dropped unanswered is answered with the error "no-reply", so no caller waits forever.
class ReplySender {
 public:
  explicit ReplySender(std::function<void(ChannelReply)> deliver);
  void operator()(ChannelReply reply) const;

 private:
  struct Once;
  std::shared_ptr<Once> once_;
};

namespace messenger_detail {
struct State;
}

// Given to a stream handler when the application listens; sends to whoever listens on the channel.
class EventSink {
 public:
  EventSink() = default;
  void success(ChannelValue event) const;
  void error(const std::string& code, const std::string& message = {}) const;
  void endOfStream() const;

 private:
  friend class Messenger;
  EventSink(std::weak_ptr<messenger_detail::State> state, std::string channel, std::uint64_t listener)
      : state_(std::move(state)), channel_(std::move(channel)), listener_(listener) {}

  std::weak_ptr<messenger_detail::State> state_;
  std::string channel_;
  std::uint64_t listener_ = 0;
};

// The application's end of an event channel. Cancelling (or destroying) it sends the cancel request;
// after that no event reaches its callbacks.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() { cancel(); }

  void cancel();
  bool active() const;

 private:
  friend class Messenger;
  EventSubscription(std::weak_ptr<messenger_detail::State> state, std::string channel, std::uint64_t listener)
      : state_(std::move(state)), channel_(std::move(channel)), listener_(listener) {}

  std::weak_ptr<messenger_detail::State> state_;
  std::string channel_;
  std::uint64_t listener_ = 0;
};

// Named method channels and event channels between the application and the host, in one process
// and on one thread. Replies arrive when the handler gives them, which may be at once or later.
class Messenger {
 public:
  using MethodHandler =
      std::function<void(const std::string& method, const ChannelValue& argument, ReplySender reply)>;
  using ReplyHandler = std::function<void(const ChannelReply& reply)>;
  using EventHandler = std::function<void(const ChannelValue& event)>;
  using ErrorHandler = std::function<void(const std::string& code, const std::string& message)>;

  // The host side of an event channel: listen gets the sink to send through; both reply like methods.
  struct StreamHandler {
    std::function<ChannelReply(const ChannelValue& argument, EventSink sink)> onListen;
    std::function<ChannelReply(const ChannelValue& argument)> onCancel;
  };

  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // The messenger that the host and the application share in this process.
  static Messenger& process();

  // An empty handler removes the channel's handler.
  void setMethodHandler(const std::string& channel, MethodHandler handler);
  void setStreamHandler(const std::string& channel, StreamHandler handler);

  // A channel without a handler answers not-implemented; a handler that throws answers an error.
  void invokeMethod(const std::string& channel, const std::string& method, const ChannelValue& argument,
                    ReplyHandler onReply);

  // Listens to an event channel, replacing the channel's previous listener. A failed listen request
  // (no handler, an error reply) reaches onError; so do the host's error events.
  EventSubscription listen(const std::string& channel, EventHandler onEvent, ErrorHandler onError = {},
                           std::function<void()> onDone = {});

 private:
  std::shared_ptr<messenger_detail::State> state_;
};

}  // namespace kestrum
