#include "platform/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace kestrum {
namespace {

QByteArray pcmOf(const std::vector<std::int16_t>& samples) {
  QByteArray bytes;
  for (std::int16_t sample : samples) {
    bytes.append(char(sample & 0xFF));
    bytes.append(char((std::uint16_t(sample) >> 8) & 0xFF));
  }
  return bytes;
}

QByteArray wavOf(const QByteArray& data, int rate, int channels, int bits = 16, int format = 1) {
  QByteArray wav;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) wav.append(char((v >> (8 * k)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    wav.append(char(v & 0xFF));
    wav.append(char(v >> 8));
  };
  wav.append("RIFF");
  u32(std::uint32_t(data.size() + 36 + 10));
  wav.append("WAVE");
  wav.append("LIST");  // a chunk the reader must step over
  u32(2);
  wav.append("ab");
  wav.append("fmt ");
  u32(16);
  u16(std::uint16_t(format));
  u16(std::uint16_t(channels));
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate * channels * bits / 8));
  u16(std::uint16_t(channels * bits / 8));
  u16(std::uint16_t(bits));
  wav.append("data");
  u32(std::uint32_t(data.size()));
  wav.append(data);
  return wav;
}

std::vector<std::int16_t> render(Mixer& mixer, std::size_t count) {
  std::vector<std::int16_t> out(count);
  mixer.render(out);
  return out;
}

TEST(MonoPcmOfWavTest, ReadsSixteenBitFilesAndRefusesTheRest) {
  const QByteArray mono = pcmOf({100, -200, 300});
  EXPECT_EQ(monoPcmOfWav(wavOf(mono, 48000, 1), 48000), (std::vector<std::int16_t>{100, -200, 300}));
  EXPECT_EQ(monoPcmOfWav(wavOf(pcmOf({100, 300, -50, -150}), 48000, 2), 48000),
            (std::vector<std::int16_t>{200, -100}));
  // Half the rate: every second sample, interpolated between the neighbours.
  EXPECT_EQ(monoPcmOfWav(wavOf(pcmOf({0, 100, 200, 300}), 24000, 1), 48000),
            (std::vector<std::int16_t>{0, 50, 100, 150, 200, 250, 300}));

  const QByteArray refused[] = {
      QByteArray("not a wav file at all"),
      wavOf(mono, 48000, 1, 8),
      wavOf(mono, 48000, 1, 16, 3),
      wavOf(mono, 0, 1),
      wavOf(mono, 48000, 0),
      wavOf(mono, 48000, 1).left(40),  // no data chunk
  };
  for (const QByteArray& wav : refused) EXPECT_FALSE(monoPcmOfWav(wav, 48000)) << wav.toHex().toStdString();
  // A data chunk cut short keeps what is there.
  EXPECT_EQ(monoPcmOfWav(wavOf(mono, 48000, 1).chopped(2), 48000)->size(), 2u);
}

// A source that holds its render until told, and notes the thread it was destroyed on.
struct HeldSource final : MixSource {
  std::promise<void> entered;
  std::shared_future<void> release;
  std::thread::id* destroyedOn;
  HeldSource(std::shared_future<void> r, std::thread::id* d) : release(std::move(r)), destroyedOn(d) {}
  ~HeldSource() override { *destroyedOn = std::this_thread::get_id(); }
  void mixInto(std::span<float> mix, int, std::int64_t) override {
    entered.set_value();
    release.wait();
    std::fill(mix.begin(), mix.end(), 100.0f);
  }
};

// While the band renders on the output's thread, the UI thread's calls go through at once, and the
// band it takes out is let go on the UI thread, not on the output's.
TEST(MixerTest, TheUiThreadNeverWaitsForTheSourceAndLetsGoOfItItself) {
  Mixer mixer(48000);
  const SoundId stream = mixer.addStream(1000);
  ASSERT_TRUE(mixer.play(stream, 1.0));
  std::promise<void> releasing;
  std::thread::id destroyedOn;
  auto held = std::make_shared<HeldSource>(releasing.get_future().share(), &destroyedOn);
  std::future<void> entered = held->entered.get_future();
  mixer.setSource(std::move(held));
  std::vector<std::int16_t> out(4);
  std::thread output([&] { mixer.render(out); });
  entered.wait();
  auto ui = std::async(std::launch::async, [&] {
    mixer.append(stream, pcmOf({7}));
    mixer.setSource(nullptr);
  });
  // Only a guard against a deadlock, which the old lock made: the calls return in microseconds.
  const bool through = ui.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  releasing.set_value();
  output.join();
  ui.wait();
  EXPECT_TRUE(through) << "the UI thread waited for the source";
  EXPECT_EQ(out, (std::vector<std::int16_t>{100, 100, 100, 100}));
  EXPECT_EQ(destroyedOn, std::thread::id()) << "still held by nobody but the mixer's list, or gone too soon";
  mixer.append(stream, pcmOf({8}));
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
  EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{7, 8}));
}

// Sounds planned for the moments they are heard start on those samples, whatever the sizes of the
// pulls that play them; one already due starts at once, and a stopped one never sounds.
TEST(MixerTest, SoundsPlayedAtAMomentStartOnItsSample) {
  Mixer mixer(48000);
  const SoundId tick = mixer.addSound({1000});
  constexpr std::int64_t kLatencyUs = 20000;
  const std::vector<std::int64_t> framesAt = {480, 961, 1700, 4800, 4801};
  std::vector<std::int64_t> out;
  std::int64_t rendered = 0;
  auto pull = [&](std::size_t frames) {
    std::vector<std::int16_t> block(frames);
    // The device pulls just in time: the block's first frame is heard kLatencyUs after the pull.
    const std::int64_t nowUs = rendered * 1'000'000 / 48000;
    mixer.render(block, kLatencyUs, nowUs);
    for (std::size_t i = 0; i < frames; ++i)
      if (block[i] != 0) out.push_back(rendered + std::int64_t(i));
    rendered += std::int64_t(frames);
  };
  pull(64);  // the clock starts
  for (std::int64_t frame : framesAt) mixer.playAt(tick, 1.0, kLatencyUs + frame * 1'000'000 / 48000);
  const VoiceHandle stopped = *mixer.playAt(tick, 1.0, kLatencyUs + std::int64_t{3000} * 1'000'000 / 48000);
  EXPECT_TRUE(mixer.stop(stopped));
  EXPECT_FALSE(mixer.stop(stopped));
  for (std::size_t frames : {100u, 333u, 7u, 560u, 2048u, 1u, 3000u}) pull(frames);
  EXPECT_EQ(out, framesAt);

  out.clear();
  const std::int64_t next = rendered;
  mixer.playAt(tick, 1.0, 0);  // long due
  pull(10);
  EXPECT_EQ(out, std::vector<std::int64_t>{next});
}

TEST(MixerTest, SoundPlaysOnceAtItsVolumeAndEnds) {
  Mixer mixer(48000);
  const SoundId sound = mixer.addSound({1000, 2000, 3000});
  const VoiceHandle voice = *mixer.play(sound, 0.5);
  EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{500, 1000}));
  EXPECT_TRUE(mixer.playing(voice));
  EXPECT_EQ(render(mixer, 3), (std::vector<std::int16_t>{1500, 0, 0}));
  EXPECT_FALSE(mixer.playing(voice));
  EXPECT_FALSE(mixer.setVolume(voice, 1));
  EXPECT_FALSE(mixer.play(99, 1));
}

TEST(MixerTest, StreamBuffersUpToItsCapacityAndOutlastsSilence) {
  Mixer mixer(48000);
  const SoundId stream = mixer.addStream(4);
  const VoiceHandle voice = *mixer.play(stream, 1);
  EXPECT_TRUE(mixer.append(stream, pcmOf({1, 2, 3}) + char(7)));  // the odd byte is ignored
  EXPECT_EQ(mixer.buffered(stream), 3);
  EXPECT_TRUE(mixer.append(stream, pcmOf({4, 5})));
  EXPECT_EQ(mixer.buffered(stream), 4);  // the oldest sample went
  EXPECT_EQ(render(mixer, 6), (std::vector<std::int16_t>{2, 3, 4, 5, 0, 0}));
  EXPECT_TRUE(mixer.playing(voice));

  mixer.append(stream, pcmOf({9, 9}));
  EXPECT_TRUE(mixer.reset(stream));
  EXPECT_EQ(mixer.buffered(stream), 0);
  EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{0, 0}));

  const SoundId sound = mixer.addSound({1});
  EXPECT_FALSE(mixer.append(sound, pcmOf({1})));
  EXPECT_FALSE(mixer.reset(sound));
  EXPECT_FALSE(mixer.buffered(sound));
}

// Voices add up; what would pass full scale goes through the output's limiter instead of clipping.
TEST(MixerTest, VoicesAddUpAndTheLoudestAreLimited) {
  Mixer mixer(48000);
  const SoundId loud = mixer.addSound({12000, -30000, 100});
  mixer.play(loud, 1);
  const VoiceHandle second = *mixer.play(loud, 1);
  EXPECT_TRUE(mixer.setVolume(second, 0));
  EXPECT_EQ(render(mixer, 1), (std::vector<std::int16_t>{12000}));
  EXPECT_TRUE(mixer.setVolume(second, 1));
  const std::vector<std::int16_t> out = render(mixer, 2);
  EXPECT_LT(out[0], -20000);  // -60000 asked: loud, never clipped
  EXPECT_GT(out[0], -32767 * std::pow(10.0, PeakLimiter::kCeilingDbfs / 20));
  EXPECT_NEAR(out[1], 200 * out[0] / -60000.0, 1.0);  // 200 asked, turned down as the peak before it
}

// Renders of 10 ms (480 samples) every 10 ms, the first at 0 µs. A sound asked between two renders
// starts in the second as far in as it was asked after the first, so each sound follows its asking by
// the same time; a render shorter than its interval passes the rest of the wait on to the next.
TEST(MixerTest, SoundsAskedForAtATimeFollowTheirAskingEvenly) {
  struct Case {
    const char* name;
    std::int64_t askedAtUs;
    std::vector<std::size_t> blocks;  // sizes of the renders after the first
    std::size_t startsAt;             // in those renders together
  };
  const Case cases[] = {
      {"asked just after a render", 100, {480, 480}, 4},
      {"asked midway", 5000, {480, 480}, 240},
      {"asked just before the next render", 9900, {480, 480}, 475},
      {"a short render", 8000, {240, 480}, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer(48000);
    const SoundId click = mixer.addSound({1000, 2000});
    std::vector<std::int16_t> first(480);
    mixer.render(first, 0, 0);
    mixer.play(click, 1, c.askedAtUs);
    std::vector<std::int16_t> heard;
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      std::vector<std::int16_t> block(c.blocks[b]);
      mixer.render(block, 0, std::int64_t(b + 1) * 10'000);
      heard.insert(heard.end(), block.begin(), block.end());
    }
    const auto start = std::find_if(heard.begin(), heard.end(), [](std::int16_t v) { return v != 0; });
    ASSERT_NE(start, heard.end());
    EXPECT_EQ(std::size_t(start - heard.begin()), c.startsAt);
    EXPECT_EQ(*(start + 1), 2000);
  }
  // Without a time, or before the first render with one, a sound starts at once.
  Mixer mixer(48000);
  const SoundId click = mixer.addSound({1000});
  mixer.play(click, 1, 5000);
  EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{1000, 0}));
}


// Clicks planned a beat apart on an output pulled every 20 ms whose report jitters by a millisecond:
// they start a beat apart to the sample. When the output runs dry between two of them and then
// reports that everything is heard 12 ms later, the next click, placed only at the pull it sounds in,
// starts 12 ms of samples sooner, so it is still heard on its beat.
TEST(MixerTest, ClicksKeepTheBeatToTheSampleAndFollowAnUnderrun) {
  Mixer mixer(48000);
  const SoundId tick = mixer.addSound({1000});
  constexpr std::int64_t kLatencyUs = 20000, kBeatUs = 300000;
  std::int64_t nowUs = 0, rendered = 0, slipUs = 0;
  std::vector<std::int64_t> starts;
  auto pull = [&](std::int64_t jitterUs) {
    std::vector<std::int16_t> block(960);
    mixer.render(block, kLatencyUs + slipUs + jitterUs, nowUs);
    for (std::size_t i = 0; i < block.size(); ++i)
      if (block[i] != 0) starts.push_back(rendered + std::int64_t(i));
    rendered += 960;
    nowUs += 20000;
  };
  pull(0);
  const std::int64_t firstUs = 100000;
  for (int beat = 0; beat < 4; ++beat) mixer.playAt(tick, 1.0, firstUs + beat * kBeatUs);
  for (int i = 0; i < 30; ++i) pull(i % 7 == 3 ? 1000 : 0);  // through the second beat
  mixer.outputRanDry(40000);
  slipUs = 12000;
  for (int i = 0; i < 40; ++i) pull(i % 5 == 2 ? -1000 : 0);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[1] - starts[0], 14400);
  EXPECT_EQ(starts[2] - starts[1], 14400 - 576);  // 12 ms fewer samples: the device played 12 ms of silence
  EXPECT_EQ(starts[3] - starts[2], 14400);
}

}  // namespace
}  // namespace kestrum
