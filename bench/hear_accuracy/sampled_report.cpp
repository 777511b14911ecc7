// The report on sampled guitars and basses (see sampled_report.h).
#include "sampled_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/music/score_note.h"
#include "core/music/song_timeline.h"
#include "evidence_report.h"
#include "listeners.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

// Scores the detector and an offline aubio listener on sampled and synthesised recordings and
// prints the results as Markdown tables. sampledReport() gathers the cases, has each listener hear
// them and passes the heard notes to tallyOf(), which estimates one delay per recording, pairs
// notes with plucks around that delay and finds strays through the judge's own timeline. The
// tallies are then added up by family, by sound and over everything sampled. The detector's
// parameters live in a static map that is read during each hearing, so they must be set before the
// first case is heard.
constexpr double kCreditMs = 80.0;
constexpr double kOnsetMs = 50.0;
// Wider than the other two because it is used before the delay is known. At 48000 Hz it spans 7200
// samples either way.
constexpr double kCorrectionSearchMs = 150.0;

bool isChord(const ExpectedPluck& e) { return e.midis.size() > 1; }

bool pitchFits(const HeardNote& h, const ExpectedPluck& e) {
  return h.midi && std::find(e.midis.begin(), e.midis.end(), *h.midi) != e.midis.end();
}

// A player is credited for a single note only with its pitch, for a strum with any pluck.
bool credits(const HeardNote& h, const ExpectedPluck& e) { return isChord(e) || pitchFits(h, e); }

// One listener's counts for a recording or for a sum of recordings. The rates are worked out when
// they are read, so adding tallies weights each recording by its moments instead of averaging
// percentages.
struct Tally {
  int moments = 0;
  int credited = 0;
  int heard = 0;
  // A strum counts as one note here, and any one of its MIDI numbers matches it.
  int truthNotes = 0;  // for the F1 recall
  int matched = 0;
  int pitchNear = 0;
  int pitchRight = 0;
  int strays = 0;
  std::vector<double> delayMs;
  std::vector<double> delayLowMs;
  std::vector<double> delayHighMs;
  double audioSeconds = 0.0;
  // Filled in by sampledReport(), since tallyOf() gets notes already heard and can't time the
  // hearing.
  double cpuSeconds = 0.0;

  void add(const Tally& o) {
    moments += o.moments;
    credited += o.credited;
    heard += o.heard;
    truthNotes += o.truthNotes;
    matched += o.matched;
    pitchNear += o.pitchNear;
    pitchRight += o.pitchRight;
    strays += o.strays;
    delayMs.insert(delayMs.end(), o.delayMs.begin(), o.delayMs.end());
    delayLowMs.insert(delayLowMs.end(), o.delayLowMs.begin(), o.delayLowMs.end());
    delayHighMs.insert(delayHighMs.end(), o.delayHighMs.begin(), o.delayHighMs.end());
    audioSeconds += o.audioSeconds;
    cpuSeconds += o.cpuSeconds;
  }
  // NAN when nothing was played, so that an empty row isn't taken for a rate of 0 %.
  double creditedRate() const { return moments ? 100.0 * credited / moments : NAN; }
  double f1() const {
    const double p = heard ? static_cast<double>(matched) / heard : 0.0;
    const double r = truthNotes ? static_cast<double>(matched) / truthNotes : 0.0;
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
  double pitchRate() const { return pitchNear ? 100.0 * pitchRight / pitchNear : NAN; }
  // Not a share: several strays may fall around one moment, so the figure can pass 100.
  double straysPer100() const { return moments ? 100.0 * strays / moments : NAN; }
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // The rank counts from one: ten values at q 0.5 give 5 and so index 4, the lower of the middle
  // two. Rank 0 is held at the first value, as subtracting 1 would wrap round on an unsigned
  // number.
  const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(index == 0 ? 0 : index - 1, values.size() - 1)];
}

// For each expected pluck in time order, the nearest unused heard note within `toleranceMs`
// (after the correction) that `fits`.
std::vector<std::optional<std::size_t>> pairUp(const PlayedCase& c, const std::vector<HeardNote>& heard,
                                               double correction, double toleranceMs,
                                               const std::function<bool(const HeardNote&, const ExpectedPluck&)>& fits) {
  std::vector<bool> used(heard.size(), false);
  std::vector<std::optional<std::size_t>> pairs;
  const double tolerance = toleranceMs * c.sampleRate / 1000.0;
  for (const ExpectedPluck& e : c.truth) {
    std::optional<std::size_t> best;
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      // The correction is in samples and positive when notes are heard late. With 480, a note 600
      // samples after the pluck is 120 away, and one exactly on the pluck is 480 away.
      const double d = std::abs(static_cast<double>(heard[i].sampleIndex - e.sampleIndex) - correction);
      if (used[i] || d > tolerance || !fits(heard[i], e)) continue;
      if (!best || d < bestDistance) best = i, bestDistance = d;
    }
    if (best) used[*best] = true;
    // An empty entry keeps the pairs in step with c.truth.
    pairs.push_back(best);
  }
  return pairs;
}

// One constant delay per recording, as the timing check would measure it: the median offset of
// the crediting plucks nearest to each moment.
double correctionOf(const PlayedCase& c, const std::vector<HeardNote>& heard) {
  std::vector<double> offsets;
  // Pairs with no correction yet. `credits` keeps a wrong pitch from setting the delay at a single
  // note, while a strum takes the nearest pluck whatever its pitch.
  const auto pairs = pairUp(c, heard, 0.0, kCorrectionSearchMs, credits);
  for (std::size_t t = 0; t < c.truth.size(); ++t) {
    if (pairs[t]) offsets.push_back(static_cast<double>(heard[*pairs[t]].sampleIndex - c.truth[t].sampleIndex));
  }
  // In samples, with a sign. The median keeps a few wrong pairings from moving it: offsets of 400,
  // 480 and 6000 give 480. With nothing paired, the recording is taken as it stands.
  return offsets.empty() ? 0.0 : quantile(offsets, 0.5);
}

// The recording as a song, so that the judge's own rules place each pluck.
SongTimeline timelineOf(const PlayedCase& c) {
  std::vector<TabNote> notes;
  for (const ExpectedPluck& e : c.truth) {
    // Rounded to whole milliseconds; the notes of a strum share one time.
    const auto ms = static_cast<int>(std::lround(static_cast<double>(e.sampleIndex) * 1000.0 / c.sampleRate));
    for (int midi : e.midis) notes.push_back(TabNote(ms, 1, 0, 0, midi));
  }
  return SongTimeline(TabSong(c.family, 120, std::move(notes), c.instrument));
}

// What the run summary calls "wrong or extra notes": a pluck with a pitch that no moment within
// the judging window takes, or another pitch than a single note's. Pitchless plucks never count.
bool stray(const SongTimeline& timeline, const HeardNote& h, double heardMs) {
  if (!h.midi) return false;
  const SongMoment* moment = timeline.momentNear(heardMs, 1.0);
  // The pointer is tested first: with no moment in reach, the pluck is a stray without being
  // scored. Otherwise the judge's rule decides over all notes of that moment.
  return !moment || scoreMoment(h.midi, moment->notes, heardMs, 1.0) == ScoreMark::miss;
}

// Takes the correction off each heard time before the judge's rules see it, since the timeline
// holds the true times. The flags stay in the order of `heard`, which dump() needs to mark its
// lines.
std::vector<bool> straysOf(const PlayedCase& c, const std::vector<HeardNote>& heard, double correction) {
  const SongTimeline timeline = timelineOf(c);
  std::vector<bool> strays;
  for (const HeardNote& h : heard) {
    strays.push_back(stray(timeline, h, (static_cast<double>(h.sampleIndex) - correction) * 1000.0 / c.sampleRate));
  }
  return strays;
}

// Pairs the same heard notes several times, each time from a fresh start, because the questions
// differ: credit allows 80 ms and any pluck for a strum, while a match needs the pitch within 50
// ms. A note used up in one pairing is free again in the next.
Tally tallyOf(const PlayedCase& c, const std::vector<HeardNote>& heard) {
  Tally s;
  const double correction = correctionOf(c, heard);
  const double msPerSample = 1000.0 / c.sampleRate;
  const auto credited = pairUp(c, heard, correction, kCreditMs, credits);
  const auto matched = pairUp(c, heard, correction, kOnsetMs, pitchFits);
  const auto near = pairUp(c, heard, correction, kOnsetMs, [](const HeardNote& h, const ExpectedPluck&) {
    return h.midi.has_value();
  });
  const auto nearRight = pairUp(c, heard, correction, kOnsetMs, pitchFits);
  const int low = lowestPlayed(c.instrument);
  for (std::size_t t = 0; t < c.truth.size(); ++t) {
    const ExpectedPluck& e = c.truth[t];
    ++s.moments;
    ++s.truthNotes;
    if (matched[t]) ++s.matched;
    if (credited[t]) {
      ++s.credited;
      if (!isChord(e)) {
        // The correction isn't taken off here: this is the full wait from the true attack to the
        // report. Strums stay out of the delays.
        const double delay = static_cast<double>(heard[*credited[t]].reportedAt - e.sampleIndex) * msPerSample;
        s.delayMs.push_back(delay);
        // Takes in the lowest played note and the one a semitone above it.
        if (e.midis.front() <= low + 1) s.delayLowMs.push_back(delay);
        if (e.midis.front() > 64) s.delayHighMs.push_back(delay);
      }
    }
    // The two pairings can disagree: `near` may have given the right note to an earlier pluck,
    // where `nearRight` passed it over because of its pitch. Accepting either one keeps pitchRight
    // from exceeding pitchNear.
    if (!isChord(e) && (near[t] || nearRight[t])) {
      ++s.pitchNear;
      if (nearRight[t]) ++s.pitchRight;
    }
  }
  const std::vector<bool> strays = straysOf(c, heard, correction);
  s.strays = static_cast<int>(std::count(strays.begin(), strays.end(), true));
  s.heard = static_cast<int>(heard.size());
  s.audioSeconds = static_cast<double>(c.samples.size()) / c.sampleRate;
  return s;
}

struct Listener {
  std::string name;
  std::function<std::vector<HeardNote>(const PlayedCase&)> hear;
};

// Starts with the defaults until sampledReport() overwrites them. It is static because the
// listeners' functions capture nothing and have to reach it from outside.
std::map<Instrument, DetectorParams>& detectorParams() {
  static std::map<Instrument, DetectorParams> params = *detectorParamsOf({});
  return params;
}

const std::vector<Listener>& listeners() {
  static const std::vector<Listener> all = {
      {"kestrum",
       [](const PlayedCase& c) {
         // Looked up at each hearing, so parameters set after the list was built still take
         // effect. at() throws if an instrument has no entry.
         return hearWithDetector(c.instrument, c.sampleRate, c.samples, 256, &detectorParams().at(c.instrument));
       }},
      {"aubio offline", [](const PlayedCase& c) { return hearWithAubioOnsetYin(c.instrument, c.sampleRate, c.samples); }},
  };
  return all;
}

// Expects the tallies in the order of listeners(): t[0] is the detector and t[1] aubio. The delay
// is printed for the detector alone.
void printRow(const std::string& what, const std::vector<Tally>& t) {
  std::printf("| %-32s | %5d | %5.1f %% | %5.1f %% | %5.3f | %5.3f | %5.1f %% | %5.1f %% | %5.1f / %5.1f | %6.2f | %6.2f |\n",
              what.c_str(), t[0].moments, t[0].creditedRate(), t[1].creditedRate(), t[0].f1(), t[1].f1(),
              t[0].pitchRate(), t[1].pitchRate(), quantile(t[0].delayMs, 0.5), quantile(t[0].delayMs, 0.9),
              t[0].straysPer100(), t[1].straysPer100());
}

// Walks `order` because the map would sort the rows by name. A key without a row is passed over.
void printTable(const std::string& title, const std::map<std::string, std::vector<Tally>>& rows,
                const std::vector<std::string>& order) {
  std::printf("\n%s\n\n", title.c_str());
  std::printf("| %-32s | %5s | %-7s | %-7s | %-5s | %-5s | %-7s | %-7s | %-13s | %-6s | %-6s |\n", "what was played",
              "moments", "credited", "aubio", "F1", "aubio", "pitch", "aubio", "delay med/p90", "strays", "aubio");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& key : order) {
    const auto found = rows.find(key);
    if (found != rows.end()) printRow(key, found->second);
  }
}

// Every moment and pluck in time order, in ms, for a close look at one recording; the plucks
// the judge would count as wrong or extra notes are marked.
void dump(const PlayedCase& c, const std::vector<HeardNote>& heard) {
  const double ms = 1000.0 / c.sampleRate;
  const double correction = correctionOf(c, heard);
  const std::vector<bool> strays = straysOf(c, heard, correction);
  std::printf("  delay correction %.1f ms\n", correction * ms);
  const auto print = [&](std::size_t i) {
    // -1 stands for a pluck without a pitch. The bracket holds the time from the pluck's sample
    // index to its report.
    std::printf("    heard %8.1f  %3d  (+%.1f)%s\n", heard[i].sampleIndex * ms, heard[i].midi.value_or(-1),
                (heard[i].reportedAt - heard[i].sampleIndex) * ms, strays[i] ? "  stray" : "");
  };
  std::size_t h = 0;
  for (const ExpectedPluck& e : c.truth) {
    // Prints the plucks up to and including the moment's own sample first, so one heard late
    // appears below the moment it belongs to. This merge needs `heard` in time order. The times
    // are shown without the correction, which has a line of its own.
    for (; h < heard.size() && heard[h].sampleIndex <= e.sampleIndex; ++h) print(h);
    std::printf("  played %8.1f  %3d%s\n", e.sampleIndex * ms, e.midis.front(), e.midis.size() > 1 ? " chord" : "");
  }
  for (; h < heard.size(); ++h) print(h);
}

}  // namespace

// Returns 2 for settings that don't parse, 1 when sampledMissing() names something, and 0 after a
// full report.
int sampledReport(const std::string& only, int detail, const std::vector<std::string>& params) {
  const auto parsed = detectorParamsOf(params);
  if (!parsed) return 2;
  detectorParams() = *parsed;
  if (const auto missing = sampledMissing()) {
    std::fprintf(stderr, "hear_accuracy: %s\n", missing->c_str());
    return 1;
  }
  std::vector<std::pair<std::string, PlayedCase>> cases;  // sound name, case
  for (const SampledSound& sound : sampledSounds()) {
    for (const SampledScore& score : sampledScores(sound.instrument())) {
      const std::string name = sound.name() + " / " + score.family;
      // Tested before rendering, so that `only` saves the work for the rest. It searches the
      // sound's name(), while the rows are grouped by kind().
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      cases.emplace_back(sound.kind(), renderSampled(score, sound));
    }
  }
  for (Instrument instrument : kInstruments) {
    for (PlayedCase& c : playedFamilies(instrument, 48000)) {
      const std::string name = "synth " + std::string(nameOf(instrument)) + " / " + c.family;
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      cases.emplace_back("synth " + std::string(nameOf(instrument)), std::move(c));
    }
  }

  const std::size_t n = listeners().size();
  std::map<std::string, std::vector<Tally>> byFamily, byKind;
  std::vector<Tally> all(n), singles(n);
  std::vector<std::string> families, kinds;
  // Keeps the order in which keys first appear, which the maps lose.
  const auto remember = [](std::vector<std::string>& order, const std::string& key) {
    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
  };
  for (const auto& [kind, c] : cases) {
    // The prefix put on above decides this, so the kind of a sampled sound must not begin with it.
    // Synthesised cases get rows by family but stay out of the sampled totals and the table by
    // sound.
    const bool synth = kind.starts_with("synth");
    const std::string family = synth ? kind + ": " + c.family : c.family;
    const bool line = c.family.starts_with("lines");
    const std::string kindKey = (line ? "lines, " : c.family == "strums" ? "strums, " : "") + kind;
    std::vector<Tally> row(n);
    for (std::size_t l = 0; l < n; ++l) {
      // clock() counts processor time, not time on the wall. The tally is made after the second
      // reading and so isn't part of the figure.
      const std::clock_t start = std::clock();
      const std::vector<HeardNote> heard = listeners()[l].hear(c);
      const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      row[l] = tallyOf(c, heard);
      row[l].cpuSeconds = cpu;
      if (!synth) all[l].add(row[l]);
      if (line && !synth) singles[l].add(row[l]);
      // The first use of a key creates an empty vector. Resizing gives it a tally per listener,
      // and on later passes changes nothing.
      byFamily[family].resize(n);
      byFamily[family][l].add(row[l]);
      if (!synth && (line || c.family == "strums")) {
        byKind[kindKey].resize(n);
        byKind[kindKey][l].add(row[l]);
      }
    }
    remember(families, family);
    if (!synth && (line || c.family == "strums")) remember(kinds, kindKey);
    if (detail) {
      std::printf("%-50s %5.1f %% %5.1f %%\n", (kind + " / " + c.family).c_str(), row[0].creditedRate(),
                  row[1].creditedRate());
      // Hears the recording again, as the notes of the loop above are gone by now. The clock has
      // been read already, so this doesn't touch the speed.
      if (detail > 1) dump(c, listeners()[0].hear(c));
    }
  }
  // Sorting by name puts the lines before the strums.
  std::sort(kinds.begin(), kinds.end());
  // printTable() finds rows by key, so these two names must be spelt as in the insertion at the
  // front of `families`.
  byFamily["all sampled moments"] = all;
  byFamily["all sampled single-note lines"] = singles;
  families.insert(families.begin(), {"all sampled moments", "all sampled single-note lines"});

  printTable("Sampled guitars and basses (timgm6mb, csound; dry and with reverb) and our synthesiser at 48000 Hz: "
             "credited within 80 ms after one delay correction per recording; note F1 at 50 ms with the MIDI "
             "number; pitch of single notes with a pitched pluck within 50 ms; report delay of credited single notes; "
             "strays per 100 moments: pitched plucks the judge counts as wrong or extra notes",
             byFamily, families);
  printTable("By sound", byKind, kinds);

  std::printf("\nReport delay of credited single notes (kestrum, sampled): lowest two notes median %.1f ms, p90 %.1f ms "
              "(%zu); above E4 median %.1f ms, p90 %.1f ms (%zu)\n",
              quantile(all[0].delayLowMs, 0.5), quantile(all[0].delayLowMs, 0.9), all[0].delayLowMs.size(),
              quantile(all[0].delayHighMs, 0.5), quantile(all[0].delayHighMs, 0.9), all[0].delayHighMs.size());
  for (std::size_t l = 0; l < n; ++l) {
    // The floor of 1e-9 guards the division when `only` leaves no sampled case; the line then
    // reads 0 x over 0 s.
    std::printf("Speed %s: %.0f x real time over %.0f s of sampled audio\n", listeners()[l].name.c_str(),
                all[l].audioSeconds / std::max(all[l].cpuSeconds, 1e-9), all[l].audioSeconds);
  }
  return 0;
}

}  // namespace kestrum
