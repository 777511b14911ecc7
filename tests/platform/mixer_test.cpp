#include "platform/mixer.h"

#include <gtest/gtest.h>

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

TEST(MixerTest, VoicesAddUpAndClip) {
  Mixer mixer(48000);
  const SoundId loud = mixer.addSound({30000, -30000, 100});
  mixer.play(loud, 1);
  const VoiceHandle second = *mixer.play(loud, 1);
  EXPECT_TRUE(mixer.setVolume(second, 0));
  EXPECT_EQ(render(mixer, 1), (std::vector<std::int16_t>{30000}));
  EXPECT_TRUE(mixer.setVolume(second, 1));
  EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{-32768, 200}));
}

}  // namespace
}  // namespace kestrum
