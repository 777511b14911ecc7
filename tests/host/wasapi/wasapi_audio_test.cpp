/*
 * Runs WasapiAudio against a FakeSystem of scripted endpoints, so device choice, opening,
 * streaming and clean-up are checked without sound hardware. A test describes the endpoints, wraps
 * them in a Monitor and calls start(). Captured sound then reaches the heart, whose wake sets an
 * event the test waits on before it drains blocks. Results are read from the returned
 * ExclusiveOpen, the log and each endpoint's record. The rendered buffers and client counts are
 * read after stop() or a failed start.
 */
#include "host/wasapi/wasapi_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fake_wasapi.h"

namespace kestrum::wasapi {
namespace {

using testing::endpoint;
using testing::FakeSystem;
using testing::FormatSeen;
using ::testing::ElementsAre;

struct Monitor {
  explicit Monitor(const FakeSystem& system, HRESULT enumeratorResult = S_OK)
      : audio(
            heart,
            [system, enumeratorResult](IMMDeviceEnumerator** out) {
              // A failure returns before out is written. On success Detach gives up the ComPtr's
              // reference, so the caller owns it and has to release it.
              if (FAILED(enumeratorResult)) return enumeratorResult;
              *out = testing::makeEnumerator(system).Detach();
              return S_OK;
            },
            [this](const char* line) {
              // Lines may come from more than one thread. The tests compare the log without this
              // lock, but only after stop() has returned or start() has failed.
              std::lock_guard lock(logLock);
              log.push_back(line);
            }) {
    heart.setWake([this] { SetEvent(woken); });
  }
  ~Monitor() { CloseHandle(woken); }

  MonitorControls controls;
  // Built from controls, so it has to be declared after it.
  MonitorHeart heart{controls};
  // Auto-reset: a set made while nobody waits is kept for the next wait, but several sets merge
  // into one. A single wake can therefore stand for several blocks.
  HANDLE woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::mutex logLock;
  std::vector<std::string> log;
  // Declared last because it is built from heart and its callbacks use log and logLock: members
  // are destroyed in reverse order, so those outlive it.
  WasapiAudio audio;
};

TEST(WasapiAudio, StreamsTheFirstChannelOfA44100StereoCableInBlocksOf256AndMonitorsItShared) {
  FakeSystem system;
  // The microphone comes first, so simply taking the first capture device would fail the name
  // check.
  system.captures = {endpoint(L"Microphone", {{48000, 1, 16, false}}),
                     endpoint(L"Rocksmith Guitar Adapter", {{44100, 2, 16, false}})};
  // The second channel carries the negated signal, so any mixing of channels shows.
  for (int i = 0; i < 1024; ++i) system.captures[1].captured.push_back(float(i) / 2048.0f);
  system.renders = {endpoint(L"Speakers")};
  // Refusing exclusive mode leaves only the shared path, which runs in the mix format: 32-bit
  // float stereo.
  system.renders[0].exclusiveAllowed = false;
  system.renders[0].mixFormat = {44100, 2, 32, true};
  Monitor monitor(system);
  monitor.controls.gain = 1.0f;

  const ExclusiveOpen open = monitor.audio.start();
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(open.name, "Rocksmith Guitar Adapter");
  EXPECT_EQ(open.sampleRate, 44100);
  EXPECT_FALSE(open.renderExclusive);

  ASSERT_EQ(WaitForSingleObject(monitor.woken, 2000), WAIT_OBJECT_0);
  std::vector<std::int16_t> samples;
  int blocks = 0;
  // At most 100 waits of 20 ms, so missing blocks end in a failed check after about two seconds,
  // not in a hang.
  for (int tries = 0; tries < 100 && samples.size() < 1024; ++tries) {
    monitor.heart.drain([&](const std::uint8_t* block, std::size_t bytes) {
      ++blocks;
      // 256 mono samples of 2 bytes each; four such blocks make up the 1024 captured samples.
      EXPECT_EQ(bytes, 512u);
      const size_t at = samples.size();
      samples.resize(at + bytes / 2);
      std::memcpy(samples.data() + at, block, bytes);
    });
    if (samples.size() < 1024) WaitForSingleObject(monitor.woken, 20);
  }
  EXPECT_EQ(blocks, 4);
  ASSERT_EQ(samples.size(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_NEAR(samples[size_t(i)], float(i) / 2048.0f * 32767.0f, 2.0f) << i;
  }

  EXPECT_TRUE(monitor.audio.stop());
  EXPECT_FALSE(monitor.audio.stop());
  const auto& render = *system.renders[0].record;
  EXPECT_TRUE(render.sharedOpened);
  ASSERT_FALSE(render.rendered.empty());
  // The first fill, before the render stream starts: 6 ms at 44100 Hz, on both channels, of the newest
  // two fills' worth of the 1024 pre-rolled samples.
  const std::vector<BYTE>& first = render.rendered[0];
  // 44100 * 0.006 is 264.6, cut to 264 frames; a frame is two 4-byte floats.
  ASSERT_EQ(first.size(), 264u * 8u);
  EXPECT_EQ(render.renderFlags[0], 0u);
  float left = 0, right = 0;
  std::memcpy(&left, first.data() + 100 * 8, 4);
  std::memcpy(&right, first.data() + 100 * 8 + 4, 4);
  // Frame 100 of the fill is sample 1024 - 528 + 100 = 596, so about 0.291.
  EXPECT_NEAR(left, float(1024 - 2 * 264 + 100) / 2048.0f, 0.001f);
  EXPECT_EQ(left, right);
  EXPECT_EQ(system.captures[1].record->liveClients, 0);
  EXPECT_EQ(render.liveClients, 0);
  EXPECT_THAT(monitor.log, ElementsAre("Kestrum exclusive 44100 Hz capture, render shared 44100 Hz\n"));
}

TEST(WasapiAudio, AnswersEveryFailedStartWithOkFalseAndKeepsNoThread) {
  // Each row breaks one stage and leaves the others working. The name stays filled once the cable
  // is found, even if opening it fails, and the opened line comes before a failure to start either
  // stream.
  struct Case {
    const char* what;
    bool cable;
    bool cableExclusive;
    HRESULT enumerator;
    HRESULT captureStart;
    HRESULT renderStart;
    std::string name;
    std::vector<std::string> log;
  };
  const std::string opened = "Kestrum exclusive 48000 Hz capture, render exclusive 48000 Hz\n";
  const std::vector<Case> cases = {
      {"no guitar", false, true, S_OK, S_OK, S_OK, "", {}},
      {"no enumerator", true, true, REGDB_E_CLASSNOTREG, S_OK, S_OK, "", {"Kestrum enumerator failed 0x80040154\n"}},
      {"exclusive refused", true, false, S_OK, S_OK, S_OK, "Real Tone Cable",
       {"Kestrum exclusive capture failed 0x80004005\n"}},
      {"capture start refused", true, true, S_OK, AUDCLNT_E_DEVICE_INVALIDATED, S_OK, "Real Tone Cable",
       {opened, "Kestrum capture start failed 0x88890004\n"}},
      {"render start refused", true, true, S_OK, S_OK, E_OUTOFMEMORY, "Real Tone Cable",
       {opened, "Kestrum render start failed 0x8007000e\n"}},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    // An endpoint with an empty format list accepts no exclusive format, which gives the refused
    // case.
    system.captures = {endpoint(c.cable ? L"Real Tone Cable" : L"Microphone",
                                c.cableExclusive ? std::vector<FormatSeen>{{48000, 1, 16, false}} : std::vector<FormatSeen>{})};
    system.captures[0].captured.assign(2048, 0.25f);
    system.captures[0].startResult = c.captureStart;
    system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}})};
    system.renders[0].startResult = c.renderStart;
    Monitor monitor(system, c.enumerator);

    const ExclusiveOpen open = monitor.audio.start();
    EXPECT_FALSE(open.ok) << c.what;
    EXPECT_EQ(open.name, c.name) << c.what;
    EXPECT_EQ(open.sampleRate, 0) << c.what;
    EXPECT_FALSE(open.renderExclusive) << c.what;
    EXPECT_EQ(monitor.log, c.log) << c.what;
    // False shows that the failed start left nothing running to stop.
    EXPECT_FALSE(monitor.audio.stop()) << c.what;
    EXPECT_EQ(system.captures[0].record->liveClients, 0) << c.what;
    EXPECT_EQ(system.renders[0].record->liveClients, 0) << c.what;
  }
}

TEST(WasapiAudio, RestartsOnASecondStartAndSwitchesMonitoringBackOn) {
  FakeSystem system;
  system.captures = {endpoint(L"iRig HD 2", {{48000, 1, 16, false}})};
  system.captures[0].captured.assign(960, 0.1f);
  // Speakers are listed first, so only a match with the capture device's name leads to the second
  // output.
  system.renders = {endpoint(L"Speakers", {{48000, 2, 16, false}}), endpoint(L"iRig HD 2", {{48000, 1, 16, false}})};
  Monitor monitor(system);

  ASSERT_TRUE(monitor.audio.start().ok);
  // Switched off between the starts, so the check below passes only if the second start() sets it
  // again.
  monitor.controls.speakerOn = false;
  const ExclusiveOpen again = monitor.audio.start();
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.renderExclusive);
  EXPECT_EQ(again.name, "iRig HD 2");
  EXPECT_TRUE(monitor.controls.speakerOn);
  EXPECT_TRUE(monitor.audio.stop());
  // The iRig is monitored on its own output, in the first format it takes.
  EXPECT_TRUE(system.renders[0].record->rendered.empty());
  ASSERT_FALSE(system.renders[1].record->rendered.empty());
  EXPECT_EQ(system.renders[1].record->rendered[0].size(), 480u * 2u);  // exclusive: the whole 10 ms buffer
  // Covers both starts: the second must also have let go of the clients the first one opened.
  EXPECT_EQ(system.captures[0].record->liveClients, 0);
}

}  // namespace
}  // namespace kestrum::wasapi
