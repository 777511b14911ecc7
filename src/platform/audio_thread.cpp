#include "platform/audio_thread.h"

#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QMediaDevices>

namespace kestrum {

AudioThread& AudioThread::instance() {
  // Never destroyed: it may still wait for a silent server when the program ends, and the process
  // ending takes it along.
  static AudioThread* const thread = new AudioThread;
  return *thread;
}

AudioThread::AudioThread() {
  thread_.setObjectName(QStringLiteral("kestrum-audio"));
  home_.moveToThread(&thread_);
  thread_.start(QThread::TimeCriticalPriority);
  // The first question about devices makes Qt's connection to the server, on this thread.
  QMetaObject::invokeMethod(
      &home_,
      [this] {
        QMediaDevices::audioInputs();
        answered_.store(true);
      },
      Qt::QueuedConnection);
}

bool AudioThread::waitForServer(int limitMs) const {
  const QDeadlineTimer deadline(limitMs);
  while (!serverAnswered() && !deadline.hasExpired()) QThread::msleep(5);
  return serverAnswered();
}

void AudioThread::run(const std::function<void()>& work) {
  if (QThread::currentThread() == &thread_) return work();
  QMetaObject::invokeMethod(&home_, work, Qt::BlockingQueuedConnection);
}

}  // namespace kestrum
