#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/music/band_scheduler.h"

namespace kestrum {
namespace {

// At 1000 Hz a frame is a real millisecond, so expected frames read as real times.
constexpr int kRate = 1000;
constexpr int kBlock = 100;

// Records what the band asks for, each event at its real ms since the first block.
class FakeSynth : public BandSynth {
 public:
  int blockStart = 0;
  std::vector<std::string> events;
  std::vector<std::string> setups;

  void setupChannel(int channel, int program, bool percussion, int bendRange) override {
    setups.push_back(std::to_string(channel) + (percussion ? " drums " : " program ") + std::to_string(program) +
                     (bendRange != 2 ? " bend range " + std::to_string(bendRange) : ""));
  }
  void channelVolume(int channel, int volume) override {
    setups.push_back(std::to_string(channel) + " volume " + std::to_string(volume));
  }
  void noteOn(int frame, int channel, int key, int) override { add(frame, "on", channel, key); }
  void noteOff(int frame, int channel, int key) override { add(frame, "off", channel, key); }
  void pitchBend(int frame, int channel, int value) override { add(frame, "bend", channel, value); }
  void silence(int frame) override { events.push_back(std::to_string(blockStart + frame) + " silence"); }

 private:
  void add(int frame, const char* what, int channel, int key) {
    events.push_back(std::to_string(blockStart + frame) + " " + what + " " + std::to_string(channel) + ":" +
                     std::to_string(key));
  }
};

using Events = std::vector<std::string>;

Band bandOf(std::vector<BandTrack> tracks, std::optional<int> own = std::nullopt) {
  return Band{std::make_shared<const std::vector<BandTrack>>(std::move(tracks)), own};
}

// One track with notes of 200 ms on keys 60, 61, ... every 500 ms from 0.
BandTrack line(int count, int volume = 100) {
  BandTrack track{"Bass", 33, 0, false, volume, {}, 2, {}};
  for (int i = 0; i < count; ++i) track.notes.push_back({i * 500.0, 200, 60 + i, 90});
  return track;
}

// Plays blocks while the run moves on by real time × speed, starting at cue.songMs.
void roll(BandScheduler& band, FakeSynth& synth, BandCue cue, int blocks) {
  const double start = cue.songMs;
  for (int b = 0; b < blocks; ++b) {
    cue.songMs = start + b * kBlock * cue.speed;
    band.render(cue, kBlock, kRate, synth);
    synth.blockStart += kBlock;
  }
}

BandCue playingAt(double songMs, double speed = 1.0) {
  BandCue cue;
  cue.playing = true;
  cue.songMs = songMs;
  cue.speed = speed;
  return cue;
}

TEST(BandScheduler, SpeedStretchesTheTimesAndKeepsTheKeys) {
  struct Case {
    double speed;
    Events events;
  };
  for (const Case& c : std::vector<Case>{
           {1.0, {"0 on 0:60", "200 off 0:60", "500 on 0:61", "700 off 0:61", "1000 on 0:62", "1200 off 0:62"}},
           {0.5, {"0 on 0:60", "400 off 0:60", "1000 on 0:61", "1400 off 0:61"}},
           {0.8, {"0 on 0:60", "250 off 0:60", "625 on 0:61", "875 off 0:61", "1250 on 0:62"}},
       }) {
    BandScheduler band(bandOf({line(3)}));
    FakeSynth synth;
    roll(band, synth, playingAt(0, c.speed), 15);
    EXPECT_EQ(synth.events, c.events) << c.speed;
  }
}

TEST(BandScheduler, PauseAndSeekSilenceEveryVoiceAtOnce) {
  BandScheduler band(bandOf({line(10)}));
  FakeSynth synth;
  BandCue cue = playingAt(0);
  roll(band, synth, cue, 1);
  EXPECT_EQ(synth.events, (Events{"0 on 0:60"}));

  synth.events.clear();
  cue.playing = false;
  roll(band, synth, cue, 3);  // paused: one silence, then nothing
  EXPECT_EQ(synth.events, (Events{"100 silence"}));

  // A seek into the middle of a note leaves it out and plays on from the next one.
  synth.events.clear();
  cue = playingAt(2100);
  cue.epoch = 1;
  roll(band, synth, cue, 5);
  EXPECT_EQ(synth.events, (Events{"800 on 0:65"}));

  // A seek while playing cuts what sounds, even within the jump tolerance, when the run says so.
  synth.events.clear();
  cue = playingAt(2510);
  cue.epoch = 2;
  roll(band, synth, cue, 1);
  EXPECT_EQ(synth.events, (Events{"900 silence"}));
}

TEST(BandScheduler, SmallJitterOfThePlayheadNeitherRepeatsNorDropsNotes) {
  BandScheduler band(bandOf({line(6)}));
  FakeSynth synth;
  for (int b = 0; b < 30; ++b) {
    BandCue cue = playingAt(b * kBlock + (b == 0 ? 0 : b % 2 == 0 ? 6.0 : -6.0));
    band.render(cue, kBlock, kRate, synth);
    synth.blockStart += kBlock;
  }
  int ons = 0;
  for (const std::string& e : synth.events) ons += e.find(" on ") != std::string::npos;
  EXPECT_EQ(ons, 6);
  EXPECT_EQ(synth.events.front(), "0 on 0:60");

  // A playhead far from where the band was is a jump even without a new epoch.
  synth.events.clear();
  band.render(playingAt(0), kBlock, kRate, synth);
  EXPECT_EQ(synth.events, (Events{"3000 silence", "3000 on 0:60"}));
}

TEST(BandScheduler, BendsTurnTheWheelInTimeWithTheNotesAndAJumpLetsItRest) {
  BandTrack track = line(3);
  track.bendRange = 16;
  // A pre-bent first note, a bend up on the second and back at rest on its end; the third repeats
  // the rest and changes nothing.
  track.bends = {{0, 9000}, {200, 8192}, {500, 8192}, {550, 8704}, {650, 9216}, {700, 8192}, {1000, 8192}};
  BandScheduler band(bandOf({track}));
  FakeSynth synth;
  band.setup(synth);
  EXPECT_EQ(synth.setups, (Events{"0 program 33 bend range 16"}));
  roll(band, synth, playingAt(0, 0.5), 13);
  EXPECT_EQ(synth.events,
            (Events{"0 bend 0:9000", "0 on 0:60", "400 off 0:60", "400 bend 0:8192", "1000 on 0:61", "1100 bend 0:8704"}));

  // A seek while the wheel is turned brings it back to rest with the silence.
  synth.events.clear();
  BandCue cue = playingAt(2000);
  cue.epoch = 1;
  roll(band, synth, cue, 1);
  EXPECT_EQ(synth.events, (Events{"1300 silence", "1300 bend 0:8192"}));
}

TEST(BandScheduler, WrapsWithTheLoopAndStopsWhatSoundsAtTheWrap) {
  BandTrack track = line(3);
  track.notes[1].durationMs = 800;  // 500 to 1300 rings across the loop's end
  struct Case {
    double startMs;  // 400: the loop's end falls between blocks; 450: inside one
    Events events;
  };
  for (const Case& c : std::vector<Case>{
           {400, {"100 on 0:61", "600 off 0:61", "600 on 0:60", "800 off 0:60", "1100 on 0:61"}},
           {450, {"50 on 0:61", "550 off 0:61", "550 on 0:60", "750 off 0:60", "1050 on 0:61"}},
       }) {
    BandScheduler band(bandOf({track}));
    FakeSynth synth;
    BandCue cue = playingAt(c.startMs);
    cue.loopStartMs = 0;
    cue.loopEndMs = 1000;
    // The cue is not wrapped: it runs ahead of the run, which wraps a little later.
    roll(band, synth, cue, 12);
    EXPECT_EQ(synth.events, c.events) << c.startMs;
  }
}

TEST(BandScheduler, StaysQuietThroughTheCountIn) {
  BandScheduler band(bandOf({line(6)}));
  FakeSynth synth;
  BandCue cue = playingAt(-400);  // the count-in runs from -400 to 1000
  cue.quietBeforeMs = 1000;
  roll(band, synth, cue, 16);
  EXPECT_EQ(synth.events, (Events{"1400 on 0:62"}));
}

TEST(BandScheduler, BandAndGuideVolumesAndChannels) {
  BandTrack drums{"Drums", 0, 9, true, 120, {{0, 100, 36, 127}, {250, 100, 38, 127}}, 2, {}};
  BandScheduler band(bandOf({line(2, 80), drums}, 0));  // the line is the player's own part
  FakeSynth synth;
  band.setup(synth);
  BandCue cue = playingAt(0);
  cue.bandGain = 0.5;
  cue.guideGain = 0;
  roll(band, synth, cue, 8);
  EXPECT_EQ(synth.setups, (Events{"0 program 33", "1 drums 0", "0 volume 0", "1 volume 60"}));
  EXPECT_EQ(synth.events, (Events{"0 on 1:36", "100 off 1:36", "250 on 1:38", "350 off 1:38"}));

  // The guide turned on plays the player's part under the band.
  synth.setups.clear();
  synth.events.clear();
  cue.guideGain = 0.25;
  cue.bandGain = 0;
  cue.songMs = 400;
  cue.epoch = 1;
  roll(band, synth, cue, 2);
  EXPECT_EQ(synth.setups, (Events{"0 volume 20", "1 volume 0"}));
  EXPECT_EQ(synth.events, (Events{"800 silence", "900 on 0:61"}));
}

TEST(BandMix, MuteSoloAndFadersGiveEachTrackItsShare) {
  // Track 1 is the player's own: the mix never touches it.
  const Band band = bandOf({line(1), line(1), line(1), line(1)}, 1);
  struct Case {
    std::vector<TrackMix> mix;
    std::vector<float> gains;  // tracks 0 to 3, then the first channel past them
  };
  for (const Case& c : std::vector<Case>{
           {{}, {1, 1, 1, 1, 1}},
           {{{0.5}, {}, {1, true}}, {0.5, 1, 0, 1, 1}},
           // A solo leaves only the soloed band tracks, at their faders; a muted solo stays silent.
           {{{}, {}, {0.25, false, true}}, {0, 1, 0.25, 0, 1}},
           {{{1, false, true}, {}, {}, {1, true, true}}, {1, 1, 0, 0, 1}},
           // A solo on the player's own track is no band solo.
           {{{}, {1, false, true}}, {1, 1, 1, 1, 1}},
           {{{2.0}, {}, {-1.0}}, {1, 1, 0, 1, 1}},
       }) {
    const TrackGains gains = trackGainsOf(band, c.mix);
    EXPECT_EQ(std::vector<float>(gains.begin(), gains.begin() + 5), c.gains);
  }
}

TEST(BandScheduler, TrackGainsSetEachChannelAndAMutedTrackStartsNothing) {
  BandTrack drums{"Drums", 0, 9, true, 120, {{0, 100, 36, 127}, {250, 100, 38, 127}}, 2, {}};
  BandScheduler band(bandOf({line(2, 80), drums, line(2, 100)}, 0));
  FakeSynth synth;
  BandCue cue = playingAt(0);
  cue.bandGain = 1;
  cue.guideGain = 0.5;
  cue.trackGains[0] = 0.5;  // the guide: its own volume times this
  cue.trackGains[1] = 0;
  cue.trackGains[2] = 0.5;
  roll(band, synth, cue, 4);
  EXPECT_EQ(synth.setups, (Events{"0 volume 20", "1 volume 0", "2 volume 50"}));
  EXPECT_EQ(synth.events, (Events{"0 on 0:60", "0 on 2:60", "200 off 0:60", "200 off 2:60"}));

  // Brought back up while playing: only the volumes change, and its next note plays.
  synth.setups.clear();
  synth.events.clear();
  cue.trackGains[1] = 1;
  cue.songMs = 400;
  roll(band, synth, cue, 2);
  EXPECT_EQ(synth.setups, (Events{"0 volume 20", "1 volume 120", "2 volume 50"}));
  EXPECT_EQ(synth.events, (Events{"500 on 0:61", "500 on 2:61"}));
}

TEST(BandScheduler, RestrikingAKeyEndsItsLastNoteFirst) {
  BandTrack track{"Gtr", 25, 0, false, 100, {{0, 600, 64, 90}, {300, 100, 64, 90}}, 2, {}};
  BandScheduler band(bandOf({track}));
  FakeSynth synth;
  roll(band, synth, playingAt(0), 8);
  EXPECT_EQ(synth.events, (Events{"0 on 0:64", "300 off 0:64", "300 on 0:64", "400 off 0:64"}));
}

TEST(Metronome, FindsTheBeatOfTheBarAndClicksEachOnceOnTime) {
  const std::vector<SongBar> bars{{0, 2000, 4}, {2000, 3500, 3}};
  struct Case {
    double ms;
    std::optional<int> bar, beat;
  };
  for (const Case& c : std::vector<Case>{{-1, {}, {}}, {0, 0, 0}, {499, 0, 0}, {500, 0, 1}, {1999, 0, 3},
                                         {2000, 1, 0}, {3000, 1, 2}, {3500, {}, {}}}) {
    const std::optional<BarBeat> at = barBeatAt(bars, c.ms);
    EXPECT_EQ(at ? std::optional<int>(at->bar) : std::nullopt, c.bar) << c.ms;
    EXPECT_EQ(at ? std::optional<int>(at->beat) : std::nullopt, c.beat) << c.ms;
  }

}

}  // namespace
}  // namespace kestrum
