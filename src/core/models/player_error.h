#pragma once

#include <stdexcept>
#include <string>

namespace kestrum {

// A failure whose message is written for the player; screens show what() unchanged.
class PlayerError : public std::runtime_error {
 public:
  enum class Kind {
    format,  // the input is not what it should be (a file, a score record)
    state,   // the request does not fit what the application holds right now
  };

  PlayerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  static PlayerError format(const std::string& message) { return {Kind::format, message}; }
  static PlayerError state(const std::string& message) { return {Kind::state, message}; }

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace kestrum
