#include "platform/band_player.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/audio/loudness.h"

namespace kestrum {

namespace {

constexpr int kMostFrames = 2048;  // rendered at a time
// A whole band at full volume sits as loud as the click (RMS over the 100 ms that hold it): the
// synthesiser's own gain leaves room for many voices, so this makes that room up. Set by rendering
// (band_synth_bench's BandLoudness, a minute of a nine-track song) on one SoundFont and checked on others.
constexpr float kOutputGain = 1.55f;
// Tails after the band stops: release of the last notes.
constexpr int kTailBlocks = 40;

}  // namespace

std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> installedSoundFont() {
  for (const char* path : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                           "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return std::string(path);
  }
  return std::nullopt;
}

// Renders the synthesiser up to each event's frame before the event, so notes start on their frame.
class BandPlayer::Renderer final : public BandSynth {
 public:
  explicit Renderer(fluid_synth_t* synth) : synth_(synth), left_(kMostFrames), right_(kMostFrames) {}

  void begin(std::span<float> mix, double level = 1.0) {
    mix_ = mix;
    done_ = 0;
    scale_ = float(0.5 * 32767.0 * kOutputGain * level);
  }
  void renderTo(std::size_t frame) {
    frame = std::min(frame, mix_.size());
    while (done_ < frame) {
      const int count = int(std::min<std::size_t>(frame - done_, kMostFrames));
      fluid_synth_write_float(synth_, count, left_.data(), 0, 1, right_.data(), 0, 1);
      for (int i = 0; i < count; ++i) mix_[done_ + i] += (left_[i] + right_[i]) * scale_;
      done_ += std::size_t(count);
    }
  }

  void setupChannel(int channel, int program, bool percussion, int bendRange) override {
    fluid_synth_set_channel_type(synth_, channel, percussion ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    fluid_synth_bank_select(synth_, channel, percussion ? 128 : 0);
    fluid_synth_program_change(synth_, channel, program);
    fluid_synth_pitch_wheel_sens(synth_, channel, bendRange);
    fluid_synth_pitch_bend(synth_, channel, BandBend::kAtRest);
  }
  void channelVolume(int channel, int volume) override { fluid_synth_cc(synth_, channel, 7, volume); }
  void noteOn(int frame, int channel, int key, int velocity) override {
    renderTo(std::size_t(frame));
    fluid_synth_noteon(synth_, channel, key, velocity);
  }
  void noteOff(int frame, int channel, int key) override {
    renderTo(std::size_t(frame));
    fluid_synth_noteoff(synth_, channel, key);
  }
  void pitchBend(int frame, int channel, int value) override {
    renderTo(std::size_t(frame));
    fluid_synth_pitch_bend(synth_, channel, value);
  }
  void silence(int frame) override {
    renderTo(std::size_t(frame));
    fluid_synth_all_sounds_off(synth_, -1);
  }

 private:
  fluid_synth_t* synth_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::span<float> mix_;
  std::size_t done_ = 0;
  float scale_ = 0;
};

BandPlayer::BandPlayer(std::string soundFontPath, int sampleRateHz) {
  // Started here, once every member is made.
  loader_ = std::thread([this, path = std::move(soundFontPath), sampleRateHz]() mutable {
    load(std::move(path), sampleRateHz);
  });
}

BandPlayer::~BandPlayer() {
  // The loader writes synth_ and settings_, so it must end first; then the synthesiser goes before
  // the settings it was made from.
  if (loader_.joinable()) loader_.join();
  renderer_.reset();
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
}

void BandPlayer::load(std::string path, int sampleRateHz) {
  fluid_set_log_function(FLUID_PANIC, nullptr, nullptr);
  fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  settings_ = new_fluid_settings();
  if (settings_) {
    fluid_settings_setnum(settings_, "synth.sample-rate", double(sampleRateHz));
    fluid_settings_setint(settings_, "synth.midi-channels", BandScheduler::kChannels);
    fluid_settings_setint(settings_, "synth.polyphony", 256);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    synth_ = new_fluid_synth(settings_);
  }
  if (!synth_ || fluid_synth_sfload(synth_, path.c_str(), 1) == FLUID_FAILED) {
    failed_.store(true);
    return;
  }
  rateHz_ = sampleRateHz;
  renderer_ = std::make_unique<Renderer>(synth_);
  // Set last: a thread that reads true here also sees the finished synth_, renderer_ and rateHz_.
  loaded_.store(true);
}

bool BandPlayer::waitLoaded() {
  if (loader_.joinable()) loader_.join();
  return loaded_.load();
}

void BandPlayer::setSong(Band band) {
  auto next = std::make_unique<BandScheduler>(std::move(band));
  // Declared before the guard, so both are destroyed after it unlocks and freeing a scheduler
  // never holds up the output side. A song replaced before any block took it is dropped unplayed.
  std::unique_ptr<BandScheduler> unused;
  std::unique_ptr<BandScheduler> retired;
  {
    std::lock_guard guard(lock_);
    unused = std::move(pending_);
    retired = std::move(retired_);
    pending_ = std::move(next);
  }
}

void BandPlayer::setCue(const BandCue& cue, std::int64_t atUs) {
  std::unique_ptr<BandScheduler> retired;
  std::lock_guard guard(lock_);
  cue_ = cue;
  cueAtUs_ = atUs;
  // Emptying this slot lets render take the next song, which it refuses while an old scheduler
  // still lies here.
  retired = std::move(retired_);
}

void BandPlayer::mixInto(std::span<float> mix, int rateHz, std::int64_t heardAtUs) {
  if (!loaded_.load() || rateHz < 1 || mix.empty()) return;
  // On the output's clock, which the mixer keeps for every sound.
  const double heardUs = double(heardAtUs);
  if (lock_.try_lock()) {
    lastCue_ = cue_;
    lastCueAtUs_ = cueAtUs_;
    lock_.unlock();
  }
  BandCue cue = lastCue_;
  if (cue.playing) cue.songMs += (heardUs - lastCueAtUs_) / 1000.0 * cue.speed;
  render(mix, rateHz, cue);
}

void BandPlayer::render(std::span<float> mix, int rateHz, const BandCue& cue) {
  if (!loaded_.load() || rateHz < 1 || mix.empty()) return;
  if (rateHz != rateHz_) {
    // Only when the ear reopens its devices at another rate; the synthesiser stops every voice.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, float(rateHz));
#pragma GCC diagnostic pop
    rateHz_ = rateHz;
  }
  if (lock_.try_lock()) {
    // A new song waits until the old scheduler has been collected, so none is freed here.
    if (pending_ && !retired_) {
      retired_ = std::move(scheduler_);
      scheduler_ = std::move(pending_);
      renderer_->begin(mix);
      renderer_->silence(0);
      scheduler_->setup(*renderer_);
    }
    lock_.unlock();
  }
  if (!scheduler_) return;
  quietBlocks_ = cue.playing ? 0 : quietBlocks_ + 1;
  if (quietBlocks_ > kTailBlocks) return;
  renderer_->begin(mix, cue.level);
  scheduler_->render(cue, int(mix.size()), rateHz, *renderer_);
  renderer_->renderTo(mix.size());
}

std::optional<double> bandLoudnessDb(const std::string& soundFont, const Band& band, int rateHz,
                                     const std::atomic<bool>& stop) {
  if (band.empty() || rateHz < 1) return std::nullopt;
  BandPlayer player(soundFont, rateHz);
  if (!player.waitLoaded()) return std::nullopt;
  // A minute from 0:30, or the whole of a shorter song, to its last note's end.
  double endMs = 0;
  for (const BandTrack& track : *band.tracks)
    for (const BandNote& n : track.notes) endMs = std::max(endMs, n.timeMs + n.durationMs);
  const double fromMs = endMs > 90000 ? 30000 : 0;
  const double toMs = std::min(endMs, fromMs + 60000);
  player.setSong(band);
  LoudnessMeter meter(rateHz, 32767.0);
  std::vector<float> block(kMostFrames);
  BandCue cue;
  cue.playing = true;
  cue.bandGain = 1;
  cue.guideGain = 0;
  for (cue.songMs = fromMs; cue.songMs < toMs; cue.songMs += double(block.size()) * 1000.0 / rateHz) {
    if (stop.load()) return std::nullopt;
    std::fill(block.begin(), block.end(), 0.0f);
    player.render(block, rateHz, cue);
    meter.add(block);
  }
  return meter.integratedDb();
}

}  // namespace kestrum
