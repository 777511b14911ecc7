#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numbers>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "audio_rig.h"
#include "core/data/demo_song.h"
#include "core/import/imported_score.h"
#include "core/music/note_verdict.h"
#include "core/music/score_note.h"
#include "core/music/song_timeline.h"
#include "host/guitar_monitor_channels.h"
#include "platform/audio_thread.h"
#include "platform/band_player.h"
#ifdef KESTRUM_PIPEWIRE
#include "host/pipewire_audio.h"
#endif
#include "support/pluck_synth.h"
#include "support/serenade_lead.h"

namespace kestrum {
namespace {

constexpr char kCable[] = "Rocksmith Guitar Adapter Mono";
constexpr int kRate = 48000;
constexpr int kWait = 5000;  // ms: a deadline for the audio server, never a measured figure

struct HeardPluck {
  std::optional<int> midi;
  double capturedMs;  // on a stopwatch of the test: arrival minus age
};

// The ear hears the cable through Qt's recorder (the shared path), or through the host's guitar
// monitor on PipeWire, which only the PipeWire rig carries.
enum class Path { shared, monitor };

class RigTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (const QString reason = rig::missingReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    if (monitored()) {
#ifdef KESTRUM_PIPEWIRE
      if (!rig::onPipeWire()) GTEST_SKIP() << "the monitor path needs the PipeWire rig (scripts/pipewire-rig)";
      exclusive = std::make_unique<PipeWireAudio>(heart, 256);
#else
      GTEST_SKIP() << "built without PipeWire";
#endif
    }
    channels.emplace(messenger, *exclusive, controls);
    channels->deliverFrom(heart);
    // The real recorder and playback engine, and the host's channels.
    ear.emplace(makeQtRecorder(), makeQtPlaybackEngine(), messenger);
    ear->setInstrument(Instrument::guitar);
    ear->onReady = [this](const HeardInput& input) { reports.push_back(input); };
    ear->onPluck = [this](const Pluck& pluck, double ageMs) {
      plucks.push_back({pluck.midi, clock.elapsedMs() - ageMs});
    };
    ASSERT_TRUE(step([this](GuitarEar::Done done) { ear->start(done); }));
    ASSERT_FALSE(reports.empty());
  }

  void TearDown() override {
    if (ear) step([this](GuitarEar::Done done) { ear->dispose(done); });
    // A server left killed by a failed try would fail every test after it.
    rig::pulseRig("start");
    rig::pulseRig("plug");
  }

  // Runs an asynchronous step of the ear to its end; true when it ended without an error.
  bool step(const std::function<void(GuitarEar::Done)>& run) {
    std::optional<std::optional<std::string>> result;
    run([&](const std::optional<std::string>& error) { result = error; });
    const bool ended = rig::waitFor([&] { return result.has_value(); }, kWait);
    return ended && !*result;
  }

  bool monitored() const { return GetParam() == Path::monitor; }

  bool cableListed() const {
    const auto inputs = QMediaDevices::audioInputs();
    return std::any_of(inputs.begin(), inputs.end(), [](const QAudioDevice& d) { return d.description() == kCable; });
  }

  // Plays into the cable and waits until it has been heard.
  void playIntoCable(const std::vector<double>& samples) {
    rig::spin(200);  // the recorder's stream settles first
    ASSERT_TRUE(player.play(samples, kRate));
    ASSERT_TRUE(player.finish(int(1000.0 * samples.size() / kRate) + kWait));
    rig::spin(300);
  }

  Messenger messenger;
  MonitorControls controls;
  MonitorHeart heart{controls};
  std::unique_ptr<MonitorAudio> exclusive = std::make_unique<NoExclusiveAudio>();
  std::optional<GuitarMonitorChannels> channels;
  std::optional<GuitarEar> ear;
  std::vector<HeardInput> reports;
  std::vector<HeardPluck> plucks;
  Stopwatch clock;
  rig::CablePlayer player;
};

std::vector<double> tone(double hz, double seconds, double level) {
  std::vector<double> out(std::size_t(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = level * std::sin(2 * std::numbers::pi * hz * double(i) / kRate);
  return out;
}

// Frequency from the zero crossings between the first and the last, interpolated.
double frequencyOf(const std::vector<double>& x) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if ((x[i - 1] < 0) != (x[i] < 0) && x[i - 1] != x[i]) {
      crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    }
  }
  if (crossings.size() < 3) return 0;
  return (double(crossings.size()) - 1) / 2 / ((crossings.back() - crossings.front()) / kRate);
}

// The piece of a recording where it is not silent, from the first to the last non-zero sample.
std::vector<double> burstOf(const std::vector<double>& x) {
  auto first = std::find_if(x.begin(), x.end(), [](double v) { return v != 0; });
  auto last = std::find_if(x.rbegin(), x.rend(), [](double v) { return v != 0; }).base();
  return first < last ? std::vector<double>(first, last) : std::vector<double>();
}

double medianOf(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x.empty() ? 0 : x[x.size() / 2];
}

double rmsOf(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

TEST_P(RigTest, FindsTheCableAndListensOnItsPath) {
  const HeardInput& input = reports.back();
  EXPECT_EQ(input.label, kCable);
  EXPECT_EQ(input.source, EarSource::cable);
  // The monitor plays through the graph's mixer, never exclusively: the shared-render default.
  EXPECT_EQ(input.route(), std::string(kCable) + (monitored() ? " \u00B7 35" : " \u00B7 50"));
  EXPECT_EQ(input.exclusive, monitored());
  EXPECT_TRUE(input.cablePresent);
  EXPECT_FALSE(input.micPresent);  // the monitors are no microphones
  EXPECT_TRUE(input.speakerAllowed);
  EXPECT_TRUE(input.speakerReady);
  EXPECT_EQ(ear->sampleRate(), kRate);
}

TEST_P(RigTest, HearsTheGuitarWarmUpInOrderAndInTime) {
  const TabSong& song = warmUpFor(Instrument::guitar);
  constexpr double kLeadIn = 0.3;
  std::vector<StringPluck> strings;
  int lastMs = -1;
  double strum = 0;
  for (const TabNote& note : song.notes()) {
    // The strings of a chord are struck one after the other, as a strum does.
    strum = note.timeMs == lastMs ? strum + 0.015 : 0;
    lastMs = note.timeMs;
    StringPluck string;
    string.onsetSeconds = kLeadIn + note.timeMs / 1000.0 + strum;
    string.midi = note.midi;
    string.ringSeconds = note.durationMs / 1000.0;
    strings.push_back(string);
  }
  SynthSettings settings;
  settings.sampleRate = kRate;
  settings.seconds = kLeadIn + song.lengthMs() / 1000.0 + 0.5;
  playIntoCable(renderPlucks(strings, settings));

  // Each moment is heard 600 ms after the one before, within 15 ms, as a pluck carrying one of its
  // notes (a pitchless report of an attack may come first, its pitch following at the same time).
  // After the chord's first string the detector may report more of the strum and its ringing.
  ASSERT_FALSE(plucks.empty());
  const double firstMs = plucks.front().capturedMs;
  const std::vector<std::vector<int>> expected = {{55}, {57}, {59}, {60}, {64}, {67}, {52, 55}};
  auto inWindow = [&](const HeardPluck& p, std::size_t moment) {
    return std::abs(p.capturedMs - (firstMs + 600.0 * double(moment))) <= 15;
  };
  for (std::size_t moment = 0; moment < expected.size(); ++moment) {
    auto heard = std::find_if(plucks.begin(), plucks.end(),
                              [&](const HeardPluck& p) { return inWindow(p, moment) && p.midi; });
    ASSERT_NE(heard, plucks.end()) << "no pitched pluck for moment " << moment;
    EXPECT_NE(std::find(expected[moment].begin(), expected[moment].end(), *heard->midi), expected[moment].end())
        << "moment " << moment << " heard as " << *heard->midi;
  }
  for (const HeardPluck& p : plucks) {
    if (p.capturedMs > firstMs + 600.0 * double(expected.size() - 1)) break;
    bool inSomeWindow = false;
    for (std::size_t moment = 0; moment < expected.size(); ++moment) inSomeWindow = inSomeWindow || inWindow(p, moment);
    EXPECT_TRUE(inSomeWindow) << "a pluck between moments at " << p.capturedMs - firstMs << " ms, heard as "
                              << (p.midi ? std::to_string(*p.midi) : std::string("no pitch"));
  }
}

TEST_P(RigTest, ASongTunedAStepDownIsOnTimeOnATunedGuitarAndWrongInStandard) {
  const ImportedScore score = ImportedScore::fromJson(nlohmann::json::parse(kSerenadeLead));
  const SongTimeline timeline(score.toSong(score.tracks.at(0), "serenade"));
  const TabSong& song = timeline.song();
  ear->setInstrument(song.instrument, song.openStrings());
  // The marks the notes get when played into the cable at the pitches given: each heard pluck is
  // placed on the song's time by the first one (the ear's delay aside) and judged as the practice
  // run judges it, the best mark of a moment kept.
  const auto judged = [&](const std::function<int(const TabNote&)>& pitchOf) {
    constexpr double kLeadIn = 0.3;
    std::vector<StringPluck> strings;
    for (const TabNote& note : song.notes()) {
      StringPluck string;
      string.onsetSeconds = kLeadIn + note.timeMs / 1000.0;
      string.midi = pitchOf(note);
      string.ringSeconds = note.durationMs / 1000.0;
      strings.push_back(string);
    }
    SynthSettings settings;
    settings.sampleRate = kRate;
    settings.seconds = kLeadIn + timeline.lengthMs() / 1000.0 + 0.5;
    plucks.clear();
    playIntoCable(renderPlucks(strings, settings));
    std::vector<ScoreMark> marks(timeline.moments().size(), ScoreMark::miss);
    if (plucks.empty()) return marks;
    const double firstMs = plucks.front().capturedMs;
    for (const HeardPluck& p : plucks) {
      const double songMs = timeline.firstNoteMs() + p.capturedMs - firstMs;
      const SongMoment* moment = timeline.momentNear(songMs, 1.0);
      if (!moment) continue;
      const auto i = static_cast<std::size_t>(moment - timeline.moments().data());
      marks[i] = keepBetterMark(marks[i], scoreMoment(p.midi, moment->notes, songMs, 1.0));
    }
    return marks;
  };
  const auto tuned = judged([&](const TabNote& n) { return song.soundingOpenMidi(n.string) + n.fret; });
  for (std::size_t i = 0; i < tuned.size(); ++i) EXPECT_EQ(tuned[i], ScoreMark::hit) << "moment " << i;
  const auto standard = judged([](const TabNote& n) {
    return openMidi(Instrument::guitar)[static_cast<std::size_t>(n.string - 1)] + n.fret;
  });
  for (std::size_t i = 0; i < standard.size(); ++i) EXPECT_EQ(standard[i], ScoreMark::miss) << "moment " << i;
}

TEST_P(RigTest, AccentedClickIsAShortBurstOnTheSpeakers) {
  ear->setSpeakerOn(false);
  rig::SpeakerRecording recording;
  ASSERT_TRUE(recording.start());
  rig::spin(300);
  ear->click(true);
  const std::vector<double> burst = burstOf(recording.stop());
  const double ms = 1000.0 * double(burst.size()) / kRate;
  EXPECT_NEAR(ms, 30, 1.5);
  EXPECT_NEAR(frequencyOf(burst), 1568, 5);
  const double peak = std::abs(*std::max_element(burst.begin(), burst.end(),
                                                 [](double a, double b) { return std::abs(a) < std::abs(b); }));
  EXPECT_NEAR(peak, 0.35, 0.02);
}

// Clicks planned for their moments, as the metronome plans them: heard then, on either path, each at
// the volume asked (the metronome's fader), not at full.
TEST_P(RigTest, ClicksPlannedForTheirMomentsAreHeardThenAtTheirVolume) {
  ear->setSpeakerOn(false);
  std::vector<double> errorsMs, ratios;
  for (int i = 0; i < 3; ++i) {
    rig::TimedRecording recording;
    ASSERT_TRUE(recording.start());
    rig::spin(400);
    const std::int64_t fullAtUs = steadyMicros() + 300'000, halfAtUs = fullAtUs + 400'000;
    ear->clickAt(true, fullAtUs, 1.0);
    ear->clickAt(true, halfAtUs, 0.5);
    rig::spin(1000);
    recording.stop();
    const std::vector<double> hits = recording.hitTimesUs();
    ASSERT_EQ(hits.size(), 2u);
    errorsMs.push_back((hits[0] - double(fullAtUs)) / 1000);
    errorsMs.push_back((hits[1] - double(halfAtUs)) / 1000);
    // Peaks on either side of the gap between them; the recording's own scale cancels out.
    const std::vector<float>& x = recording.samples();
    const auto gap = std::size_t(std::max(0.0, (hits[1] - hits[0]) / 2 / 1e6 * rig::TimedRecording::kRate));
    const std::size_t split = std::size_t(std::distance(x.begin(), std::max_element(x.begin(), x.end()))) + gap;
    ASSERT_LT(split, x.size());
    auto peakOf = [](auto from, auto to) {
      float peak = 0;
      for (auto it = from; it != to; ++it) peak = std::max(peak, std::abs(*it));
      return peak;
    };
    ratios.push_back(peakOf(x.begin() + std::ptrdiff_t(split), x.end()) / peakOf(x.begin(), x.begin() + std::ptrdiff_t(split)));
  }
  for (double ratio : ratios) EXPECT_NEAR(ratio, 0.5, 0.05);
  std::printf("planned clicks heard (ms after their moment):");
  for (double e : errorsMs) std::printf(" %+.1f", e);
  std::printf("; half-volume peak ratios %.3f %.3f %.3f\n", ratios[0], ratios[1], ratios[2]);
  // The median within the bound the band keeps against the playhead (p90).
  std::sort(errorsMs.begin(), errorsMs.end());
  EXPECT_NEAR(errorsMs[errorsMs.size() / 2], 0, 10);
}

TEST_P(RigTest, WithTheSpeakerOnTheGuitarIsHeardOnTheSpeakers) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "speaker on" : "speaker off");
    ear->setSpeakerOn(on);
    ear->setVolume(0.5);
    rig::SpeakerRecording recording;
    ASSERT_TRUE(recording.start());
    playIntoCable(tone(220, 1.0, 0.4));
    const std::vector<double> burst = burstOf(recording.stop());
    if (!on) {
      EXPECT_TRUE(burst.empty());
      continue;
    }
    ASSERT_GT(burst.size(), std::size_t(kRate / 2));
    // Judged on 50 ms pieces: a busy machine may make the output fall behind, and the ear then
    // drops what waited, which leaves a seam or two.
    std::vector<double> hertz, levels;
    for (std::size_t at = 0; at + 2400 <= burst.size(); at += 2400) {
      const std::vector<double> piece(burst.begin() + std::ptrdiff_t(at), burst.begin() + std::ptrdiff_t(at + 2400));
      hertz.push_back(frequencyOf(piece));
      levels.push_back(rmsOf(piece));
    }
    EXPECT_NEAR(medianOf(hertz), 220, 2);
    // The monitor's gain is four times the volume; the shared path plays at the volume.
    const double gain = monitored() ? 4 * 0.5 : 0.5;
    EXPECT_NEAR(medianOf(levels), 0.4 * gain / std::sqrt(2.0), 0.03);
  }
}

TEST_P(RigTest, UnpluggedCableTurnsTheInputOffAndComesBack) {
  ASSERT_TRUE(rig::pulseRig("unplug"));
  ASSERT_TRUE(rig::waitFor([this] { return !cableListed(); }, kWait));
#ifdef KESTRUM_PIPEWIRE
  // The monitor's capture stream ends with its device and is not moved to another one.
  if (auto* pipewire = dynamic_cast<PipeWireAudio*>(exclusive.get())) {
    EXPECT_TRUE(rig::waitFor([pipewire] { return !pipewire->capturing(); }, kWait));
  }
#endif
  EXPECT_TRUE(step([this](GuitarEar::Done done) { ear->lookForGuitar(done); }));
  EXPECT_EQ(reports.back().label, "Off");
  EXPECT_FALSE(reports.back().source);
  EXPECT_FALSE(reports.back().cablePresent);

  ASSERT_TRUE(rig::pulseRig("plug"));
  ASSERT_TRUE(rig::waitFor([this] { return cableListed(); }, kWait));
  EXPECT_TRUE(step([this](GuitarEar::Done done) { ear->lookForGuitar(done); }));
  EXPECT_EQ(reports.back().label, kCable);
  EXPECT_EQ(reports.back().source, EarSource::cable);
  EXPECT_EQ(reports.back().exclusive, monitored());

  // The cable is heard again.
  playIntoCable(tone(110, 0.5, 0.4));
  EXPECT_FALSE(plucks.empty());
}

TEST_P(RigTest, PickingTheMicWithOnlyTheCableSwitchesEverythingOff) {
  EXPECT_TRUE(step([this](GuitarEar::Done done) { ear->choose(EarSource::mic, done); }));
  const HeardInput& input = reports.back();
  EXPECT_EQ(input.label, "Off");
  EXPECT_FALSE(input.source);
  EXPECT_FALSE(input.route());
  EXPECT_TRUE(input.cablePresent);
  EXPECT_FALSE(input.micPresent);
  EXPECT_FALSE(input.speakerAllowed);
  playIntoCable(tone(110, 0.5, 0.4));
  EXPECT_TRUE(plucks.empty());

  EXPECT_TRUE(step([this](GuitarEar::Done done) { ear->choose(EarSource::cable, done); }));
  EXPECT_EQ(reports.back().source, EarSource::cable);
}

// The band as a mix source: rendered notes played once from when it is set.
class NotesSource final : public MixSource {
 public:
  explicit NotesSource(std::vector<double> samples) : samples_(std::move(samples)) {}
  void mixInto(std::span<float> mix, int, std::int64_t) override {
    for (float& x : mix) {
      if (at_ < samples_.size()) x += float(32767.0 * samples_[at_++]);
    }
  }

 private:
  std::vector<double> samples_;
  std::size_t at_ = 0;
};

std::vector<double> notesAt(const std::vector<std::pair<double, int>>& notes, double seconds, double level) {
  std::vector<StringPluck> plucks;
  for (const auto& [at, midi] : notes) {
    StringPluck p;
    p.onsetSeconds = at;
    p.midi = midi;
    p.ringSeconds = 0.45;
    p.level = level;
    plucks.push_back(p);
  }
  SynthSettings settings;
  settings.sampleRate = kRate;
  settings.seconds = seconds;
  return renderPlucks(plucks, settings);
}

// A room microphone that hears the speakers (their monitor): with the band playing and nobody
// else, no pluck is told; with a player playing other notes over it, the player's are.
TEST_P(RigTest, OnTheMicrophoneTheAppsOwnSoundIsNoPlayer) {
  if (monitored() || rig::onPipeWire()) GTEST_SKIP() << "the room microphone is on the PulseAudio rig";
  ASSERT_TRUE(rig::pulseRig("mic"));
  ASSERT_TRUE(step([this](GuitarEar::Done done) { ear->lookForGuitar(done); }));
  ASSERT_TRUE(step([this](GuitarEar::Done done) { ear->choose(EarSource::mic, done); }));
  ASSERT_EQ(ear->source(), EarSource::mic);
  ASSERT_TRUE(ear->openBandOutput());
  rig::spin(300);
  // What the judge is given to decide on: every attack's evidence.
  std::vector<NoteEvidence> evidence;
  ear->onEvidence = [&](const Pluck& pluck, double) {
    if (pluck.evidence) evidence.push_back(*pluck.evidence);
  };

  const std::vector<std::pair<double, int>> band = {{0.2, 52}, {0.8, 55}, {1.4, 59}, {2.0, 64}, {2.6, 57}, {3.2, 52}};
  plucks.clear();
  ear->setBandSource(std::make_shared<NotesSource>(notesAt(band, 4.0, 0.4)));
  rig::spin(4500);
  EXPECT_TRUE(plucks.empty()) << plucks.size() << " plucks told while only the app played";
  EXPECT_TRUE(evidence.empty()) << evidence.size() << " attacks given to the judge while only the app played";

  plucks.clear();
  evidence.clear();
  ear->setBandSource(std::make_shared<NotesSource>(notesAt(band, 4.0, 0.4)));
  rig::CablePlayer guitar(QStringLiteral("Speakers"));
  const std::vector<std::pair<double, int>> played = {{0.5, 69}, {1.1, 72}, {1.7, 76}, {2.3, 67}};
  ASSERT_TRUE(guitar.play(notesAt(played, 3.0, 0.4), kRate));
  ASSERT_TRUE(guitar.finish(3000 + kWait));
  rig::spin(1500);
  std::vector<int> heard;
  for (const HeardPluck& p : plucks) {
    if (p.midi) heard.push_back(*p.midi);
  }
  for (const auto& [at, midi] : played) {
    EXPECT_NE(std::find(heard.begin(), heard.end(), midi), heard.end()) << "the player's " << midi << " was not told";
    // ... and judged: the verdict on some attack's evidence credits the note played.
    EXPECT_TRUE(std::any_of(evidence.begin(), evidence.end(), [midi](const NoteEvidence& e) {
      return verdictOn(e, midi).call == NoteCall::expected;
    })) << "the player's " << midi << " was not credited";
  }
  ear->onEvidence = nullptr;
  ear->setBandSource(nullptr);
  rig::pulseRig("nomic");
}

// The sound server ends (killed, as a crash would end it) and starts again, five times, while the ear
// listens with the speaker on: each time the ear says that it waits for the server, then, unasked,
// hears the cable again and plays on the speakers again. How long each return took is printed.
TEST_P(RigTest, HearsTheCableAgainAfterTheSoundServerRestarts) {
  ear->setSpeakerOn(true);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(rig::pulseRig("kill"));
    ASSERT_TRUE(rig::waitFor([this] { return reports.back().serverLost; }, kWait));
    EXPECT_FALSE(reports.back().source);
    EXPECT_FALSE(reports.back().speakerReady);

    ASSERT_TRUE(rig::pulseRig("start"));
    const Stopwatch back;
    ASSERT_TRUE(rig::waitFor([this] { return !reports.back().serverLost && reports.back().source; }, 3 * kWait));
    const double reopenedMs = back.elapsedMs();
    EXPECT_EQ(reports.back().label, kCable);
    EXPECT_TRUE(reports.back().speakerReady);
    plucks.clear();
    bool heard = false;
    while (!heard && back.elapsedMs() < 3 * kWait) {
      ASSERT_TRUE(player.play(tone(110, 0.3, 0.4), kRate));
      heard = rig::waitFor([this] { return !plucks.empty(); }, 400);
      player.finish(kWait);
    }
    EXPECT_TRUE(heard);
    std::printf("round %d: listening again %.0f ms and a pluck heard %.0f ms after the server was back\n", round,
                reopenedMs, plucks.empty() ? -1.0 : plucks.front().capturedMs - (clock.elapsedMs() - back.elapsedMs()));

    rig::SpeakerRecording recording;
    ASSERT_TRUE(recording.start());
    rig::spin(300);
    ear->click(true);
    EXPECT_FALSE(burstOf(recording.stop()).empty()) << "the speakers are silent";
  }
}

// A server that takes connections but answers nothing holds up no start: the ear starts at once,
// says it waits for the server, and listens to the cable once the server answers.
TEST(SilentServerTest, NothingWaitsForItAndTheCableIsHeardOnceItAnswers) {
  if (rig::folder().isEmpty()) GTEST_SKIP() << "no audio rig runs";
  ASSERT_TRUE(rig::pulseRig("pause"));
  Messenger messenger;
  GuitarEar ear(makeQtRecorder(), makeQtPlaybackEngine(), messenger);
  std::vector<HeardInput> reports;
  ear.onReady = [&](const HeardInput& input) { reports.push_back(input); };
  std::optional<std::optional<std::string>> started;
  ear.start([&](const std::optional<std::string>& error) { started = error; });
  // Answered before the server could have said anything.
  const bool answered = AudioThread::instance().serverAnswered();
  rig::pulseRig("resume");
  ASSERT_FALSE(answered);
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(*started);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back().serverLost);

  EXPECT_TRUE(rig::waitFor([&] { return !reports.back().serverLost && reports.back().source; }, 3 * kWait));
  EXPECT_EQ(reports.back().label, kCable);
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  EXPECT_TRUE(rig::waitFor([&] { return disposed; }, kWait));
}

INSTANTIATE_TEST_SUITE_P(Paths, RigTest, ::testing::Values(Path::shared, Path::monitor),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param == Path::monitor ? "monitor" : "shared";
                         });

}  // namespace
}  // namespace kestrum
