#include "listeners.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/audio/pluck_detector.h"

namespace kestrum {

std::vector<HeardNote> hearWithDetector(Instrument instrument, int sampleRate,
                                        std::span<const double> samples, std::size_t block) {
  PluckDetector detector(instrument, sampleRate);
  std::vector<HeardNote> heard;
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

AubioNotes::~AubioNotes() = default;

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

}  // namespace kestrum
