/*
 * Links the messenger's guitar channels to the audio backend, the shared controls and the PCM
 * listener. Method calls arrive in handle, which drives the backend or stores a control value and
 * then replies. Blocks go the other way: the heart's wake callback queues a drain, which passes
 * them to the sink if one is set. Teardown has to end the audio before the wake callback and the
 * sink go.
 */
#include "host/guitar_monitor_channels.h"

#include <QMetaObject>
#include <algorithm>

namespace kestrum {

GuitarMonitorChannels::GuitarMonitorChannels(Messenger& messenger, MonitorAudio& audio, MonitorControls& controls)
    : messenger_(messenger), audio_(audio), controls_(controls) {
  messenger_.setMethodHandler(kGuitarChannel, [this](const std::string& method, const ChannelValue& argument,
                                                     ReplySender reply) { handle(method, argument, reply); });
  messenger_.setStreamHandler(kGuitarPcmChannel,
                              {[this](const ChannelValue&, EventSink sink) {
                                 sink_ = std::make_unique<EventSink>(std::move(sink));
                                 return ChannelReply::success();
                               },
                               [this](const ChannelValue&) {
                                 sink_.reset();
                                 return ChannelReply::success();
                               }});
}

GuitarMonitorChannels::~GuitarMonitorChannels() {
  // The audio goes first because its thread calls the wake callback, which setWake replaces
  // without a lock.
  stopAudio();
  if (heart_) heart_->setWake({});
  sink_.reset();
  messenger_.setMethodHandler(kGuitarChannel, nullptr);
  messenger_.setStreamHandler(kGuitarPcmChannel, {});
}

void GuitarMonitorChannels::sendBlock(const QByteArray& block) {
  if (sink_) sink_->success(block);
}

void GuitarMonitorChannels::deliverFrom(MonitorHeart& heart) {
  heart_ = &heart;
  QObject* target = wakeTarget_.get();
  heart.setWake([this, target] {
    // Running on target puts the drain on the thread that owns it, and Qt discards the call if
    // target is destroyed first.
    QMetaObject::invokeMethod(
        target,
        [this] {
          // Draining goes on without a listener, so old blocks are discarded and the next push can
          // wake again. QByteArray copies the bytes, as the heart reuses its buffer.
          heart_->drain([this](const std::uint8_t* block, std::size_t bytes) {
            if (sink_) sendBlock(QByteArray(reinterpret_cast<const char*>(block), qsizetype(bytes)));
          });
        },
        Qt::QueuedConnection);
  });
}

void GuitarMonitorChannels::stopAudio() {
  // Every stop switches monitoring back on for the next start.
  if (audio_.stop()) controls_.speakerOn.exchange(true);
}

void GuitarMonitorChannels::handle(const std::string& method, const ChannelValue& argument,
                                   const ReplySender& reply) {
  if (method == "start") {
    // The backend's start stops a running stream itself, but stopping here also restores
    // speakerOn.
    stopAudio();
    const MonitorOpen open = audio_.start();
    reply(ChannelReply::success(ChannelValue::Map{{"ok", open.ok},
                                                  {"name", open.name},
                                                  {"sampleRate", open.ok ? open.sampleRate : std::int32_t(0)},
                                                  {"renderExclusive", open.renderExclusive}}));
  } else if (method == "stop") {
    stopAudio();
    reply(ChannelReply::success());
  } else if (method == "setSpeaker") {
    controls_.speakerOn.exchange(argument.asBool() == true);
    reply(ChannelReply::success());
  } else if (method == "setVolume") {
    double volume = 1;
    if (auto value = argument.asDouble()) volume = *value;
    if (auto value = argument.asInt32()) volume = *value;
    // NaN would pass a clamp unchanged and silence the monitor for good.
    if (volume != volume) volume = 1;
    // Volume 0 to 1 maps to gain 0 to 4, so 0.5 gives 2; an argument without a number keeps volume
    // 1 and gives 4.
    controls_.gain.exchange(float(4.0 * std::clamp(volume, 0.0, 1.0)));
    reply(ChannelReply::success());
  } else if (method == "click") {
    // Never stores 0, which means that no click is waiting.
    controls_.clickRequest.exchange(argument.asBool() == true ? 2 : 1);
    reply(ChannelReply::success());
  } else {
    reply(ChannelReply::notImplemented());
  }
}

}  // namespace kestrum
