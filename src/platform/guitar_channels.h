#pragma once

namespace kestrum {

// The channels between the application and the host's exclusive guitar monitor: methods, and the
// captured guitar as 16-bit PCM blocks.
inline constexpr char kGuitarChannel[] = "kestrum/guitar";
inline constexpr char kGuitarPcmChannel[] = "kestrum/guitar_pcm";

}  // namespace kestrum
