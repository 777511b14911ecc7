#pragma once

namespace kestrum {

// The reader page's record of alphatab/guitarpro7/serenade.gp cut to its Lead part's first 6.4 s:
// written for a guitar tuned a whole step down (D G C F A D), B string fret 3 sounding C4.
inline constexpr char kSerenadeLead[] = R"json({"title":"Serenade to a Dream","tempoBpm":94,"bars":[{"startMs":0,"endMs":1914.894,"beats":6},
{"startMs":1914.894,"endMs":3829.787,"beats":6},
{"startMs":3829.787,"endMs":5744.681,"beats":6},
{"startMs":5744.681,"endMs":7659.574,"beats":6}],"tracks":[{"name":"Lead","strings":6,"tuning":[62,57,53,48,43,38],"capo":0,"bass":false,"notes":[{"timeMs":0,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":["letRing"]},
{"timeMs":319.149,"durationMs":159.574,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":478.723,"durationMs":159.574,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":638.298,"durationMs":319.149,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":957.447,"durationMs":319.149,"string":1,"fret":1,"midi":63,"techniques":[]},
{"timeMs":1276.596,"durationMs":106.383,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":1382.979,"durationMs":106.383,"string":1,"fret":1,"midi":63,"techniques":["hammer"]},
{"timeMs":1489.362,"durationMs":106.383,"string":1,"fret":0,"midi":62,"techniques":["pull"]},
{"timeMs":1595.745,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":1914.894,"durationMs":159.574,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":2074.468,"durationMs":159.574,"string":2,"fret":3,"midi":60,"techniques":["hammer"]},
{"timeMs":2234.043,"durationMs":319.149,"string":1,"fret":0,"midi":62,"techniques":[]},
{"timeMs":2553.191,"durationMs":319.149,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":2872.34,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":["letRing"]},
{"timeMs":3191.489,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":3510.638,"durationMs":319.149,"string":2,"fret":3,"midi":60,"techniques":[]},
{"timeMs":3829.787,"durationMs":319.149,"string":2,"fret":1,"midi":58,"techniques":[]},
{"timeMs":4148.936,"durationMs":106.383,"string":2,"fret":0,"midi":57,"techniques":[]},
{"timeMs":4255.319,"durationMs":106.383,"string":2,"fret":1,"midi":58,"techniques":["hammer"]},
{"timeMs":4361.702,"durationMs":106.383,"string":2,"fret":0,"midi":57,"techniques":["pull"]},
{"timeMs":4468.085,"durationMs":319.149,"string":3,"fret":0,"midi":53,"techniques":[]},
{"timeMs":4787.234,"durationMs":638.298,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":5425.532,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":5744.681,"durationMs":319.149,"string":3,"fret":2,"midi":55,"techniques":[]},
{"timeMs":6063.83,"durationMs":106.383,"string":3,"fret":0,"midi":53,"techniques":[]},
{"timeMs":6170.213,"durationMs":106.383,"string":3,"fret":2,"midi":55,"techniques":["hammer"]},
{"timeMs":6276.596,"durationMs":106.383,"string":3,"fret":0,"midi":53,"techniques":["pull"]},
{"timeMs":6382.979,"durationMs":319.149,"string":4,"fret":2,"midi":50,"techniques":[]}],"bandTrack":0}]})json";

}  // namespace kestrum
