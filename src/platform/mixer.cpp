/*
 * Decodes WAV bytes to mono samples and mixes sounds, buffer streams and one outside source into
 * 16-bit output blocks. Adding, playing and appending only change the maps of sources and voices
 * under a lock. The next render then adds each voice to a float block, lets the outside source add
 * to it without the lock, and limits and rounds the sum. Each rendered block is also kept in a
 * ring with the time it is heard, so recent output can be read back by time. Start times are
 * worked out inside render, because only there is the block's place on the output's clock known.
 */
#include "platform/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kestrum {

namespace {

std::uint32_t readU32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  // The top byte is widened to unsigned before its shift, since a value of 128 or more would
  // otherwise run into the sign bit of an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

std::uint16_t readU16(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return std::uint16_t(b[0] | (b[1] << 8));
}

std::int16_t sampleAt(const char* at) { return std::int16_t(readU16(at)); }

// Rounds to the nearest whole sample and saturates, so a sum of 40000 becomes 32767 instead of
// wrapping to a negative value.
std::int16_t clampToSample(double value) {
  return std::int16_t(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

// Walks the RIFF chunks in whatever order they come, skipping unknown ones, and judges the result
// only after the walk. A file with no complete frame gives an empty vector, not none.
std::optional<std::vector<std::int16_t>> monoPcmOfWav(const QByteArray& wav, int rateHz) {
  const char* bytes = wav.constData();
  const std::size_t size = std::size_t(wav.size());
  if (size < 12 || std::string_view(bytes, 4) != "RIFF" || std::string_view(bytes + 8, 4) != "WAVE") {
    return std::nullopt;
  }
  int channels = 0, fileRate = 0;
  bool pcm16 = false;
  std::optional<std::string_view> data;
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::string_view id(bytes + at, 4);
    const std::size_t length = readU32(bytes + at + 4);
    const std::size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is left, so a truncated
    // recording still gives its samples. The loop condition keeps body within size, so the
    // subtraction cannot wrap.
    const std::size_t available = std::min(length, size - body);
    if (id == "fmt " && available >= 16) {
      pcm16 = readU16(bytes + body) == 1 && readU16(bytes + body + 14) == 16;
      channels = readU16(bytes + body + 2);
      fileRate = int(readU32(bytes + body + 4));
    } else if (id == "data") {
      data = std::string_view(bytes + body, available);
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 6.
    at = body + available + (length & 1);
  }
  if (!pcm16 || channels < 1 || fileRate < 1 || !data || rateHz < 1) return std::nullopt;

  const std::size_t frames = data->size() / (2 * std::size_t(channels));
  std::vector<double> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt(data->data() + 2 * (i * channels + c));
    mono[i] = sum / channels;
  }
  if (fileRate == rateHz) {
    std::vector<std::int16_t> out(frames);
    std::transform(mono.begin(), mono.end(), out.begin(), clampToSample);
    return out;
  }
  // Linear interpolation is enough for clicks and short cues.
  const double step = double(fileRate) / rateHz;
  // Counts the output positions that fall on or before the last frame. Three frames at 22050 Hz
  // taken to 44100 Hz have a step of 0.5, so floor(2 / 0.5) + 1 = 5 samples, at 0, 0.5, 1, 1.5 and
  // 2.
  const auto count = frames == 0 ? 0 : std::size_t(std::floor((frames - 1) / step)) + 1;
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = i * step;
    const auto k = std::size_t(x);
    const double next = k + 1 < frames ? mono[k + 1] : mono[k];
    out[i] = clampToSample(mono[k] + (next - mono[k]) * (x - double(k)));
  }
  return out;
}

// Ids count up from 1 and sources are not removed, so a voice can look its source up without a
// check.
SoundId Mixer::addSound(std::vector<std::int16_t> samples) {
  std::lock_guard guard(lock_);
  Source source;
  source.samples = std::move(samples);
  sources_[nextSource_] = std::move(source);
  return nextSource_++;
}

SoundId Mixer::addStream(int capacitySamples) {
  std::lock_guard guard(lock_);
  Source source;
  source.stream = true;
  source.capacity = std::size_t(std::max(capacitySamples, 1));
  sources_[nextSource_] = std::move(source);
  return nextSource_++;
}

bool Mixer::append(SoundId stream, const QByteArray& pcm) {
  std::lock_guard guard(lock_);
  auto found = sources_.find(stream);
  if (found == sources_.end() || !found->second.stream) return false;
  // Appending is also a chance to drop replaced sources on the calling thread, for those a render
  // still held when setSource looked.
  letGoOfRetired();
  Source& source = found->second;
  for (qsizetype at = 0; at + 1 < pcm.size(); at += 2) source.buffer.push_back(sampleAt(pcm.constData() + at));
  // With a capacity of 4, appending 3 samples to 3 waiting ones makes 6, and the oldest 2 go.
  if (source.buffer.size() > source.capacity) {
    source.buffer.erase(source.buffer.begin(), source.buffer.end() - std::ptrdiff_t(source.capacity));
  }
  return true;
}

// Empties the buffer only: voices on the stream stay and play silence until more is appended.
bool Mixer::reset(SoundId stream) {
  std::lock_guard guard(lock_);
  auto found = sources_.find(stream);
  if (found == sources_.end() || !found->second.stream) return false;
  found->second.buffer.clear();
  return true;
}

std::optional<std::int64_t> Mixer::buffered(SoundId stream) const {
  std::lock_guard guard(lock_);
  auto found = sources_.find(stream);
  if (found == sources_.end() || !found->second.stream) return std::nullopt;
  return std::int64_t(found->second.buffer.size());
}

// The voice is only recorded here; mixVoices turns the asking time into a wait at the next render.
// Negative volumes become 0, and there is no upper bound, as the limiter follows the mix.
std::optional<VoiceHandle> Mixer::play(SoundId sound, double volume, std::optional<std::int64_t> askedAtUs) {
  std::lock_guard guard(lock_);
  if (!sources_.contains(sound)) return std::nullopt;
  voices_[nextVoice_] = Voice{sound, std::max(volume, 0.0), 0, askedAtUs, std::nullopt, std::nullopt};
  return nextVoice_++;
}

// Streams are refused because their voices play whatever is buffered and have no start to place.
std::optional<VoiceHandle> Mixer::playAt(SoundId sound, double volume, std::int64_t heardAtUs) {
  std::lock_guard guard(lock_);
  if (!sources_.contains(sound) || sources_.at(sound).stream) return std::nullopt;
  voices_[nextVoice_] = Voice{sound, std::max(volume, 0.0), 0, std::nullopt, heardAtUs, std::nullopt};
  return nextVoice_++;
}

bool Mixer::stop(VoiceHandle voice) {
  std::lock_guard guard(lock_);
  return voices_.erase(voice) > 0;
}

bool Mixer::setVolume(VoiceHandle voice, double volume) {
  std::lock_guard guard(lock_);
  auto found = voices_.find(voice);
  if (found == voices_.end()) return false;
  found->second.volume = std::max(volume, 0.0);
  return true;
}

bool Mixer::playing(VoiceHandle voice) const {
  std::lock_guard guard(lock_);
  return voices_.contains(voice);
}

void Mixer::setSource(std::shared_ptr<MixSource> source) {
  std::lock_guard guard(lock_);
  // Parking the old source keeps a reference here, so a render that drops its own copy is not the
  // one to destroy it.
  if (source_) retired_.push_back(std::move(source_));
  source_ = std::move(source);
  letGoOfRetired();
}

void Mixer::letGoOfRetired() {
  // A count of one is ours alone: the render that held it has let go, and no render can take it again.
  std::erase_if(retired_, [](const std::shared_ptr<MixSource>& retired) { return retired.use_count() == 1; });
}

void Mixer::render(std::span<std::int16_t> out, std::int64_t heardInUs, std::optional<std::int64_t> nowUs) {
  std::optional<double> blockHeardUs;
  if (nowUs) {
    // Taken before the clock is told of this pull, so that the pull is already judged as following
    // a dry output. The exchange clears the request, so each is used once.
    if (const std::int64_t settleUs = drySettleUs_.exchange(0); settleUs > 0) clock_.ranDry(settleUs);
    blockHeardUs = clock_.pulled(*nowUs, heardInUs, std::int64_t(out.size()));
  }
  // For 480 frames at 48000 Hz first heard at 1,000,000, this stores 1,010,000.
  if (blockHeardUs) nextHeardUs_.store(std::llround(*blockHeardUs + double(out.size()) * 1e6 / sampleRateHz_));
  std::shared_ptr<MixSource> mixSource;
  {
    std::lock_guard guard(lock_);
    // The copy keeps the source alive through mixInto even if setSource replaces it meanwhile.
    mixSource = source_;
    mixVoices(out.size(), nowUs, blockHeardUs);
  }
  // The source renders outside the lock, so that nothing the UI thread asks waits for the synthesiser.
  if (mixSource) mixSource->mixInto(mix_, sampleRateHz_, blockHeardUs ? std::llround(*blockHeardUs) : heardInUs);
  // Limiting comes after voices and source are both in, so it acts on their sum.
  limiter_.process(mix_);
  std::transform(mix_.begin(), mix_.end(), out.begin(), [](float value) { return clampToSample(value); });
  std::lock_guard guard(tapLock_);
  for (std::int16_t sample : out) tap_[static_cast<std::size_t>(tapEnd_++) % tap_.size()] = sample / 32768.0f;
  if (nowUs) tapEndHeardUs_ = *nowUs + heardInUs + std::int64_t(out.size()) * 1'000'000 / sampleRateHz_;
}

// Requests not yet taken merge into the longest: 60000 then 40000 leaves 60000. A failed exchange
// reloads known, so the comparison is made afresh.
void Mixer::outputRanDry(std::int64_t settleUs) {
  std::int64_t known = drySettleUs_.load();
  while (settleUs > known && !drySettleUs_.compare_exchange_weak(known, settleUs)) {
  }
}

std::optional<std::int64_t> Mixer::nextHeardUs() const {
  const std::int64_t next = nextHeardUs_.load();
  if (next == kNotHeard) return std::nullopt;
  return next;
}

bool Mixer::heard(std::int64_t heardAtUs, std::span<double> out) const {
  std::lock_guard guard(tapLock_);
  if (!tapEndHeardUs_) return false;
  // Counts back from the end of the ring: at 48000 Hz, a time 10,000 us before the end is heard
  // starts 480 samples before tapEnd_.
  const std::int64_t first = tapEnd_ - (*tapEndHeardUs_ - heardAtUs) * sampleRateHz_ / 1'000'000;
  const auto kept = static_cast<std::int64_t>(tap_.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t k = first + std::int64_t(i);
    out[i] = k >= 0 && k < tapEnd_ && k >= tapEnd_ - kept ? tap_[static_cast<std::size_t>(k % kept)] : 0.0;
  }
  return true;
}

void Mixer::mixVoices(std::size_t frames, std::optional<std::int64_t> nowUs, std::optional<double> blockHeardUs) {
  mix_.assign(frames, 0.0f);
  for (auto voice = voices_.begin(); voice != voices_.end();) {
    Source& source = sources_.at(voice->second.source);
    const float volume = float(voice->second.volume);
    if (source.stream) {
      const std::size_t count = std::min(frames, source.buffer.size());
      for (std::size_t i = 0; i < count; ++i) mix_[i] += volume * source.buffer[i];
      // What was mixed is consumed; if fewer samples than frames were waiting, the rest of the
      // block stays silent for this voice.
      source.buffer.erase(source.buffer.begin(), source.buffer.begin() + std::ptrdiff_t(count));
      ++voice;
      continue;
    }
    Voice& playing = voice->second;
    if (playing.heardAtUs && playing.position == 0) {
      // Placed on the output's clock at every pull until it sounds, never earlier: a clock that took
      // an underrun in meanwhile places it after the gap as it places the band, and sounds planned a
      // beat apart stay a beat apart to the sample while the clock holds.
      playing.waitSamples =
          blockHeardUs ? std::max<std::int64_t>(
                             0, std::llround((double(*playing.heardAtUs) - *blockHeardUs) * sampleRateHz_ / 1e6))
                       : 0;
    }
    if (!playing.waitSamples) {
      // Without an asking time, an earlier timed render and a time for this one, there is nothing
      // to measure from and the sound starts at once. At 48000 Hz, asking 5000 us after the last
      // render gives a wait of 240 samples.
      const bool placed = playing.askedAtUs && lastRenderUs_ && nowUs;
      playing.waitSamples =
          placed ? std::max<std::int64_t>(0, (*playing.askedAtUs - *lastRenderUs_) * sampleRateHz_ / 1'000'000) : 0;
    }
    // A wait can outlast the block: 700 samples against 512 frames skips all 512 and, for a sound
    // placed by its asking time, leaves 188 for the next pull.
    const auto skip = std::size_t(std::min<std::int64_t>(*playing.waitSamples, std::int64_t(frames)));
    *playing.waitSamples -= std::int64_t(skip);
    std::size_t& position = playing.position;
    const std::size_t count = std::min(frames - skip, source.samples.size() - position);
    for (std::size_t i = 0; i < count; ++i) mix_[skip + i] += volume * source.samples[position + i];
    position += count;
    voice = position >= source.samples.size() ? voices_.erase(voice) : std::next(voice);
  }
  // Set after the loop, because the voices above measure from the render before this one.
  if (nowUs) lastRenderUs_ = nowUs;
}

}  // namespace kestrum
