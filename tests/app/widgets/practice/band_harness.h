#pragma once

#include <QTemporaryDir>
#include <memory>

#include "../../audio/fake_audio.h"
#include "app/audio/backing_band.h"
#include "platform/messenger.h"

namespace kestrum::testing {

// A band over a fake ear and settings of its own, without a SoundFont.
struct BandHarness {
  QTemporaryDir home;
  std::unique_ptr<SettingsStore> store = SettingsStore::openIn(home.path());
  Messenger messenger;
  FakeRecorder* recorder = new FakeRecorder;
  FakeEngine* engine = new FakeEngine;
  GuitarEar ear{std::unique_ptr<Recorder>(recorder), std::unique_ptr<PlaybackEngine>(engine), messenger};
  BackingBand band{*store, ear, std::nullopt};
};

}  // namespace kestrum::testing
