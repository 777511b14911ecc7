/*
 * Drives one GuitarEar through its whole life against fake devices: a recorder and a playback
 * engine that the ear owns, and a scripted host that answers over a Messenger. A test sets up
 * devices and replies, runs a step such as start, choose or lookForGuitar, feeds PCM blocks
 * through the recorder or the host's sink, and compares the state, the reports and the calls that
 * reached the fakes. For a cable the host is asked first, and its refusal sends the ear to the
 * recorder. Tests on timing use a real clock or pump the Qt event loop, so they take real time to
 * run.
 */
#include "app/audio/guitar_ear.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include "core/audio/pitch.h"
#include "fake_audio.h"
#include "host/guitar_monitor_channels.h"
#include "platform/band_player.h"

namespace kestrum {
namespace {

using testing::FakeEngine;
using testing::FakeRecorder;
using testing::pcmOf;

// Shared by the recorder's device list and the host's replies. A host reply that names another
// device, such as "USB Audio", must not count as the cable, so the two have to agree.
constexpr char kCable[] = "Rocksmith Guitar Adapter Mono";

// The host's end of the channels, answering "start" as told, at once or when the test says so.
struct ScriptedHost {
  Messenger& messenger;
  // Refuses by default, so a test that sets nothing ends on the recorder path. The value stays as
  // last set until a test changes it again.
  ChannelValue startReply = ChannelValue::Map{{"ok", false}, {"name", ""}, {"sampleRate", std::int32_t(0)},
                                              {"renderExclusive", false}};
  bool holdStart = false;
  // Holds a single reply. A second held start before answerStart would replace the first one,
  // which would then never be answered.
  std::optional<ReplySender> heldStart;
  bool holdStop = false;
  std::optional<ReplySender> heldStop;
  std::vector<std::pair<std::string, ChannelValue>> calls;
  // Filled from listen to cancel, so tests read it both as the way to push PCM and as the sign
  // that the ear is subscribed to the host.
  std::optional<EventSink> sink;

  explicit ScriptedHost(Messenger& m) : messenger(m) {
    // The handlers capture this object, so the fixture declares the messenger before the host and
    // the ear after both. A call is recorded before it is answered or held, and therefore counts
    // even while its reply is outstanding.
    messenger.setMethodHandler(kGuitarChannel, [this](const std::string& method, const ChannelValue& argument,
                                                      ReplySender reply) {
      calls.emplace_back(method, argument);
      if (method == "start" && holdStart) {
        heldStart = reply;
      } else if (method == "stop" && holdStop) {
        heldStop = reply;
      } else {
        // Methods other than start succeed with a null value, so setVolume, clickAt and the rest
        // need no scripting.
        reply(ChannelReply::success(method == "start" ? startReply : ChannelValue()));
      }
    });
    messenger.setStreamHandler(kGuitarPcmChannel, {[this](const ChannelValue&, EventSink given) {
                                                     sink = given;
                                                     return ChannelReply::success();
                                                   },
                                                   [this](const ChannelValue&) {
                                                     sink.reset();
                                                     return ChannelReply::success();
                                                   }});
  }
  void opensCable(int rate = 48000, bool renderExclusive = true, const std::string& name = kCable) {
    startReply = ChannelValue::Map{{"ok", true}, {"name", name}, {"sampleRate", std::int32_t(rate)},
                                   {"renderExclusive", renderExclusive}};
  }
  // Needs a held start, as it dereferences the optional unchecked. The reply is built from
  // startReply at this moment, not when the call came in. Replying can run the ear's next step at
  // once, for example a stop after a refusal, which lands in the other slot and survives the reset
  // here.
  void answerStart() {
    (*heldStart)(ChannelReply::success(startReply));
    heldStart.reset();
  }
  // Needs a held stop. During a restart this reply lets the ear go on to its next start, which may
  // be held in turn, so heldStart can be filled when this returns.
  void answerStop() {
    (*heldStop)(ChannelReply::success());
    heldStop.reset();
  }
  // Counts since calls was last cleared; tests clear it to look at one phase alone.
  int count(const std::string& method) const {
    return int(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == method; }));
  }
};

// 48000 is listed second on purpose: the tests expect the cable to be recorded at 48000 all the
// same. The other two cover a device with 44100 alone and one that lists no rates, which is
// expected to fall back to 44100.
InputDevice cable() { return {"guitar_mono", kCable, {44100, 48000}}; }
InputDevice irig() { return {"irig_in", "iRig HD 2", {44100}}; }
InputDevice mic() { return {"mic", "Built-in Microphone", {}}; }

// A note struck abruptly after some silence, decaying, and faded out smoothly so that its end
// is no attack.
std::vector<double> struck(double midi, int rate, double before = 0.2, double seconds = 0.6) {
  // With the defaults at 48 kHz this is 9600 zero samples, so the attack lies at index 9600, a
  // figure the index test relies on.
  std::vector<double> out(std::size_t(before * rate), 0.0);
  const auto n = std::size_t(seconds * rate);
  const auto fade = std::size_t(0.1 * rate);
  for (std::size_t i = 0; i < n; ++i) {
    // Falls linearly to zero over the last 0.1 s. At 48 kHz n is 28800 and fade 4800: the factor
    // is 1 up to i = 24000, 0.5 at i = 26400 and 1/4800 at the last sample.
    const double tail = i + fade > n ? double(n - i) / double(fade) : 1.0;
    out.push_back(0.5 * tail * std::exp(-3.0 * double(i) / rate) *
                  std::sin(2 * std::numbers::pi * hertzOfMidi(midi) * double(i) / rate));
  }
  // Trailing silence brings a default note to 9600 + 28800 + 9600 = 48000 samples, one second, or
  // exactly 100 blocks of 480.
  out.resize(out.size() + std::size_t(0.2 * rate), 0.0);
  return out;
}

// Members are destroyed in reverse order, so the ear goes before the host and the messenger it
// talks through.
struct EarTest : ::testing::Test {
  Messenger messenger;
  ScriptedHost host{messenger};
  // The ear takes ownership of both fakes just below; these raw pointers are for looking in and
  // are valid as long as that ear lives. A test that replaces the ear must replace them too.
  FakeRecorder* recorder = new FakeRecorder;
  FakeEngine* engine = new FakeEngine;
  std::optional<GuitarEar> ear{std::in_place, std::unique_ptr<Recorder>(recorder),
                               std::unique_ptr<PlaybackEngine>(engine), messenger};
  std::vector<HeardInput> reports;
  std::vector<double> levels;

  void SetUp() override {
    // Belongs to this ear object: after ear.emplace the new ear has no callbacks, and reports and
    // levels stay as they were.
    ear->onReady = [this](const HeardInput& input) { reports.push_back(input); };
    ear->onLevel = [this](double level) { levels.push_back(level); };
  }

  // Runs an asynchronous step and gives its error, failing the test when it did not finish.
  std::optional<std::string> run(void (GuitarEar::*step)(GuitarEar::Done)) {
    // The outer optional tells whether the callback ran, the inner one carries the error, so an
    // empty return means success. The callback refers to this local, so the step has to finish
    // before run returns. A step whose host reply is held must be started directly on the ear
    // instead.
    std::optional<std::optional<std::string>> result;
    (*ear.*step)([&](const std::optional<std::string>& error) { result = error; });
    EXPECT_TRUE(result) << "the step did not finish";
    return result.value_or("unfinished");
  }
  // Same contract as run; it exists because choose takes a source and does not fit the member
  // pointer that run accepts.
  std::optional<std::string> choose(EarSource source) {
    std::optional<std::optional<std::string>> result;
    ear->choose(source, [&](const std::optional<std::string>& error) { result = error; });
    EXPECT_TRUE(result) << "choose did not finish";
    return result.value_or("unfinished");
  }
  // Needs at least one report, since back() on an empty vector is undefined. Tests that expect
  // silence check reports.empty() instead.
  const HeardInput& last() const { return reports.back(); }
};

TEST(EarDevicesTest, DeviceForTakesTheFirstOfItsKind) {
  // The second cable at the end must lose to guitar_mono before it. The last check passes a list
  // with a cable alone, where asking for a microphone must give nothing rather than another
  // device.
  const std::vector<InputDevice> devices = {mic(), irig(), cable(), {"second", "Real Tone Cable", {}}};
  EXPECT_EQ(deviceFor(devices, EarSource::cable)->id, "guitar_mono");
  EXPECT_EQ(deviceFor(devices, EarSource::irig)->id, "irig_in");
  EXPECT_EQ(deviceFor(devices, EarSource::mic)->id, "mic");
  EXPECT_FALSE(deviceFor({cable()}, EarSource::mic));
}

TEST(EarDevicesTest, ListeningChoiceNeverPicksTheMicByItself) {
  using S = EarSource;
  struct Case {
    bool cable, irig, mic;
    std::optional<S> chosen;
    std::set<S> off;
    std::optional<S> expected;
  };
  // The columns are cable, irig and mic present, the user's choice, the sources turned off, and
  // the result. With no choice made, the cable wins over the irig, and an off source is passed
  // over: all present with cable off gives irig. A lone microphone gives nothing even when it is
  // not off. A chosen source that is absent or off also gives nothing, without falling back to
  // another.
  const Case cases[] = {
      {true, true, true, std::nullopt, {S::mic}, S::cable},
      {false, true, true, std::nullopt, {S::mic}, S::irig},
      {true, true, true, std::nullopt, {S::cable, S::mic}, S::irig},
      {false, false, true, std::nullopt, {}, std::nullopt},
      {true, false, true, S::mic, {S::cable, S::irig}, S::mic},
      {true, false, false, S::mic, {S::cable, S::irig}, std::nullopt},
      {false, false, false, S::cable, {}, std::nullopt},
      {true, false, false, S::cable, {S::cable}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listeningChoice(c.cable, c.irig, c.mic, c.chosen, c.off), c.expected);
  }
}

TEST(EarDevicesTest, RouteJoinsLabelAndDelay) {
  HeardInput input;
  input.label = "Rocksmith Guitar Adapter";
  // A label by itself is no route; the source and the delay are filled in before the joined text
  // is expected.
  EXPECT_FALSE(input.route());
  input.source = EarSource::cable;
  input.delayMs = 20;
  EXPECT_EQ(input.route(), "Rocksmith Guitar Adapter \u00B7 20");
}

TEST_F(EarTest, WithNothingToHearItStartsOnNothing) {
  recorder->devices = {mic()};
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  // Hearing nothing is a successful start: the ear counts as started and reports "Off", while
  // neither the recorder nor the host is asked to open anything. The microphone is reported as
  // present but not taken.
  EXPECT_TRUE(ear->started());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(last().label, "Off");
  EXPECT_FALSE(last().source);
  EXPECT_FALSE(last().route());
  EXPECT_TRUE(last().micPresent);
  EXPECT_TRUE(recorder->starts.empty());
  EXPECT_EQ(host.count("start"), 0);
}

TEST_F(EarTest, CableWithoutAnExclusiveHostIsHeardThroughTheRecorderAndMonitored) {
  recorder->devices = {mic(), cable()};
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  // One start is refused and one stop still follows, so the host is released before the recorder
  // opens the same device.
  EXPECT_EQ(host.count("start"), 1);
  EXPECT_EQ(host.count("stop"), 1);
  EXPECT_FALSE(host.sink);  // the exclusive listener is gone
  ASSERT_EQ(recorder->starts.size(), 1u);
  EXPECT_EQ(recorder->starts[0].deviceId, "guitar_mono");
  EXPECT_EQ(recorder->starts[0].sampleRateHz, 48000);
  // The recorder must deliver the raw signal; gain control, echo cancelling and noise suppression
  // would all alter the notes to be detected.
  EXPECT_FALSE(recorder->starts[0].autoGain || recorder->starts[0].echoCancel || recorder->starts[0].noiseSuppress);
  // Two questions in one value: the outer optional says that init was called at all, the inner one
  // names the device, where empty stands for the default.
  ASSERT_TRUE(engine->initDevice);
  EXPECT_FALSE(*engine->initDevice);  // the default device
  EXPECT_EQ(engine->initRate, 48000);
  EXPECT_EQ(engine->loaded, (std::vector<std::string>{"click-1046.5.wav", "click-1568.0.wav"}));

  HeardInput expected;
  expected.label = kCable;
  expected.speakerAllowed = expected.speakerReady = true;
  expected.source = EarSource::cable;
  expected.cablePresent = expected.micPresent = true;
  // 50 is the delay reported on the recorder path; the exclusive replies tested further down give
  // 20 or 35.
  expected.delayMs = 50;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(last(), expected);
  EXPECT_EQ(last().route(), std::string(kCable) + " \u00B7 50");
  EXPECT_TRUE(ear->speakerOn());
  EXPECT_DOUBLE_EQ(engine->streamVolume(), 1.0);
}

TEST_F(EarTest, TheRealHostOfThisPlatformSendsTheCableToTheRecorder) {
  // Takes the scripted handler off the channel, so that its refusal cannot be what sends the cable
  // to the recorder.
  messenger.setMethodHandler(kGuitarChannel, nullptr);
  NoExclusiveAudio audio;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, audio, controls);
  recorder->devices = {cable()};
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  EXPECT_TRUE(recorder->streaming());
  EXPECT_FALSE(last().exclusive);
}

TEST_F(EarTest, ExclusiveRepliesDecideBetweenHostAndRecorder) {
  struct Case {
    const char* what;
    EarSource source;
    ChannelValue reply;
    bool exclusive;
    int delayMs;
  };
  using Map = ChannelValue::Map;
  // The delay is 20 when the host also renders exclusively, and 35 when it captures but
  // renderExclusive is false or absent, as in the iRig row. A reply is turned down, and the
  // recorder used at 50, when it names the wrong kind of device, gives a rate of zero or is not
  // ok, even if the name fits.
  const Case cases[] = {
      {"exclusive render", EarSource::cable,
       Map{{"ok", true}, {"name", kCable}, {"sampleRate", std::int32_t(44100)}, {"renderExclusive", true}}, true, 20},
      {"shared render", EarSource::cable,
       Map{{"ok", true}, {"name", kCable}, {"sampleRate", std::int32_t(44100)}, {"renderExclusive", false}}, true, 35},
      {"not a cable", EarSource::cable, Map{{"ok", true}, {"name", "USB Audio"}, {"sampleRate", std::int32_t(48000)}},
       false, 50},
      {"cable for an iRig", EarSource::irig, Map{{"ok", true}, {"name", kCable}, {"sampleRate", std::int32_t(48000)}},
       false, 50},
      {"iRig", EarSource::irig, Map{{"ok", true}, {"name", "iRig HD 2"}, {"sampleRate", std::int32_t(48000)}}, true,
       35},
      {"rate zero", EarSource::cable, Map{{"ok", true}, {"name", kCable}, {"sampleRate", std::int32_t(0)}}, false, 50},
      {"failed", EarSource::cable, Map{{"ok", false}, {"name", kCable}}, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops the previous case while its recorder state is still there, because the assignment
    // below wipes the fake in place, keeping the object the ear owns. In the first round this
    // stops an ear that was never started, which must do no harm.
    run(&GuitarEar::stop);
    reports.clear();
    // Cleared after the stop above, so that the previous case's stop is not counted for this one.
    host.calls.clear();
    *recorder = FakeRecorder();
    recorder->devices = {c.source == EarSource::cable ? cable() : irig()};
    host.startReply = c.reply;
    ASSERT_EQ(run(&GuitarEar::start), std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(last().exclusive, c.exclusive);
    EXPECT_EQ(last().delayMs, c.delayMs);
    EXPECT_EQ(recorder->streaming(), !c.exclusive);
    // A rejected reply still needs one stop, even where the host did open something, as with the
    // wrong device. An accepted one must leave the host open and the sink subscribed.
    EXPECT_EQ(host.count("stop"), c.exclusive ? 0 : 1);
    EXPECT_EQ(bool(host.sink), c.exclusive);
    if (c.exclusive) {
      EXPECT_EQ(last().label, *c.reply["name"].asText());
      EXPECT_TRUE(last().speakerReady);
      EXPECT_EQ(ear->sampleRate(), *c.reply["sampleRate"].asInt32());
      // The volume goes to the host after it has opened, as the last call of the start.
      EXPECT_EQ(host.calls.back(), std::make_pair(std::string("setVolume"), ChannelValue(1.0)));
      // The host's blocks are heard like the recorder's.
      levels.clear();
      host.sink->success(pcmOf({0.5, -0.5}));
      EXPECT_EQ(levels, std::vector<double>{0.5});
    }
  }
}

TEST_F(EarTest, IrigSkipsTheHostWhileACableIsPluggedAndMonitorsOnItsOwnOutput) {
  engine->devices = {{"spk", "Speakers"}, {"irig_out", "iRig HD 2 Output"}};
  recorder->devices = {irig(), cable()};
  run(&GuitarEar::start);
  EXPECT_EQ(ear->source(), EarSource::cable);
  host.calls.clear();
  EXPECT_EQ(choose(EarSource::irig), std::nullopt);
  // With a cable plugged in, choosing the irig goes straight to the recorder and the host is not
  // asked.
  EXPECT_EQ(host.count("start"), 0);
  EXPECT_EQ(ear->source(), EarSource::irig);
  EXPECT_EQ(recorder->starts.back().deviceId, "irig_in");
  EXPECT_EQ(recorder->starts.back().sampleRateHz, 44100);
  // The output is found by its name: "iRig HD 2 Output" is taken although "Speakers" comes first
  // in the list.
  EXPECT_EQ(engine->initDevice, std::optional<std::string>("iRig HD 2 Output"));
  EXPECT_TRUE(last().speakerAllowed);
  EXPECT_FALSE(last().irigSpeaker);

  EXPECT_EQ(choose(EarSource::mic), std::nullopt);  // no microphone: nothing to hear
  EXPECT_EQ(last().label, "Off");
  // Empty while the irig is the source, the output's name once nothing is heard although the
  // device is still plugged in.
  EXPECT_EQ(last().irigSpeaker, "iRig HD 2 Output");
}

TEST_F(EarTest, PickingTheMicAndReplugginTheCableSwitchesBack) {
  recorder->devices = {mic(), cable()};
  run(&GuitarEar::start);
  ASSERT_EQ(choose(EarSource::mic), std::nullopt);
  EXPECT_EQ(last().source, EarSource::mic);
  EXPECT_EQ(last().label, "Built-in Microphone");
  EXPECT_FALSE(last().speakerAllowed);
  EXPECT_FALSE(last().speakerReady);
  EXPECT_EQ(recorder->starts.back().sampleRateHz, 44100);  // no rates listed
  // Asking for the speaker has no effect while the microphone is the source.
  ear->setSpeakerOn(true);
  EXPECT_FALSE(ear->speakerOn());

  const auto reportsBefore = reports.size();
  // The cable is present here and the microphone stays chosen, so a cable that was there already
  // does not win the choice back.
  EXPECT_EQ(run(&GuitarEar::lookForGuitar), std::nullopt);  // nothing changed
  EXPECT_EQ(reports.size(), reportsBefore);

  // This look changes nothing visible, but it lets the ear see the cable gone. That is what makes
  // its return below count as newly plugged and switch the source back.
  recorder->devices = {mic()};
  run(&GuitarEar::lookForGuitar);
  EXPECT_EQ(reports.size(), reportsBefore);  // the choice is still the microphone
  recorder->devices = {mic(), cable()};
  run(&GuitarEar::lookForGuitar);
  EXPECT_EQ(last().source, EarSource::cable);

  // Choosing the source already in use works as an off switch. The look that follows must not turn
  // it on again, although the cable is still plugged in; a fresh choice does.
  ASSERT_EQ(choose(EarSource::cable), std::nullopt);  // the source in use: everything off
  EXPECT_EQ(last().label, "Off");
  EXPECT_FALSE(last().source);
  run(&GuitarEar::lookForGuitar);
  EXPECT_FALSE(last().source);
  ASSERT_EQ(choose(EarSource::mic), std::nullopt);
  EXPECT_EQ(last().source, EarSource::mic);
}

TEST_F(EarTest, UnpluggingTheCableTurnsTheInputOffWithoutAnError) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  recorder->devices = {};
  // A missing device is a change of choice, not a failure, so no error comes back. Recorder and
  // engine are both released, and plugging the cable in again needs no new choice by the user.
  EXPECT_EQ(run(&GuitarEar::lookForGuitar), std::nullopt);
  EXPECT_EQ(last().label, "Off");
  EXPECT_FALSE(recorder->streaming());
  EXPECT_FALSE(engine->isInitialised());
  recorder->devices = {cable()};
  run(&GuitarEar::lookForGuitar);
  EXPECT_EQ(last().label, kCable);
  EXPECT_TRUE(recorder->streaming());
}

TEST_F(EarTest, StartFailsWithoutPermissionAndMayBeTriedAgain) {
  recorder->devices = {cable()};
  recorder->permission = false;
  // The failure leaves the ear unstarted and sends no report; the error goes to the caller of
  // start alone. The same ear can then start once permission is given.
  EXPECT_EQ(run(&GuitarEar::start), "The guitar input is not allowed.");
  EXPECT_FALSE(ear->started());
  EXPECT_TRUE(reports.empty());
  recorder->permission = true;
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  EXPECT_TRUE(ear->started());
}

TEST_F(EarTest, DeviceGoneBetweenListingAndStartingFailsTheStartUntilTheNextLook) {
  recorder->devices = {cable()};
  // The device is still listed but cannot be opened. Its error must come through unchanged, and
  // the next look must retry although the choice is the same as before, since a look that compared
  // choices alone would do nothing.
  recorder->startFailure = "The input device is gone.";
  EXPECT_EQ(run(&GuitarEar::start), "The input device is gone.");
  EXPECT_FALSE(ear->started());
  EXPECT_TRUE(reports.empty());
  recorder->startFailure.reset();
  EXPECT_EQ(run(&GuitarEar::lookForGuitar), std::nullopt);  // unchanged choice, but not started
  EXPECT_TRUE(ear->started());
  EXPECT_TRUE(recorder->streaming());
}

TEST_F(EarTest, PlaybackEngineFailuresLeaveListeningWithoutMonitoring) {
  for (bool initFails : {true, false}) {
    SCOPED_TRACE(initFails ? "init fails" : "a click fails to load");
    // Loading fails in both rounds, but the first already stops at init. In the second, init works
    // and the missing click must shut the engine down again.
    engine->initWorks = !initFails;
    engine->loadWorks = false;
    recorder->devices = {cable()};
    run(&GuitarEar::restart);
    engine->played.clear();
    EXPECT_TRUE(recorder->streaming());
    EXPECT_FALSE(last().speakerReady);
    EXPECT_FALSE(engine->isInitialised());
    // Click and monitoring must be dropped quietly, as the engine is closed while the recorder
    // still delivers.
    ear->click(true);
    recorder->feed(pcmOf({0.1, 0.1}));
    EXPECT_TRUE(engine->played.empty());
    EXPECT_TRUE(engine->streamed.isEmpty());
  }
}

TEST_F(EarTest, BlocksOfAnyLengthGiveLevelsAndErrorsAreIgnored) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  recorder->feed(QByteArray());
  EXPECT_TRUE(levels.empty());
  // The odd byte is dropped, not kept for the next block. Joined with the single byte fed next it
  // would make a sample and a second level, where one is expected.
  recorder->feed(pcmOf({0.5, -0.5}) + char(0x7F));  // five bytes, two samples
  recorder->feed(QByteArray(1, 0x7F));
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_DOUBLE_EQ(levels[0], 0.5);
  // An error other than kSoundServerGone does not end the listening.
  recorder->onError("The input device stopped delivering audio.");
  EXPECT_TRUE(ear->started());
  host.sink.reset();
}

// The sound server goes away under the input or under the output: the ear lets go of both, says it
// waits for the server, and starts again by itself once a start works, speaker and all.
TEST_F(EarTest, WaitsForTheSoundServerAndStartsAgainByItself) {
  for (const bool underTheOutput : {false, true}) {
    SCOPED_TRACE(underTheOutput ? "under the output" : "under the input");
    recorder->devices = {cable()};
    EXPECT_FALSE(run(&GuitarEar::start));
    ASSERT_TRUE(last().speakerReady);
    // Taken before the loss, as the second round goes on with the same recorder and its running
    // count.
    const int cancels = recorder->cancels;
    if (underTheOutput) engine->lose();
    else recorder->onError(kSoundServerGone);
    EXPECT_EQ(ear->state(), EarState::lost);
    EXPECT_TRUE(last().serverLost);
    EXPECT_FALSE(last().source);
    EXPECT_FALSE(last().speakerReady);
    EXPECT_FALSE(recorder->streaming());
    EXPECT_EQ(recorder->cancels, cancels + 1);
    EXPECT_FALSE(engine->isInitialised());

    // Still gone: every try fails the same way, quietly.
    recorder->startFailure = kSoundServerGone;
    // A retry that meets the same loss gives no error and no further report, so a long outage does
    // not flood the receiver.
    const std::size_t reported = reports.size();
    EXPECT_FALSE(run(&GuitarEar::lookForGuitar));
    EXPECT_EQ(ear->state(), EarState::lost);
    EXPECT_EQ(reports.size(), reported);

    // Back: the next try, unasked, listens again.
    recorder->startFailure.reset();
    // No step is called from here on. The retry comes through the event loop, so events have to be
    // pumped; five seconds is a limit for failing, not an expected time.
    QElapsedTimer waited;
    waited.start();
    while (ear->state() == EarState::lost && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ear->state(), EarState::shared);
    EXPECT_EQ(last().source, EarSource::cable);
    EXPECT_FALSE(last().serverLost);
    EXPECT_TRUE(last().speakerReady);
    EXPECT_TRUE(recorder->streaming());
    EXPECT_TRUE(engine->isInitialised());
    // Brings the ear back to off, from where the second round can start it again.
    EXPECT_FALSE(run(&GuitarEar::stop));
  }
}

// The host does not say when its capture ends under it; its blocks stop coming. While they come the
// ear listens on; once they stopped it starts afresh, and the host opens the cable again.
TEST_F(EarTest, ExclusivePathThatFallsSilentIsStartedAgain) {
  host.opensCable();
  recorder->devices = {cable()};
  EXPECT_FALSE(run(&GuitarEar::start));
  ASSERT_EQ(ear->state(), EarState::exclusive);
  // Pumps the event loop for the given time and, if given a function, calls it on each turn.
  const auto spin = [](int ms, const std::function<void()>& each = {}) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
      if (each) each();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  };
  // Three seconds of steady blocks must not trip the watch for silence. The sink is checked each
  // time because a cancel from the ear empties it.
  spin(3000, [this] { if (host.sink) host.sink->success(pcmOf({0.1, -0.1})); });
  EXPECT_EQ(ear->state(), EarState::exclusive);
  EXPECT_EQ(host.count("stop"), 0);

  bool wentLost = false;
  QElapsedTimer waited;
  waited.start();
  // The state is already exclusive when the loop begins, so it must first be seen as lost; without
  // wentLost the loop would end before anything happened.
  while (!(wentLost && ear->state() == EarState::exclusive) && waited.elapsed() < 8000) {
    wentLost = wentLost || ear->state() == EarState::lost;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_TRUE(wentLost);
  // The silent path is released before the host is asked to open the cable again.
  EXPECT_GE(host.count("stop"), 1);
  EXPECT_EQ(ear->state(), EarState::exclusive);
  EXPECT_EQ(last().label, kCable);
  EXPECT_TRUE(last().exclusive);
}

// A server that has not answered yet is no failure of the input: the ear waits for it.
TEST_F(EarTest, StartsBeforeTheSoundServerAnswersAndListensOnceItDoes) {
  recorder->devices = {cable()};
  recorder->answered = false;
  // Start succeeds while the ear is only waiting: its state is lost and the recorder has not been
  // asked to open anything.
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  EXPECT_EQ(ear->state(), EarState::lost);
  EXPECT_TRUE(last().serverLost);
  EXPECT_TRUE(recorder->starts.empty());

  recorder->answered = true;
  EXPECT_FALSE(run(&GuitarEar::lookForGuitar));
  EXPECT_EQ(ear->state(), EarState::shared);
  EXPECT_EQ(last().label, kCable);

  // Stopped while waiting, it waits no more.
  recorder->onError(kSoundServerGone);
  EXPECT_FALSE(run(&GuitarEar::stop));
  EXPECT_EQ(ear->state(), EarState::off);
  // Counted after the stop, so that a retry still pending from the lost state would show up as one
  // start more within the 600 ms below.
  const std::size_t starts = recorder->starts.size();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(recorder->starts.size(), starts);
}

// Hearing a block takes time, a long time on a busy machine; the age runs to the moment the pluck is
// handed over, as its receiver measures from then.
TEST_F(EarTest, PluckAgeCountsFromTheSampleToTheMomentItIsHandedOver) {
  ear->setInstrument(Instrument::guitar);
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  std::vector<std::pair<std::optional<int>, double>> heard;
  ear->onPluck = [&](const Pluck& p, double ageMs) { heard.emplace_back(p.midi, ageMs); };

  // The same blocks go through a detector of our own first, to know which block carries each pluck.
  const std::vector<double> signal = struck(45, 48000);
  std::vector<std::vector<double>> blocks;
  for (std::size_t at = 0; at < signal.size(); at += 480)
    blocks.emplace_back(signal.begin() + std::ptrdiff_t(at), signal.begin() + std::ptrdiff_t(std::min(at + 480, signal.size())));
  // Given the same instrument, rate and blocks as the ear, it is expected to find the same plucks,
  // which gives the expected indexes without fixing them by hand.
  PluckDetector reference(Instrument::guitar, 48000);
  std::vector<std::pair<Pluck, std::int64_t>> expected;  // pluck, samples up to its block's end
  std::set<std::size_t> carriers;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (const Pluck& p : reference.hear(blocks[b])) {
      // inputSamples is read right after the block was heard, so it marks the block's end, from
      // which the youngest possible age is counted.
      expected.emplace_back(p, reference.inputSamples());
      carriers.insert(b);
    }
  }
  constexpr int kSlowMs = 30;
  std::size_t block = 0;
  ear->onSamples = [&](std::span<const double>) {
    // Called once for each block, in order, so the counter matches the block numbers found above.
    // Sleeping just in the blocks that carry a pluck puts the delay inside the time its age must
    // cover.
    if (carriers.contains(block++)) QThread::msleep(kSlowMs);
  };
  Stopwatch wall;
  for (const std::vector<double>& b : blocks) recorder->feed(pcmOf(b));
  const double wallMs = wall.elapsedMs();

  ASSERT_EQ(heard.size(), expected.size());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0].first, 45);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    // All blocks came at once: the age is the audio after the pluck and the time its block took.
    const double lowest = double(expected[i].second - expected[i].first.sampleIndex) / 48.0;
    EXPECT_EQ(heard[i].first, expected[i].first.midi);
    // 48 samples make a millisecond. A pluck at 9600 in a block ending at 10560 is 960 / 48 = 20
    // ms old at the block's end, so at least 20 + 30 - 1 = 49 ms when handed over. The 1 ms is
    // slack; the time spent on the whole feed bounds the age from above.
    EXPECT_GE(heard[i].second, lowest + kSlowMs - 1);
    EXPECT_LE(heard[i].second, lowest + wallMs);
  }
}

// Blocks that come 30 ms after their samples were captured, as a busy machine delivers them, must not
// make the pluck seem 30 ms younger than it is:
// - a new instrument while the stream runs on keeps the stream's settled clock, although every block
//   after the change comes late; a fresh clock would date the pluck by those late blocks;
// - a block that waited after it arrived, and says so, is dated by its arrival.
TEST_F(EarTest, LateBlocksDoNotMakeAPluckSeemYounger) {
  struct Case {
    const char* name;
    bool changeInstrument;  // at the pluck's stream; blocks before it come on time
    bool waitSaid;          // every block comes late, with the wait told
  };
  const Case cases[] = {{"instrument changed", true, false}, {"wait told", false, true}};
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  // 100 ms, or ten blocks, which arrive on time and let the stream's clock settle before the
  // note's own blocks begin.
  const std::vector<double> quiet(4800, 0.0);
  const std::vector<double> signal = struck(45, 48000);
  std::vector<double> stream = quiet;
  stream.insert(stream.end(), signal.begin(), signal.end());
  constexpr int kLateMs = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the restart so that both cases begin with the same instrument and a new clock,
    // whatever the case before left behind.
    ear->setInstrument(Instrument::bass);
    run(&GuitarEar::restart);  // a fresh stream and clock
    std::vector<double> ages;
    ear->onPluck = [&](const Pluck&, double ageMs) { ages.push_back(ageMs); };
    PluckDetector reference(Instrument::guitar, 48000);  // what the ear's detector hears
    if (!c.changeInstrument) ear->setInstrument(Instrument::guitar);
    std::optional<double> lowest;  // the pluck's age in samples at the end of its block, in ms
    Stopwatch wall;
    for (std::size_t b = 0; b * 480 < stream.size() && ages.empty(); ++b) {
      // Block b holds what was captured up to (b + 1) * 10 ms; it comes then, or 30 ms later.
      const bool changed = b * 480 >= quiet.size();
      if (c.changeInstrument && b * 480 == quiet.size()) ear->setInstrument(Instrument::guitar);
      // Block 10 is the first of the note's stream: its samples are complete at 110 ms, and when
      // late it is fed at 140 ms. With an instrument change blocks 0 to 9 are punctual; with the
      // wait told, block 0 is late already.
      const bool late = c.waitSaid || changed;
      while (wall.elapsedMs() < double(b + 1) * 10 + (late ? kLateMs : 0)) QThread::usleep(200);
      const std::vector<double> block(stream.begin() + std::ptrdiff_t(b * 480),
                                      stream.begin() + std::ptrdiff_t(std::min((b + 1) * 480, stream.size())));
      // The reference must hear exactly what the ear's guitar detector hears. After a change of
      // instrument that starts at block 10, so the quiet blocks before it are left out.
      if (changed || !c.changeInstrument)
        for (const Pluck& p : reference.hear(block)) lowest = double(reference.inputSamples() - p.sampleIndex) / 48.0;
      // The wait is given in microseconds, 30 ms as 30000. The case with the changed instrument
      // passes 0, so there the lateness can be known from the settled clock alone.
      recorder->feed(pcmOf(block), c.waitSaid ? kLateMs * 1000 : 0);
    }
    ASSERT_EQ(ages.size(), 1u);
    ASSERT_TRUE(lowest);
    // An age close to lowest would mean the 30 ms were lost. The 5 ms allow for jitter in sleeping
    // and in the clock.
    EXPECT_GE(ages[0], *lowest + kLateMs - 5) << "dated by blocks taken for prompt ones";
  }
}

// The session pairs an attack with its evidence by the index alone, so the index must name one
// attack for the ear's whole life: a new detector (another instrument) or a new stream and clock
// (a restart) count on from where the ear was, and the evidence carries its attack's index.
TEST_F(EarTest, AnAttackAndItsEvidenceShareAnIndexUniqueForTheEarsLife) {
  ear->setInstrument(Instrument::guitar);
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  ASSERT_EQ(ear->sampleRate(), 48000);
  std::vector<std::int64_t> attacks, evidence;
  ear->onPluck = [&](const Pluck& p, double) { attacks.push_back(p.sampleIndex); };
  // Evidence arrives by a callback of its own, and the index is what ties it to the attack.
  ear->onEvidence = [&](const Pluck& p, double) {
    EXPECT_TRUE(p.evidence);
    evidence.push_back(p.sampleIndex);
  };
  const std::vector<double> note = struck(45, 48000);  // struck 0.2 s in
  std::vector<std::int64_t> struckAt;                  // by the ear's whole count
  // The first leaves everything as it is, the second replaces the detector, the third also
  // replaces the stream and its clock. None of them may set the index back.
  const std::function<void()> changes[] = {
      [] {},
      [&] { ear->setInstrument(Instrument::bass); },
      [&] { run(&GuitarEar::restart); },
  };
  std::int64_t fed = 0;
  for (const auto& change : changes) {
    change();
    // The note is struck 9600 samples into its second, so the three attacks are expected near
    // 9600, 57600 and 105600. An index that began again after a change would give 9600 twice.
    struckAt.push_back(fed + 48000 / 5);
    for (std::size_t at = 0; at < note.size(); at += 480)
      recorder->feed(pcmOf({note.begin() + std::ptrdiff_t(at), note.begin() + std::ptrdiff_t(std::min(at + 480, note.size()))}));
    fed += std::int64_t(note.size());
  }
  ASSERT_EQ(attacks.size(), struckAt.size());
  for (std::size_t i = 0; i < attacks.size(); ++i)
    EXPECT_NEAR(double(attacks[i]), double(struckAt[i]), 48000 * 0.03) << "attack " << i;
  // Comparing the whole lists also checks the number and the order: one piece of evidence for each
  // attack.
  EXPECT_EQ(evidence, attacks) << "each attack's evidence, under its own index";
}

TEST_F(EarTest, InstrumentDecidesWhichNotesAreHeard) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  std::vector<std::optional<int>> midis;
  ear->onPluck = [&](const Pluck& p, double) { midis.push_back(p.midi); };
  // Fed before an instrument is set, this note is heard as 33, so the ear's starting instrument
  // reaches down to it. With the guitar the attack is still reported, but without a note.
  const QByteArray low = pcmOf(struck(33, 48000));  // a bass string, below the guitar's range
  recorder->feed(low);
  ear->setInstrument(Instrument::guitar);
  // Changing the instrument must not interrupt the recording.
  EXPECT_TRUE(recorder->streaming());
  recorder->feed(low);
  EXPECT_EQ(midis, (std::vector<std::optional<int>>{33, std::nullopt}));
}

TEST_F(EarTest, TheSongsStringsDecideWhichNotesAreHeard) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  std::vector<std::optional<int>> midis;
  ear->onPluck = [&](const Pluck& p, double) { midis.push_back(p.midi); };
  // A five-string bass's open B, below a four-string bass's reach.
  const QByteArray lowB = pcmOf(struck(23, 48000));
  // Listed from the highest string to the lowest; 23 is the open string under test.
  const std::vector<int> fiveStrings = {43, 38, 33, 28, 23};
  ear->setInstrument(Instrument::bass, fiveStrings);
  EXPECT_EQ(std::vector<int>(ear->openStrings().begin(), ear->openStrings().end()), fiveStrings);
  recorder->feed(lowB);
  // Passing no strings replaces the five given before by the standard set. The low attack is then
  // still reported, but carries no note.
  ear->setInstrument(Instrument::bass);
  EXPECT_EQ(ear->openStrings().size(), 4u) << "back to the standard strings";
  recorder->feed(lowB);
  EXPECT_EQ(midis, (std::vector<std::optional<int>>{23, std::nullopt}));
}

TEST_F(EarTest, MonitoringFollowsSpeakerAndVolumeAndDropsWhatFellBehind) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  const QByteArray block = pcmOf(std::vector<double>(480, 0.1));
  recorder->feed(block);
  EXPECT_EQ(engine->streamed, block);
  // One sample past 80 ms at 48 kHz: 3840 + 1. The next block must cause a reset and be dropped
  // itself, which keeps the monitored sound from trailing further behind the player.
  engine->buffered = 48000 * 80 / 1000 + 1;
  recorder->feed(block);
  EXPECT_EQ(engine->resets, 1);
  EXPECT_EQ(engine->streamed, block);

  // Volumes are clamped, so 1.5 is stored as 1.0.
  ear->setVolume(1.5);
  EXPECT_DOUBLE_EQ(ear->volume(), 1.0);
  ear->setVolume(0.25);
  EXPECT_DOUBLE_EQ(engine->streamVolume(), 0.25);
  // Turning the speaker off silences the stream and stops feeding it, while the volume of 0.25 is
  // kept for when it comes back on.
  ear->setSpeakerOn(false);
  EXPECT_DOUBLE_EQ(engine->streamVolume(), 0.0);
  recorder->feed(block);
  EXPECT_EQ(engine->streamed, block);
  ear->setSpeakerOn(true);
  EXPECT_EQ(engine->resets, 2);  // what waited while off is stale
  EXPECT_DOUBLE_EQ(engine->streamVolume(), 0.25);

  ear->setSpeakerOn(false);
  ear->click(true);  // the click does not depend on the speaker switch
  ear->click(false);
  // The list opens with the monitoring stream itself, which the start set playing; the accented
  // click is sound 12 and the plain one 11.
  EXPECT_EQ(engine->played, (std::vector<SoundId>{FakeEngine::kStream, 12, 11}));
}

TEST_F(EarTest, WhereTheOutputOffersAMonitoringStreamTheGuitarGoesThereAndItsLagIsReported) {
  recorder->devices = {cable()};
  recorder->grantedBlockUs = 10'000;
  engine->offersMonitor = true;
  // Together with the capture's blocks of 10 ms this gives the 16 ms expected from
  // monitorLatencyMs.
  engine->monitor.latencyUs = 6'000;
  run(&GuitarEar::start);
  EXPECT_EQ(engine->monitor.openedForBlockUs, 10'000) << "sized by the capture's own blocks";
  const QByteArray block = pcmOf(std::vector<double>(480, 0.1));
  recorder->feed(block);
  EXPECT_EQ(engine->monitor.written, block);
  EXPECT_TRUE(engine->streamed.isEmpty());
  EXPECT_DOUBLE_EQ(engine->streamVolume(), 0.0) << "the buffer stream stays silent";
  EXPECT_EQ(ear->monitorLatencyMs(), 16.0);

  ear->setVolume(0.25);
  EXPECT_DOUBLE_EQ(engine->monitor.volume, 0.25);
  ear->setSpeakerOn(false);
  EXPECT_DOUBLE_EQ(engine->monitor.volume, 0.0);
  EXPECT_EQ(ear->monitorLatencyMs(), std::nullopt) << "nothing is monitored";
  // With the speaker off the block is not written at all, so the monitor still holds just the
  // first one.
  recorder->feed(block);
  EXPECT_EQ(engine->monitor.written, block);
  run(&GuitarEar::dispose);
  EXPECT_FALSE(engine->monitor.open);
}

TEST_F(EarTest, WithoutAMonitoringStreamTheLagIsTheCaptureTheBufferAndTheOutput) {
  recorder->devices = {cable()};
  recorder->grantedBlockUs = 10'000;
  engine->outputUs = 60'000;
  run(&GuitarEar::start);
  recorder->feed(pcmOf(std::vector<double>(480, 0.1)));  // 10 ms waiting at 48 kHz
  // Three parts add up: 10 ms for the capture's block, 10 ms for the 480 samples waiting in the
  // buffer and 60 ms for the output.
  EXPECT_EQ(ear->monitorLatencyMs(), 80.0);
  recorder->devices = {mic()};
  choose(EarSource::mic);
  EXPECT_EQ(ear->monitorLatencyMs(), std::nullopt) << "the microphone is never monitored";
}

// A click planned for a moment: on the shared path the engine starts it on that sample; on the host's
// path the host does, on its own output; a cancel silences what is still planned.
TEST_F(EarTest, ClicksPlannedForAMomentAreStartedThenOrCancelled) {
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  const std::int64_t soon = steadyMicros() + 40000;
  ear->clickAt(true, soon);
  ear->clickAt(false, soon + 600000);
  ASSERT_EQ(engine->played.size(), 3u);  // the monitoring stream, then both clicks
  EXPECT_EQ(engine->played[1], 12);
  EXPECT_EQ(engine->played[2], 11);
  // heardAt goes by voice handle while played goes by position: the monitoring stream has handle
  // 1, so the clicks are handles 2 and 3 but positions 1 and 2.
  EXPECT_EQ(engine->heardAt[2], soon);
  EXPECT_EQ(engine->heardAt[3], soon + 600000);
  ear->cancelClicks();
  EXPECT_EQ(engine->stopped, (std::vector<VoiceHandle>{2, 3}));

  // The host's path: each goes to the host at once with its moment and volume, and so does the cancel.
  host.opensCable();
  run(&GuitarEar::restart);
  // Cleared after the restart, so that its start and setVolume do not stand before the clicks in
  // the comparison.
  host.calls.clear();
  ear->clickAt(true, soon, 0.25);
  // The click's own volume is clamped as well: 3.0 reaches the host as 1.0, while 0.25 passes
  // unchanged.
  ear->clickAt(false, soon + 600000, 3.0);
  ear->cancelClicks();
  using Map = ChannelValue::Map;
  EXPECT_EQ(host.calls,
            (std::vector<std::pair<std::string, ChannelValue>>{
                {"clickAt", Map{{"accent", true}, {"heardAtUs", soon}, {"volume", 0.25}}},
                {"clickAt", Map{{"accent", false}, {"heardAtUs", soon + 600000}, {"volume", 1.0}}},
                {"cancelClicks", nullptr}}));
}

TEST_F(EarTest, OnTheExclusivePathSpeakerVolumeAndClickGoToTheHost) {
  host.opensCable();
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  host.calls.clear();
  // Each setting goes to the host as one call, in the order made, with -2 clamped to 0.0. The
  // ear's own engine stays closed, since the host does the monitoring here.
  ear->setSpeakerOn(false);
  ear->setVolume(-2);
  ear->click(true);
  const std::vector<std::pair<std::string, ChannelValue>> expected = {
      {"setSpeaker", false}, {"setVolume", 0.0}, {"click", true}};
  EXPECT_EQ(host.calls, expected);
  EXPECT_FALSE(engine->isInitialised());

  host.calls.clear();
  run(&GuitarEar::stop);
  EXPECT_EQ(host.count("stop"), 1);
  EXPECT_FALSE(host.sink);
  EXPECT_FALSE(ear->started());
}

TEST_F(EarTest, EverythingWaitsWhileStartingAndDisposeDuringTheWaitReleasesTheHost) {
  host.opensCable();
  host.holdStart = true;
  recorder->devices = {cable()};
  bool finished = false;
  // Started directly instead of through run, because the host holds its reply and the callback
  // comes much later.
  ear->start([&](const std::optional<std::string>& error) {
    EXPECT_FALSE(error);
    finished = true;
  });
  ASSERT_TRUE(host.heldStart);
  // While a start is under way, these steps finish at once without error and change nothing: the
  // host still sees a single start, and the choice of the microphone is not taken up.
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);  // returns at once
  EXPECT_EQ(run(&GuitarEar::restart), std::nullopt);
  EXPECT_EQ(choose(EarSource::mic), std::nullopt);
  EXPECT_EQ(run(&GuitarEar::lookForGuitar), std::nullopt);
  EXPECT_EQ(host.count("start"), 1);

  // Dispose does not wait for the host. When the late reply says that the cable was opened, the
  // ear must still send a stop, or the host would keep the device. The first start then finishes
  // without error and without a report.
  EXPECT_EQ(run(&GuitarEar::dispose), std::nullopt);
  host.answerStart();
  EXPECT_TRUE(finished);
  EXPECT_EQ(host.count("stop"), 1);
  EXPECT_FALSE(host.sink);
  EXPECT_TRUE(recorder->starts.empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(recorder->disposes, 1);
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);  // disposed is final
  EXPECT_TRUE(recorder->starts.empty());
}

// Walks through the ear's life with the host's replies held, checking the state after every step.
TEST_F(EarTest, EachStepMovesTheStateAndBusyStatesRefuseTheOthers) {
  enum Step { start, answerStart, stop, answerStop, restart, dispose };
  using S = EarState;
  struct Case {
    const char* what;
    bool exclusive;  // the host opens the cable
    bool allowed;
    // Each pair is a step and the state expected right after it. A restart from exclusive shows
    // both halves: stopping until the stop is answered, then starting until the new start is
    // answered.
    std::vector<std::pair<Step, S>> walk;
  };
  const Case cases[] = {
      {"shared", false, true,
       {{start, S::starting}, {answerStart, S::shared}, {stop, S::off}, {stop, S::off}, {start, S::starting},
        {answerStart, S::shared}, {dispose, S::disposed}, {start, S::disposed}, {restart, S::disposed}}},
      {"exclusive", true, true,
       {{start, S::starting}, {stop, S::starting}, {restart, S::starting}, {answerStart, S::exclusive},
        {stop, S::stopping}, {start, S::stopping}, {restart, S::stopping}, {answerStop, S::off},
        {restart, S::starting}, {answerStart, S::exclusive}, {restart, S::stopping}, {answerStop, S::starting},
        {answerStart, S::exclusive}, {dispose, S::disposed}, {answerStop, S::disposed}}},
      {"dispose while stopping", true, true,
       {{start, S::starting}, {answerStart, S::exclusive}, {stop, S::stopping}, {dispose, S::disposed},
        {answerStop, S::disposed}}},
      {"dispose while starting", true, true,
       {{start, S::starting}, {dispose, S::disposed}, {answerStart, S::disposed}, {answerStop, S::disposed}}},
      {"not allowed", false, false, {{start, S::off}, {restart, S::off}, {stop, S::off}, {dispose, S::disposed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.calls.clear();
    host.holdStart = host.holdStop = true;
    // Nothing sets the refusal back, so the shared case has to come first in the table. The case
    // without permission may follow the exclusive ones because it never gets as far as asking the
    // host.
    if (c.exclusive) host.opensCable();
    // Disposed is final, so each case needs an ear of its own, with new fakes that the raw
    // pointers must follow.
    ear.emplace(std::unique_ptr<Recorder>(recorder = new FakeRecorder), std::unique_ptr<PlaybackEngine>(engine = new FakeEngine),
                messenger);
    recorder->devices = {cable()};
    recorder->permission = c.allowed;
    ASSERT_EQ(ear->state(), S::off);
    for (std::size_t i = 0; i < c.walk.size(); ++i) {
      const auto [step, expected] = c.walk[i];
      SCOPED_TRACE(i);
      switch (step) {
        case start: ear->start(); break;
        case answerStart: host.answerStart(); break;
        case stop: ear->stop(); break;
        case answerStop: host.answerStop(); break;
        case restart: ear->restart(); break;
        case dispose: ear->dispose(); break;
      }
      // A shared start asks the host first, which says no; the stop that follows is answered at once.
      if (!c.exclusive && host.heldStop) host.answerStop();
      // Compared by name so that a failure shows readable states.
      EXPECT_EQ(nameOf(ear->state()), nameOf(expected));
      EXPECT_EQ(ear->started(), expected == S::shared || expected == S::exclusive);
      EXPECT_EQ(recorder->streaming(), expected == S::shared);
      // The host is always asked first, and listened to from before its reply.
      EXPECT_EQ(bool(host.sink), expected == S::exclusive || expected == S::starting);
    }
    EXPECT_FALSE(host.heldStart || host.heldStop) << "a request left unanswered";
    // Each start is paired with one stop, whether it was refused, ended or overtaken by dispose.
    // The exclusive walk, for example, makes three of each: one stop from stop, one from the
    // second restart and one from dispose.
    EXPECT_EQ(host.count("start"), host.count("stop")) << "the host's path left open";
  }
  host.holdStart = host.holdStop = false;
}

TEST_F(EarTest, DestroyingTheEarDuringAWaitLeavesTheLateReplyHarmless) {
  host.holdStart = true;
  recorder->devices = {cable()};
  ear->start();
  // The ear takes the recorder and the engine with it, so from here on the test touches the host
  // alone. The late reply must not reach the destroyed ear.
  ear.reset();
  host.answerStart();
  EXPECT_FALSE(host.sink);
}

TEST_F(EarTest, DisposeDuringTheRecorderStartCancelsTheNewStream) {
  recorder->devices = {cable()};
  // Runs inside the recorder's own start, so the stream comes up for an ear already disposed. It
  // has to be cancelled again, without a report, without opening the engine and without an error
  // to the caller.
  recorder->whileStarting = [this] { ear->dispose(); };
  EXPECT_EQ(run(&GuitarEar::start), std::nullopt);
  EXPECT_FALSE(ear->started());
  EXPECT_FALSE(recorder->streaming());
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(engine->isInitialised());
  // A block after dispose must not be heard, so no level may arrive.
  recorder->feed(pcmOf({0.5}));
  EXPECT_TRUE(levels.empty());
}

TEST_F(EarTest, CallbacksMayDisposeTheEarWhileABlockIsHeard) {
  ear->setInstrument(Instrument::guitar);
  recorder->devices = {cable()};
  run(&GuitarEar::start);
  int plucks = 0;
  ear->onPluck = [&](const Pluck&, double) {
    ++plucks;
    ear->dispose();
  };
  // Both notes go in as one block. The first pluck disposes the ear while the second may still be
  // due from the same block, and it must not be delivered: the count stays at 1.
  const std::vector<double> two = [] {
    std::vector<double> a = struck(45, 48000), b = struck(52, 48000);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  recorder->feed(pcmOf(two));
  EXPECT_EQ(plucks, 1);
  EXPECT_TRUE(ear->disposed());
}

}  // namespace
}  // namespace kestrum
