/*
 * Routes each method call to its channel's handler and each stream event to its channel's one
 * listener, through a State that the Messenger owns while sinks and subscriptions refer to it
 * weakly. listen gives every listener a fresh id, and sinks and subscriptions take effect only
 * while that id is the channel's current one, so a replaced or cancelled listener falls silent.
 * Everything is a direct call with no queue or lock, so a callback may run before the call that
 * caused it returns.
 */
#include "platform/messenger.h"

#include <exception>

namespace kestrum {

namespace messenger_detail {

struct Listener {
  std::uint64_t id = 0;
  Messenger::EventHandler onEvent;
  Messenger::ErrorHandler onError;
  std::function<void()> onDone;
};

struct State {
  std::map<std::string, Messenger::MethodHandler> methods;
  std::map<std::string, Messenger::StreamHandler> streams;
  std::map<std::string, std::shared_ptr<Listener>> listeners;
  std::uint64_t nextListener = 1;

  // Channel and id must both match. If listener 1 is replaced by listener 2, a sink still holding
  // id 1 gets null here, so its late events do not reach the new listener. The returned pointer
  // keeps the listener alive while its callback runs, even if that callback cancels or replaces
  // it.
  std::shared_ptr<Listener> listener(const std::string& channel, std::uint64_t id) const {
    auto found = listeners.find(channel);
    if (found == listeners.end() || found->second->id != id) return nullptr;
    return found->second;
  }

  // Forgets the channel's listener if it is still the one given; says whether it was.
  bool forget(const std::string& channel, std::uint64_t id) {
    if (!listener(channel, id)) return false;
    listeners.erase(channel);
    return true;
  }
};

}  // namespace messenger_detail

using messenger_detail::State;

// Shared by all copies of one ReplySender, so the flag covers them together and the destructor
// runs when the last copy goes.
struct ReplySender::Once {
  std::function<void(ChannelReply)> deliver;
  bool answered = false;

  void answer(ChannelReply reply) {
    if (answered) return;
    // Set before deliver runs, so a second answer given from inside the callback is ignored.
    answered = true;
    if (deliver) deliver(std::move(reply));
  }
  ~Once() { answer(ChannelReply::error("no-reply", "The handler dropped the call without answering.")); }
};

ReplySender::ReplySender(std::function<void(ChannelReply)> deliver) : once_(std::make_shared<Once>()) {
  once_->deliver = std::move(deliver);
}

void ReplySender::operator()(ChannelReply reply) const { once_->answer(std::move(reply)); }

void EventSink::success(ChannelValue event) const {
  auto state = state_.lock();
  auto listener = state ? state->listener(channel_, listener_) : nullptr;
  if (listener && listener->onEvent) listener->onEvent(event);
}

void EventSink::error(const std::string& code, const std::string& message) const {
  auto state = state_.lock();
  auto listener = state ? state->listener(channel_, listener_) : nullptr;
  if (listener && listener->onError) listener->onError(code, message);
}

void EventSink::endOfStream() const {
  auto state = state_.lock();
  auto listener = state ? state->listener(channel_, listener_) : nullptr;
  if (!listener) return;
  // Forgotten before onDone runs, so the callback can listen on the channel again without losing
  // the new listener, and a later cancel does not reach the host.
  state->forget(channel_, listener_);
  if (listener->onDone) listener->onDone();
}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : state_(std::move(other.state_)), channel_(std::move(other.channel_)), listener_(other.listener_) {
  other.state_.reset();
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // The subscription held so far ends first, including its onCancel call; otherwise its listener
    // would stay registered with no subscription to cancel it.
    cancel();
    state_ = std::move(other.state_);
    channel_ = std::move(other.channel_);
    listener_ = other.listener_;
    other.state_.reset();
  }
  return *this;
}

bool EventSubscription::active() const {
  auto state = state_.lock();
  return state && state->listener(channel_, listener_);
}

void EventSubscription::cancel() {
  auto state = state_.lock();
  // Dropped first, so that a repeated or nested cancel does nothing. forget then fails if the
  // stream has ended or another listen took the channel, and the host hears no cancel for a
  // listener that is no longer current.
  state_.reset();
  if (!state || !state->forget(channel_, listener_)) return;
  auto handler = state->streams.find(channel_);
  if (handler == state->streams.end() || !handler->second.onCancel) return;
  // A copy, so that onCancel may replace or remove the channel's stream handler while it runs.
  auto onCancel = handler->second.onCancel;
  try {
    onCancel(ChannelValue());
  } catch (const std::exception&) {
    // The host failing to cancel leaves nothing to undo here: the listener is already gone.
  }
}

Messenger::Messenger() : state_(std::make_shared<State>()) {}

Messenger::~Messenger() = default;

Messenger& Messenger::process() {
  static Messenger messenger;
  return messenger;
}

void Messenger::setMethodHandler(const std::string& channel, MethodHandler handler) {
  if (handler) {
    state_->methods[channel] = std::move(handler);
  } else {
    state_->methods.erase(channel);
  }
}

void Messenger::setStreamHandler(const std::string& channel, StreamHandler handler) {
  if (handler.onListen || handler.onCancel) {
    state_->streams[channel] = std::move(handler);
  } else {
    state_->streams.erase(channel);
  }
}

void Messenger::invokeMethod(const std::string& channel, const std::string& method, const ChannelValue& argument,
                             ReplyHandler onReply) {
  // This local sender counts as a copy: a handler that neither answers nor keeps one gets the
  // no-reply error delivered by the time invokeMethod returns, while one that stores a copy may
  // answer later.
  ReplySender reply([onReply = std::move(onReply)](ChannelReply answer) {
    if (onReply) onReply(answer);
  });
  auto found = state_->methods.find(channel);
  if (found == state_->methods.end()) {
    reply(ChannelReply::notImplemented());
    return;
  }
  // A copy, so that a handler may replace itself while it runs.
  MethodHandler handler = found->second;
  try {
    handler(method, argument, reply);
  } catch (const std::exception& failure) {
    // Has no effect if the handler answered before it threw.
    reply(ChannelReply::error("handler-failed", failure.what()));
  }
}

EventSubscription Messenger::listen(const std::string& channel, EventHandler onEvent, ErrorHandler onError,
                                    std::function<void()> onDone) {
  auto listener = std::make_shared<messenger_detail::Listener>();
  listener->id = state_->nextListener++;
  listener->onEvent = std::move(onEvent);
  listener->onError = std::move(onError);
  listener->onDone = std::move(onDone);
  // Registered before onListen is called, so events sent from inside onListen already arrive. A
  // previous listener is overwritten without a call to onCancel.
  state_->listeners[channel] = listener;
  EventSubscription subscription(state_, channel, listener->id);

  ChannelReply answer = ChannelReply::notImplemented();
  auto handler = state_->streams.find(channel);
  if (handler != state_->streams.end() && handler->second.onListen) {
    auto onListen = handler->second.onListen;
    try {
      answer = onListen(ChannelValue(), EventSink(state_, channel, listener->id));
    } catch (const std::exception& failure) {
      answer = ChannelReply::error("handler-failed", failure.what());
    }
  }
  if (!answer.isSuccess() && listener->onError) {
    const bool missing = answer.kind == ChannelReply::Kind::notImplemented;
    listener->onError(missing ? "not-implemented" : answer.errorCode,
                      missing ? "No handler listens on " + channel + "." : answer.errorMessage);
  }
  return subscription;
}

}  // namespace kestrum
