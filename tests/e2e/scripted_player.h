#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace kestrum {

// A player on the audio rig who hears the speakers (Speakers.monitor) and plays plucked notes into
// the guitar cable. Each side is a PulseAudio stream of its own served by its own thread, so a busy
// test process neither delays what the player hears nor lets what it plays run dry: the cable's
// stream is kept about 200 ms ahead, and every note is rendered before it is due. A third stream
// hears the cable's far end (guitar.monitor), which tells when each note really went in: the cable's
// own estimate of when a note sounds runs some ms late on the rig, whose sinks work ahead.
//
// The player keeps the beat as a player does: it hears each click, and aims at the next one from
// the clicks heard so far, so each note can be queued well before it sounds.
class ScriptedPlayer {
 public:
  enum class Mode {
    listen,          // only note the clicks
    answerClicks,    // one E3 offsetMs after each click of the timing check (the first one excepted)
    followCountIn,   // the warm-up, each note offsetMs late, in time with the count-in's four clicks
  };
  struct Struck {
    double atMs;  // when its first sample sounds in the cable
    int midi;
    double lateMs;  // after the time aimed at: the cable could not take it earlier
  };

  static constexpr int kRate = 48000;

  ScriptedPlayer();
  ~ScriptedPlayer();
  ScriptedPlayer(const ScriptedPlayer&) = delete;
  ScriptedPlayer& operator=(const ScriptedPlayer&) = delete;

  // Why the streams could not be opened, or none.
  std::optional<std::string> start();
  void stop();

  // Forgets what was heard and played, and plays in this mode from now on.
  void play(Mode mode, double offsetMs);
  // Onsets of the clicks heard since play(), on nowMs().
  std::vector<double> clicksHeard() const;
  // Onsets of the notes as they reached the cable's other end (guitar.monitor) since play(), on nowMs().
  std::vector<double> notesInCable() const;
  std::vector<Struck> struck() const;
  // A monotonic clock in milliseconds, the one every time above is on.
  static double nowMs();

 private:
  struct Note {
    double atMs;
    int midi;
    std::vector<double> samples;
    std::int64_t position = -1;  // in the cable's stream, once placed
  };

  // Dates the onsets in what stream delivers; clicks go to onClick, notes to notesInCable_.
  void hear(pa_simple* stream, bool clicks);
  void sound();
  void onClick(double atMs);
  void schedule(double atMs, int midi);
  void prepare(int midi);

  pa_simple* ear_ = nullptr;
  pa_simple* hand_ = nullptr;
  pa_simple* cable_ = nullptr;  // what reaches the far end of the cable
  std::atomic<bool> running_{false};
  std::thread hearing_;
  std::thread checking_;
  std::thread sounding_;

  mutable std::mutex mutex_;
  Mode mode_ = Mode::listen;
  double offsetMs_ = 0;
  std::vector<double> clicks_;
  std::vector<double> notesInCable_;
  bool warmUpQueued_ = false;
  std::vector<int> answered_;  // click numbers already answered
  std::vector<Note> notes_;
  std::vector<Struck> struck_;
  std::vector<std::pair<int, std::vector<double>>> rendered_;
};

}  // namespace kestrum
