#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrum {

namespace notifier_detail {

struct Listeners;

}  // namespace notifier_detail

// One listener's hold on a notifier. It stops listening when it goes, so its owner can never be
// called after it is gone; the notifier may go first.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      listeners_ = std::move(other.listeners_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel();
  bool active() const;

 private:
  friend class Notifier;
  Subscription(std::weak_ptr<notifier_detail::Listeners> listeners, int id)
      : listeners_(std::move(listeners)), id_(id) {}

  std::weak_ptr<notifier_detail::Listeners> listeners_;
  int id_ = 0;
};

namespace notifier_detail {

struct Listeners {
  struct Entry {
    int id;
    std::shared_ptr<std::function<void()>> listener;
  };

  void compact() {
    if (depth > 0) return;
    std::erase_if(entries, [](const Entry& e) { return !e.listener; });
  }

  std::vector<Entry> entries;
  int nextId = 1;
  int depth = 0;
};

}  // namespace notifier_detail

// A synchronous change notifier. Listeners may subscribe or cancel while being notified;
// notifying allocates nothing, so it can run every display frame.
class Notifier {
 public:
  using Listener = std::function<void()>;

  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Subscription listen(Listener listener) {
    listeners_->compact();
    const int id = listeners_->nextId++;
    listeners_->entries.push_back({id, std::make_shared<Listener>(std::move(listener))});
    return Subscription(listeners_, id);
  }

  void notify() {
    notifier_detail::Listeners& l = *listeners_;
    ++l.depth;
    // Index-based: a listener may subscribe, which can move the vector.
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      std::shared_ptr<Listener> keep = l.entries[i].listener;
      if (keep) (*keep)();
    }
    --l.depth;
    l.compact();
  }

  // Drops every listener; their subscriptions become inactive.
  void clear() {
    for (auto& e : listeners_->entries) e.listener.reset();
    listeners_->compact();
  }

  bool empty() const {
    for (const auto& e : listeners_->entries)
      if (e.listener) return false;
    return true;
  }

 private:
  std::shared_ptr<notifier_detail::Listeners> listeners_ = std::make_shared<notifier_detail::Listeners>();
};

inline void Subscription::cancel() {
  const auto listeners = listeners_.lock();
  listeners_.reset();
  if (!listeners) return;
  for (auto& e : listeners->entries)
    if (e.id == id_) e.listener.reset();
  listeners->compact();
}

inline bool Subscription::active() const {
  const auto listeners = listeners_.lock();
  if (!listeners) return false;
  for (const auto& e : listeners->entries)
    if (e.id == id_ && e.listener) return true;
  return false;
}

// Fired on every frame the run advances.
using FrameSignal = Notifier;

// One observable value (the input level): listeners hear every change, not a repeat.
template <class T>
class ValueNotifier : public Notifier {
 public:
  explicit ValueNotifier(T value = T()) : value_(std::move(value)) {}

  const T& value() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    notify();
  }

 private:
  T value_;
};

}  // namespace kestrum
