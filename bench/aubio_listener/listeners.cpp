/*
 * Runs recorded samples through three note listeners and returns what each heard in the same
 * HeardNote form, so their results can be compared. Two of them work block by block and stamp a
 * note with the input read so far. The third first collects onsets and one pitch per hop over the
 * whole recording, then joins them in a second pass. Sample positions count from the start of the
 * span passed in.
 */
#include "listeners.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/audio/pluck_detector.h"

namespace kestrum {

std::vector<HeardNote> hearWithDetector(Instrument instrument, int sampleRate,
                                        std::span<const double> samples, std::size_t block,
                                        const DetectorParams* params) {
  PluckDetector detector(instrument, sampleRate, params ? *params : DetectorParams::forInstrument(instrument));
  std::vector<HeardNote> heard;
  // The block must be above zero or the loop would not advance. The last block is cut short, not
  // padded: 600 samples in blocks of 256 give 256, 256 and 88.
  for (std::size_t at = 0; at < samples.size(); at += block) {
    for (const Pluck& p : detector.hear(samples.subspan(at, std::min(block, samples.size() - at)))) {
      heard.push_back({p.midi, p.sampleIndex, detector.inputSamples()});
    }
  }
  return heard;
}

struct AubioNotes::Handles {
  aubio_notes_t* notes = nullptr;
  fvec_t* in = nullptr;
  fvec_t* out = nullptr;
  // Handles may be partly filled: when the constructor throws, the already built handles_ member
  // is still destroyed, so each pointer is checked.
  ~Handles() {
    if (notes) del_aubio_notes(notes);
    if (in) del_fvec(in);
    if (out) del_fvec(out);
  }
};

AubioNotes::AubioNotes(int window, int hop, int sampleRate) : hop_(hop), handles_(new Handles) {
  handles_->notes = new_aubio_notes("default", static_cast<uint_t>(window), static_cast<uint_t>(hop),
                                    static_cast<uint_t>(sampleRate));
  handles_->in = new_fvec(static_cast<uint_t>(hop));
  handles_->out = new_fvec(3);
  if (!handles_->notes || !handles_->in || !handles_->out) throw std::runtime_error("aubio_notes failed");
}

// Defined here because unique_ptr needs the complete Handles to delete it.
AubioNotes::~AubioNotes() = default;

// The aubio object keeps its state between calls, while positions restart at zero with each span.
std::vector<HeardNote> AubioNotes::hear(std::span<const double> samples) {
  std::vector<HeardNote> heard;
  const auto hop = static_cast<std::size_t>(hop_);
  for (std::size_t at = 0; at < samples.size(); at += hop) {
    for (std::size_t i = 0; i < hop; ++i) {
      handles_->in->data[i] = at + i < samples.size() ? static_cast<smpl_t>(samples[at + i]) : 0.0f;
    }
    aubio_notes_do(handles_->notes, handles_->in, handles_->out);
    const smpl_t midi = handles_->out->data[0];
    if (midi != 0) {
      heard.push_back({static_cast<int>(std::lround(midi)), static_cast<std::int64_t>(at),
                       static_cast<std::int64_t>(at + hop)});
    }
  }
  return heard;
}

std::vector<HeardNote> hearWithAubioOnsetYin(Instrument instrument, int sampleRate,
                                             std::span<const double> samples) {
  const uint_t hop = 256;
  // A low bass E near 41 Hz has a period of about 24 ms; at 48 kHz 2048 samples (43 ms) hold less
  // than two periods, 4096 hold three.
  const uint_t window = instrument == Instrument::bass ? 4096 : 2048;
  const auto rate = static_cast<uint_t>(sampleRate);
  aubio_onset_t* onset = new_aubio_onset("default", 1024, hop, rate);
  aubio_pitch_t* pitch = new_aubio_pitch("yinfast", window, hop, rate);
  fvec_t* in = new_fvec(hop);
  fvec_t* out = new_fvec(1);
  if (!onset || !pitch || !in || !out) throw std::runtime_error("aubio onset/pitch failed");
  aubio_pitch_set_unit(pitch, "midi");
  // Soft playing near -50 dBFS is playing, not silence.
  aubio_pitch_set_silence(pitch, -90.0f);
  aubio_onset_set_silence(onset, -90.0f);

  std::vector<std::int64_t> onsets;
  std::vector<double> midis;  // per hop, 0 when YIN is not confident
  for (std::size_t at = 0; at < samples.size(); at += hop) {
    for (std::size_t i = 0; i < hop; ++i) {
      in->data[i] = at + i < samples.size() ? static_cast<smpl_t>(samples[at + i]) : 0.0f;
    }
    aubio_onset_do(onset, in, out);
    // Both detectors write to the same out vector, so the onset flag must be read before the pitch
    // call.
    if (out->data[0] != 0) onsets.push_back(static_cast<std::int64_t>(aubio_onset_get_last(onset)));
    aubio_pitch_do(pitch, in, out);
    // An unsure hop still adds an entry, which keeps the index in midis equal to the hop number.
    midis.push_back(aubio_pitch_get_confidence(pitch) > 0.5 ? out->data[0] : 0.0);
  }
  del_aubio_onset(onset);
  del_aubio_pitch(pitch);
  del_fvec(in);
  del_fvec(out);

  // The pitch of hop k describes the window that ends with it.
  const auto hopAt = [&](std::int64_t sample) {
    // Half a window is added so that the chosen window is centred near the sample: with a window
    // of 2048, sample 49200 gives hop 196, whose window covers 48384 to 50431.
    return static_cast<std::int64_t>(sample + static_cast<std::int64_t>(window) / 2) / static_cast<std::int64_t>(hop);
  };
  std::vector<HeardNote> heard;
  for (std::size_t o = 0; o < onsets.size(); ++o) {
    const std::int64_t from = onsets[o] + sampleRate * 25 / 1000;
    std::int64_t to = onsets[o] + sampleRate * 150 / 1000;
    // If the next onset comes well within 25 ms, the range is empty and this onset stays
    // pitchless.
    if (o + 1 < onsets.size()) to = std::min(to, onsets[o + 1]);
    std::vector<double> read;
    for (std::int64_t k = hopAt(from); k <= hopAt(to) && k < static_cast<std::int64_t>(midis.size()); ++k) {
      if (midis[static_cast<std::size_t>(k)] > 0) read.push_back(midis[static_cast<std::size_t>(k)]);
    }
    std::optional<int> midi;
    if (!read.empty()) {
      std::nth_element(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(read.size() / 2), read.end());
      midi = static_cast<int>(std::lround(read[read.size() / 2]));
    }
    // The report time is the nominal end of the look-ahead, even where the next onset ended the
    // reading sooner.
    heard.push_back({midi, onsets[o], onsets[o] + sampleRate * 150 / 1000});
  }
  return heard;
}

}  // namespace kestrum
