#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrum {

// A synchronous change notifier. Listeners may add or remove listeners while being notified;
// notifying allocates nothing, so it can run every display frame.
class Notifier {
 public:
  using Listener = std::function<void()>;
  using Id = int;

  Id add(Listener listener) {
    compact();
    entries_.push_back({nextId_, std::make_shared<Listener>(std::move(listener))});
    return nextId_++;
  }

  void remove(Id id) {
    for (auto& e : entries_)
      if (e.id == id) e.listener.reset();
    compact();
  }

  void notify() {
    ++depth_;
    // Index-based: a listener may add entries, which can move the vector.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::shared_ptr<Listener> keep = entries_[i].listener;
      if (keep) (*keep)();
    }
    --depth_;
  }

  void clear() {
    for (auto& e : entries_) e.listener.reset();
    compact();
  }

  bool empty() const {
    for (const auto& e : entries_)
      if (e.listener) return false;
    return true;
  }

 private:
  struct Entry {
    Id id;
    std::shared_ptr<Listener> listener;
  };

  void compact() {
    if (depth_ > 0) return;
    std::erase_if(entries_, [](const Entry& e) { return !e.listener; });
  }

  std::vector<Entry> entries_;
  Id nextId_ = 1;
  int depth_ = 0;
};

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
