#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>

namespace kestrum {

// The one thread on which Qt Multimedia talks to the sound server, and on which every input and
// output stream of the program is made, used and ended.
//
// Qt keeps one connection to the server for the whole program. When the server goes away, Qt first
// closes the streams that live on the connection's own thread, then frees the connection, and
// connects again a few seconds later. A stream on any other thread would be closed only afterwards,
// on a connection already freed, and the program aborts. So the connection is made here first, and
// the streams live here too.
//
// Making the connection waits for the server; one that does not answer holds only this thread.
class AudioThread {
 public:
  // The thread, started on first use, with the connection being made on it.
  static AudioThread& instance();

  // The server answered the first connection (or refused it): the device lists can be read on any
  // thread without waiting for it. Until then there are no devices to be had.
  bool serverAnswered() const { return answered_.load(); }
  // Waits up to limitMs for that answer; for tools and tests that need the devices at once.
  bool waitForServer(int limitMs) const;

  // Runs work on the thread and waits for it (at once when called there).
  void run(const std::function<void()>& work);
  // An object living on the thread, for connections whose slots must run there.
  QObject* home() { return &home_; }

 private:
  AudioThread();

  QThread thread_;
  QObject home_;
  std::atomic<bool> answered_ = false;
};

}  // namespace kestrum
