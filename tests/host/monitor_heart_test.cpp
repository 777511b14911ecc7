#include "host/monitor_heart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <atomic>
#include <algorithm>
#include <vector>

namespace kestrum {
namespace {

// Four bytes per sample, floating point, one channel.
constexpr SampleFormat kFloatMono{4, true, 1};

// Joins two little-endian bytes into a signed sample: 0x01, 0xC0 is 0xC001, which is -16383.
std::int16_t pcmAt(const std::uint8_t* block, std::size_t i) {
  return std::int16_t(block[2 * i] | (block[2 * i + 1] << 8));
}

struct HeartTest : ::testing::Test {
  MonitorControls controls;
  MonitorHeart heart{controls};
  int wakes = 0;
  std::vector<std::vector<std::int16_t>> blocks;

  // The wake-up just counts and does not drain, so a test can see several blocks share one
  // wake-up.
  void SetUp() override { heart.setWake([this] { ++wakes; }); }

  // Decodes and copies the samples inside the callback, so the tests hold no pointer into the
  // heart afterwards.
  void drain() {
    heart.drain([this](const std::uint8_t* block, std::size_t bytes) {
      std::vector<std::int16_t> samples(bytes / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = pcmAt(block, i);
      blocks.push_back(samples);
    });
  }

  void captureFloats(const std::vector<float>& x) { heart.capture(x.data(), x.size()); }

  // One fill of mono float frames, its first heard at firstHeardUs.
  std::vector<float> render(std::size_t frames, bool* sounded = nullptr, std::int64_t firstHeardUs = 0) {
    std::vector<float> out(frames, 9.0f);
    heart.beginRender();
    const bool s = heart.render(reinterpret_cast<std::uint8_t*>(out.data()), frames, kFloatMono, firstHeardUs);
    if (sounded) *sounded = s;
    return out;
  }
  void schedule(bool accent, std::int64_t heardAtUs, double volume = 1.0) {
    ASSERT_TRUE(controls.scheduledClicks.push({{accent, heardAtUs, volume}, controls.clickGeneration.load()}));
  }
};

// The first sample of a click that starts at frame `from`, at a volume.
float clickOnset(const std::vector<float>& out, std::size_t from) { return out[from + 1]; }
float plainOnset(double volume) {
  return float(volume * 0.35 * std::pow(1439.0 / 1440, 2) * std::sin(2 * std::numbers::pi * 1046.5 / 48000));
}

// Where a scheduled click starts: on the frame heard at its moment, counted from what the fill's first
// frame is heard at, or on the first one when it is due already; fills before it stay silent.
TEST_F(HeartTest, AScheduledClickStartsOnTheSampleHeardAtItsMoment) {
  struct Case {
    const char* what;
    std::int64_t heardAtUs;  // fills of 480 frames (10 ms) heard from 1 000 000 µs on
    std::size_t fill;
    std::size_t frame;
  };
  const Case cases[] = {
      {"within the first fill", 1'002'500, 0, 120},
      {"on a fill's first frame", 1'010'000, 1, 0},
      {"two fills on", 1'025'010, 2, 240},  // 10 µs rounds to the nearest frame, the same one
      {"due already", 999'000, 0, 0},
  };
  controls.speakerOn = false;  // the click sounds with the speaker off too
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heart.begin(48000, 48000);
    controls.speakerOn = false;
    schedule(false, c.heardAtUs, 0.5);
    for (std::size_t fill = 0; fill <= c.fill; ++fill) {
      bool sounded = false;
      const std::vector<float> out = render(480, &sounded, 1'000'000 + std::int64_t(fill) * 10'000);
      if (fill < c.fill) {
        EXPECT_FALSE(sounded);
        continue;
      }
      EXPECT_TRUE(sounded);
      for (std::size_t i = 0; i < c.frame; ++i) ASSERT_EQ(out[i], 0.0f) << i;
      EXPECT_EQ(out[c.frame], 0.0f);  // a sine from 0
      EXPECT_FLOAT_EQ(clickOnset(out, c.frame), plainOnset(0.5)) << "at its volume";
    }
  }
}

// A cancel drops the clicks still planned and stops the one sounding; a click sent after it stays.
TEST_F(HeartTest, ACancelSilencesOnlyTheClicksScheduledBeforeIt) {
  controls.gain = 1.0f;
  schedule(true, 0);
  schedule(false, 20'000);
  const std::vector<float> first = render(480);  // the accented one sounds
  EXPECT_NE(first[10], 0.0f);
  controls.clickGeneration.fetch_add(1);
  schedule(false, 30'000);
  const std::vector<float> second = render(1440, nullptr, 10'000);
  for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(second[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(clickOnset(second, 960), plainOnset(1.0));

  // An immediate click is no scheduled one: a cancel leaves it.
  controls.clickRequest = 1;
  render(10);
  controls.clickGeneration.fetch_add(1);
  EXPECT_NE(render(10)[5], 0.0f);
}

TEST(ClickQueueTest, HoldsThirtyTwoAndHandsThemOverInOrder) {
  ClickQueue queue;
  for (std::size_t i = 0; i < ClickQueue::kSlots; ++i) EXPECT_TRUE(queue.push({{false, std::int64_t(i), 1.0}, 0}));
  EXPECT_FALSE(queue.push({{true, 99, 1.0}, 0})) << "full: the new one is dropped";
  ClickQueue::Entry entry;
  for (std::size_t i = 0; i < ClickQueue::kSlots; ++i) {
    ASSERT_TRUE(queue.pop(entry));
    EXPECT_EQ(entry.click.heardAtUs, std::int64_t(i));
  }
  EXPECT_FALSE(queue.pop(entry));
  EXPECT_TRUE(queue.push({{true, 7, 1.0}, 3}));
  queue.clear();
  EXPECT_FALSE(queue.pop(entry));
}

TEST_F(HeartTest, CutsTheFirstChannelOf44100StereoInto256SampleBlocks) {
  heart.begin(44100, 48000);
  EXPECT_EQ(heart.blockSamples(), 256);
  // 16-bit stereo: the left channel counts up, the right one is noise that must not leak in.
  std::vector<std::uint8_t> frames;
  // The left channel runs from -8000 to 7984 in steps of 16, so a lost or repeated frame shifts
  // the values that follow.
  for (int i = 0; i < 1000; ++i) {
    for (int v : {i * 16 - 8000, 12345}) {
      frames.push_back(std::uint8_t(v & 0xFF));
      frames.push_back(std::uint8_t((v >> 8) & 0xFF));
    }
  }
  const SampleFormat stereo{2, false, 2};
  // Packets of odd lengths, as a device hands them over.
  std::size_t at = 0;
  // The lengths add up to 1000, and none but the last reaches a full block, so blocks have to be
  // pieced together across packets. A frame is 4 bytes: two channels of 16 bits.
  for (std::size_t packet : {100u, 333u, 7u, 560u}) {
    heart.capture(frames.data() + at * 4, packet, stereo);
    at += packet;
  }
  EXPECT_EQ(wakes, 1);  // one wake-up for all three blocks until the UI thread drains
  drain();
  ASSERT_EQ(blocks.size(), 3u);  // 1000 samples: 232 wait for the next packet
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ASSERT_EQ(blocks[b].size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
      // x = v × 2^-15, back to 16 bits as x × 32767 truncated.
      const int v = int(b * 256 + i) * 16 - 8000;
      ASSERT_EQ(blocks[b][i], std::int16_t(double(v) / 32768 * 32767)) << b << ":" << i;
    }
  }
  // 232 samples are waiting, so 24 more make exactly 256. Sample 231 is still the last stereo
  // frame, 7984, and sample 232 is the first 0.5: 16383.5 cut to 16383.
  captureFloats(std::vector<float>(24, 0.5f));
  EXPECT_EQ(wakes, 2);
  drain();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[3][231], std::int16_t((999 * 16 - 8000) / 32768.0 * 32767));
  EXPECT_EQ(blocks[3][232], 16383);
}

TEST_F(HeartTest, BlockLengthFollowsTheRate) {
  // Up to 48000 the length stays at 256, as 5 ms would be shorter (240 samples at 48000). Above
  // that the cases match 5 ms: 96000 / 200 = 480 and 192000 / 200 = 960.
  const std::pair<int, int> cases[] = {{8000, 256}, {44100, 256}, {48000, 256}, {96000, 480}, {192000, 960}};
  for (auto [rate, samples] : cases) EXPECT_EQ(blockSamplesFor(rate), samples) << rate;
}

TEST_F(HeartTest, FortyBlocksWhileTheUiThreadIsBusyArriveAsTheNewest32InOrder) {
  heart.begin(48000, 48000);
  for (int b = 0; b < 40; ++b) captureFloats(std::vector<float>(256, float(b) / 64));
  EXPECT_EQ(wakes, 1);
  drain();
  EXPECT_EQ(heart.droppedBlocks(), 8u);
  ASSERT_EQ(blocks.size(), 32u);
  // Blocks 0 to 7 were dropped, so the first one left is block 8, with 8 / 64 × 32767 cut to 4095.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(blocks[i][0], std::int16_t(float(i + 8) / 64 * 32767)) << i;
  // A second drain has nothing left to hand over, so the count stays the same.
  drain();
  EXPECT_EQ(blocks.size(), 32u);
}

// The audio thread pushes while the UI thread drains, with no lock between them: every block that
// arrives is whole and in order, and each block is either handed over once or counted as dropped.
TEST(BlockQueueTest, BlocksPushedWhileDrainingArriveWholeInOrderOrAreCounted) {
  BlockQueue queue;
  constexpr std::size_t kBytes = 512;
  constexpr std::uint32_t kBlocks = 20000;
  queue.configure(kBytes);
  std::atomic<bool> done = false;
  std::thread audio([&] {
    std::vector<std::uint8_t> block(kBytes);
    for (std::uint32_t n = 0; n < kBlocks; ++n) {
      for (std::size_t i = 0; i < kBytes; i += 4) std::memcpy(block.data() + i, &n, 4);
      queue.push(block.data());
    }
    done = true;
  });
  std::vector<std::uint32_t> arrived;
  bool whole = true;
  auto take = [&](const std::uint8_t* block, std::size_t bytes) {
    std::uint32_t n;
    std::memcpy(&n, block, 4);
    for (std::size_t i = 0; i < bytes; i += 4) whole = whole && std::memcmp(block + i, &n, 4) == 0;
    arrived.push_back(n);
  };
  while (!done) queue.drain(take);
  audio.join();
  queue.drain(take);
  EXPECT_TRUE(whole);
  ASSERT_FALSE(arrived.empty());
  EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()) &&
              std::adjacent_find(arrived.begin(), arrived.end()) == arrived.end());
  EXPECT_EQ(arrived.size() + queue.dropped(), kBlocks);
}

TEST_F(HeartTest, PcmIsClampedAndTruncatedTowardZero) {
  captureFloats({2.0f, -3.0f, 0.99999f, -0.5f, -1e-9f});
  // 5 + 251 samples fill exactly one block; a shorter capture would leave nothing to drain.
  captureFloats(std::vector<float>(251, 0));
  drain();
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<std::int16_t> first(blocks[0].begin(), blocks[0].begin() + 5);
  // -3.0 is held at -1.0 and gives -32767, not -32768. 0.99999 × 32767 is about 32766.67 and
  // becomes 32766, which rounding would turn into 32767.
  EXPECT_EQ(first, (std::vector<std::int16_t>{32767, -32767, 32766, -16383, 0}));
}

TEST_F(HeartTest, FullRingDropsItsOldestSample) {
  MonitorRing ring;
  for (std::size_t i = 0; i < MonitorRing::kCapacity + 100; ++i) ring.push(float(i));
  EXPECT_EQ(ring.size(), MonitorRing::kCapacity);
  EXPECT_EQ(ring.oldest(), 100.0f);
  // Capacity + 100 values were pushed, so the newest ten begin at capacity + 90. Asking for 20
  // afterwards cannot bring back what was discarded.
  ring.keepNewest(10);
  EXPECT_EQ(ring.size(), 10u);
  EXPECT_EQ(ring.oldest(), float(MonitorRing::kCapacity + 90));
  ring.keepNewest(20);
  EXPECT_EQ(ring.size(), 10u);
}

TEST_F(HeartTest, RenderKeepsAtMostTwoPeriodsOfGuitarAndPlaysTheNewest) {
  controls.gain = 2.0f;
  // The ramp ends at 2999 / 8192, about 0.37, so doubling it stays below full scale and clamping
  // cannot hide a wrong sample.
  std::vector<float> ramp(3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 8192;
  captureFloats(ramp);
  const std::vector<float> out = render(128);
  // Trimmed to 256 samples, the oldest kept is sample 2744; a period plays 128 of them.
  for (std::size_t i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(out[i], 2.0f * ramp[2744 + i]) << i;
  EXPECT_EQ(heart.ring().size(), 128u);
  // Gain times a loud guitar is clamped at full scale.
  captureFloats(std::vector<float>(128, 0.9f));
  // The 128 samples left over and the 128 new ones make up this period, so the last frame is 0.9 ×
  // 2 = 1.8, held at 1.0.
  EXPECT_FLOAT_EQ(render(256)[255], 1.0f);
}

TEST_F(HeartTest, NearestSampleResamplingDropsOrRepeatsSamples) {
  struct Case {
    int captureRate, renderRate;
    std::vector<int> firstSamples;  // which captured sample each render frame plays
  };
  // The read position moves by capture rate / render rate per frame and its fraction is cut. At
  // 48000 / 44100 frame 11 stands at 11.97 and plays sample 11, while frame 12 stands at 13.06 and
  // plays 13, so 12 is skipped.
  const Case cases[] = {
      {48000, 48000, {0, 1, 2, 3, 4, 5, 6, 7}},
      {48000, 24000, {0, 2, 4, 6, 8, 10, 12, 14}},
      {24000, 48000, {0, 0, 1, 1, 2, 2, 3, 3}},
      {48000, 44100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}},  // 48000 / 44100: a drop every 12
  };
  for (const Case& c : cases) {
    heart.begin(c.captureRate, c.renderRate);
    controls.gain = 1.0f;
    std::vector<float> ramp(64);
    // Dividing by 1024 is exact in a float, so multiplying the output by 1024 gives back the index
    // of the sample played.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1024;
    captureFloats(ramp);
    const std::vector<float> out = render(32);
    for (std::size_t i = 0; i < c.firstSamples.size(); ++i) {
      EXPECT_FLOAT_EQ(out[i] * 1024, float(c.firstSamples[i])) << c.captureRate << "/" << c.renderRate << " frame " << i;
    }
  }
}

TEST_F(HeartTest, AClickIs30MsOfAFadingSineAtEitherPitchBesideTheGuitar) {
  for (bool accent : {false, true}) {
    heart.begin(48000, 48000);
    // A gain of 4 would push the click far beyond its 0.35 peak if it were applied to it.
    controls.gain = 4.0f;
    // A request of 1 is the plain click at 1046.5 Hz and 2 the accent at 1568 Hz; render takes it
    // and puts 0 back.
    controls.clickRequest = accent ? 2 : 1;
    const std::vector<float> out = render(2000);
    EXPECT_EQ(controls.clickRequest, 0);
    const double hz = accent ? 1568 : 1046.5;
    EXPECT_EQ(out[0], 0.0f);
    float peak = 0;
    // 30 ms at 48000 are 1440 frames, and the fade is squared: halfway, at frame 720, the level is
    // 0.35 × 0.25. The 560 frames after it must be silent.
    for (std::size_t i = 0; i < 1440; ++i) {
      const double fade = (1440.0 - double(i)) / 1440;
      ASSERT_NEAR(out[i], std::sin(2 * std::numbers::pi * hz * double(i) / 48000) * 0.35 * fade * fade, 2e-4) << i;
      peak = std::max(peak, std::abs(out[i]));
    }
    EXPECT_NEAR(peak, 0.35, 0.02);
    for (std::size_t i = 1440; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
  // The click is added to the guitar unscaled, and one request makes one click.
  controls.gain = 1.0f;
  controls.clickRequest = 1;
  captureFloats(std::vector<float>(100, 0.25f));
  const std::vector<float> out = render(50);
  EXPECT_FLOAT_EQ(out[1], 0.25f + 0.35f * std::pow(1439.0f / 1440, 2) * std::sin(float(2 * std::numbers::pi * 1046.5 / 48000)));
  // After 50 frames, 50 guitar samples and 1390 click frames are left, so both have run out before
  // the last of these 1440.
  EXPECT_EQ(render(1440)[1439], 0.0f);
}

TEST_F(HeartTest, SpeakerOffKeepsTheRingEmptyAndOnlyTheClickSounds) {
  captureFloats(std::vector<float>(500, 0.5f));
  controls.speakerOn = false;
  // Starts at the opposite of the expected answer, so a flag that is not written fails the check.
  bool sounded = true;
  const std::vector<float> silent = render(128, &sounded);
  EXPECT_FALSE(sounded);
  // The 500 captured samples are discarded rather than held, so switching the speaker on again
  // does not play old sound.
  EXPECT_TRUE(heart.ring().empty());
  EXPECT_EQ(silent, std::vector<float>(128, 0.0f));

  captureFloats(std::vector<float>(500, 0.5f));
  controls.clickRequest = 2;
  const std::vector<float> click = render(128, &sounded);
  EXPECT_TRUE(sounded);
  EXPECT_TRUE(heart.ring().empty());
  EXPECT_FLOAT_EQ(click[1], 0.35f * std::pow(1439.0f / 1440, 2) * std::sin(float(2 * std::numbers::pi * 1568 / 48000)));

  heart.reset();  // every stop switches monitoring back on
  EXPECT_TRUE(controls.speakerOn);
  captureFloats(std::vector<float>(10, 0.5f));
  EXPECT_FALSE(render(4).front() == 0.0f);
}

TEST_F(HeartTest, SamplesConvertToAndFromEveryDeviceFormat) {
  struct Case {
    SampleFormat format;
    float value;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {{2, false, 1}, 1.0f, {0xFF, 0x7F}},
      {{2, false, 1}, -0.5f, {0x01, 0xC0}},  // -16383
      {{3, false, 1}, 1.0f, {0xFF, 0xFF, 0x7F}},
      {{3, false, 1}, -1.0f, {0x01, 0x00, 0x80}},
      {{4, false, 1}, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},  // limited to 2147483647
      {{4, false, 1}, -1.0f, {0x00, 0x00, 0x00, 0x80}},
      {{4, true, 1}, 2.0f, {0x00, 0x00, 0x80, 0x3F}},  // clamped to 1.0
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> written(c.bytes.size());
    writeSample(written.data(), c.value, c.format);
    EXPECT_EQ(written, c.bytes) << c.format.bytesPerSample << " bytes, " << c.value;
  }
  const std::uint8_t minus[] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(readSample(minus + 2, {2, false, 1}), -1.0f);
  EXPECT_EQ(readSample(minus + 1, {3, false, 1}), -1.0f);
  EXPECT_EQ(readSample(minus, {4, false, 1}), -1.0f);
  const std::uint8_t half[] = {0x00, 0x00, 0x40};
  EXPECT_EQ(readSample(half, {3, false, 1}), 0.5f);
  EXPECT_EQ(readSample(half, {1, false, 1}), 0.0f);

  // A stereo 24-bit render buffer gets the same value on both channels; silent capture counts as 0.
  std::vector<std::uint8_t> frame(6, 0xAA);
  heart.capture(frame.data(), 1, {3, false, 2}, /*silent=*/true);
  EXPECT_EQ(heart.ring().oldest(), 0.0f);
  heart.reset();
  controls.gain = 1.0f;
  captureFloats({0.5f});
  heart.beginRender();
  heart.render(frame.data(), 1, {3, false, 2}, 0);
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x3F, 0xFF, 0xFF, 0x3F}));
}

}  // namespace
}  // namespace kestrum
