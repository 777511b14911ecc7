// judge_accuracy [--only TEXT] [--threads N] [--tuned-on SOURCE] [--param name=value ...] [--pitch-only] [--why]: the judge measured both ways, through the code of
// kestrum-judge, on renders of three SoundFonts (timgm6mb, csound, opl3) and our synthesiser.
//
// (a) a perfect performance against its own score: share on time, wrong or extra notes per 100
//     moments, chord notes heard ringing;
// (b) the same audio against a score with 15 % of its single notes moved by -12 .. +12
//     semitones: the share of those still called on time;
// (c) strums against a score with another chord, judged as the chord lane does: share caught;
//     and against their own score, judged so: share of right chords called wrong;
// (d) strums with one string left out: share of left-out strings shown, and of played strings
//     shown as not ringing.
// Clean renders are also played through guitarix amps (lv2file), detuned by 25 cents, through a
// random EQ, a room, mains hum and white noise. --pitch-only judges on the ear's first pitch alone,
// as the run did before it heard evidence. --why tells, per recording, where each single note
// not on time was lost (no attack, its evidence unclear or led by another note). Every figure is given per source, so that a
// setting tuned on one source is judged by the others (leave-one-source-out).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/audio/pluck_detector.h"
#include "core/music/note_verdict.h"
#include "judge_take.h"
#include "support/played_cases.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

// Renders takes from four sources, has the judge mark them against right and altered scores, and
// prints one table per figure with a column per source. In main() each worker picks a source,
// takesOf() builds its takes, judge() turns each into a Tally, and the tallies are added under a
// lock by row and source. Within judge(), reportsOf() and delayMsOf() give the one delay that all
// judgings of a take share. The global settings are written while the arguments are read, before
// the workers start, and are read without a lock from then on.
const std::vector<std::string> kSources = {"timgm6mb", "csound", "opl3", "synth"};
// A chance for each single note, not an exact share of a take.
constexpr double kShareMoved = 0.15;
// Must not hold 0, since judge() takes a move of 0 to mean that the note was left as it was.
constexpr int kMoves[] = {-12, -7, -5, -2, -1, 1, 2, 5, 7, 12};

struct Take {
  std::string source;
  std::string family;  // the row
  PlayedCase played;
  // Present for takes with a string left out. It sends judge() down the branch for (d) and keeps
  // the take out of the totals in `all`.
  std::optional<std::vector<int>> leftOut;  // per moment, the note index left out of the audio
};

// Counts for one take or a sum of takes. A take fills the pairs that apply to it and leaves the
// rest at 0; share() turns such an unused pair into NAN, and a row with nothing but NAN is dropped
// from that figure's table.
struct Tally {
  int moments = 0, onTime = 0, strays = 0;
  int chordNotes = 0, chordNotesRang = 0;
  int moved = 0, movedOnTime = 0;
  int wrongChords = 0, wrongChordsCaught = 0, rightChords = 0, rightChordsCalledWrong = 0;
  int leftOut = 0, leftOutShown = 0, played = 0, playedShownMissing = 0;
  // The part of leftOut that verifiableInChord() lets through, kept apart so that both shares can
  // be printed.
  int leftOutVerifiable = 0, leftOutVerifiableShown = 0;
  std::vector<double> verdictGuitarMs, verdictBassMs;
  std::map<int, std::pair<int, int>> byMove;  // semitones: moved, still on time
  void add(const Tally& o) {
    for (const auto& [move, counts] : o.byMove) {
      // The brackets create a missing move with both counts at 0.
      byMove[move].first += counts.first;
      byMove[move].second += counts.second;
    }
    moments += o.moments, onTime += o.onTime, strays += o.strays;
    chordNotes += o.chordNotes, chordNotesRang += o.chordNotesRang;
    moved += o.moved, movedOnTime += o.movedOnTime;
    wrongChords += o.wrongChords, wrongChordsCaught += o.wrongChordsCaught;
    rightChords += o.rightChords, rightChordsCalledWrong += o.rightChordsCalledWrong;
    leftOut += o.leftOut, leftOutShown += o.leftOutShown, played += o.played, playedShownMissing += o.playedShownMissing;
    leftOutVerifiable += o.leftOutVerifiable, leftOutVerifiableShown += o.leftOutVerifiableShown;
    verdictGuitarMs.insert(verdictGuitarMs.end(), o.verdictGuitarMs.begin(), o.verdictGuitarMs.end());
    verdictBassMs.insert(verdictBassMs.end(), o.verdictBassMs.begin(), o.verdictBassMs.end());
  }
};

double share(int part, int whole) { return whole ? 100.0 * part / whole : NAN; }

// Nearest rank: eight values at q 0.9 give ceil(7.2) = 8 and so index 7, the largest. An empty
// list gives NAN, which the tables treat as no figure.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(i == 0 ? 0 : i - 1, values.size() - 1)];
}

void run(const std::string& command) {
  // Throws on any status but 0. Without this, a failed tool would leave no output, readRaw() would
  // return zeros, and silence would be judged as a take.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void writeRaw(const std::filesystem::path& path, const std::vector<double>& x) {
  // Narrowed to 32-bit floats, the format that processed() announces to sox.
  std::vector<float> f(x.begin(), x.end());
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size() * sizeof(float)));
}

std::vector<double> readRaw(const std::filesystem::path& path, std::size_t length) {
  std::ifstream file(path, std::ios::binary);
  // Starts as zeros and reads at most `length` samples. A shorter output ends in silence and a
  // longer one loses its tail, so the sample positions in the truth stay within the audio.
  std::vector<float> f(length, 0.0f);
  file.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(length * sizeof(float)));
  return {f.begin(), f.end()};
}

// sox effects, or an LV2 plugin by lv2file, over the samples; the length stays as it was.
std::vector<double> processed(const std::vector<double>& x, int rate, const std::string& sox, const std::string& lv2) {
  // Both the process and the thread are in the name, so that workers or programs running at the
  // same time don't overwrite each other's files.
  const std::string own = (std::filesystem::temp_directory_path() / ("judge-" + std::to_string(::getpid()) + "-" +
                                                                      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()))))
                              .string();
  // sox applies format options to the file named after them, so this string stands before each raw
  // file.
  const std::string raw = "-t raw -e floating-point -b 32 -c 1 -r " + std::to_string(rate);
  writeRaw(own + ".in.f32", x);
  // With a plugin the `sox` effects are ignored. The audio goes through WAV files on its way, and
  // the result is normalised to a peak of -12 dBFS, so that the gain of an amp doesn't decide how
  // loud the take is.
  if (!lv2.empty()) {
    run("sox " + raw + " " + own + ".in.f32 -b 24 " + own + ".in.wav 2>/dev/null");
    run("lv2file -i " + own + ".in.wav -o " + own + ".out.wav '" + lv2 + "' >/dev/null 2>&1");
    run("sox " + own + ".out.wav " + raw + " " + own + ".out.f32 gain -n -12 2>/dev/null");
  } else {
    run("sox " + raw + " " + own + ".in.f32 " + raw + " " + own + ".out.f32 " + sox + " 2>/dev/null");
  }
  std::vector<double> y = readRaw(own + ".out.f32", x.size());
  // The branch without a plugin makes no WAV files; remove() accepts a missing file without an
  // error.
  for (const char* end : {".in.f32", ".in.wav", ".out.wav", ".out.f32"}) std::filesystem::remove(own + end);
  return y;
}

void addHum(std::vector<double>& x, int rate, double mains, double level) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double h = 0;
    // Seven harmonics of amplitude 1/k, each shifted by k radians so that they don't all start in
    // step. `level` is therefore the peak of the fundamental, not of the sum.
    for (int k = 1; k <= 7; ++k) h += std::sin(2 * M_PI * mains * k * t + k) / k;
    x[i] += level * h;
  }
}

void addWhite(std::vector<double>& x, double rms, std::uint32_t seed) {
  // A fixed seed gives the same noise on each run, so that two runs with different settings judge
  // the same audio.
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, rms);
  for (double& v : x) v += white(random);
}

// Takes the times from the recording but the pitches from `midis`, which is how judge() sets the
// audio against a score that differs from it. `midis` needs one entry for each pluck of the truth.
TabSong songOf(const PlayedCase& c, const std::vector<std::vector<int>>& midis) {
  std::vector<TabNote> notes;
  for (std::size_t i = 0; i < c.truth.size(); ++i) {
    const auto ms = static_cast<int>(std::lround(static_cast<double>(c.truth[i].sampleIndex) * 1000.0 / c.sampleRate));
    int string = 1;
    // Gives each chord note a string of its own, counted from 1 in list order. judge() later reads
    // bit k of `silent` as note k of the same list, so the order matters.
    for (int midi : midis[i]) notes.push_back(TabNote(ms, string++, 0, 300, midi));
  }
  return TabSong(c.family, 120, std::move(notes), c.instrument);
}

JudgeOptions gOptions;  // the ear's settings

// Every report of the ear on the recording, first reports and evidence, heard as the run hears it.
std::vector<Pluck> reportsOf(const PlayedCase& c) {
  DetectorParams params = DetectorParams::forInstrument(c.instrument);
  // Laid over the instrument's defaults, so a setting that isn't named keeps its default.
  for (const auto& [name, value] : gOptions.detector) params.set(name, value);
  PluckDetector ear(c.instrument, c.sampleRate, params);
  std::vector<Pluck> reports, block;
  const std::span<const double> all(c.samples);
  // Fed in blocks of 256 samples, the last one shorter if need be. `block` is emptied before each
  // call so that a report isn't collected twice.
  for (std::size_t i = 0; i < all.size(); i += 256) {
    block.clear();
    ear.hear(all.subspan(i, std::min<std::size_t>(256, all.size() - i)), block);
    reports.insert(reports.end(), block.begin(), block.end());
  }
  return reports;
}

// One constant delay per recording, as the timing check measures it: the median distance from
// each moment to the nearest attack within 150 ms.
double delayMsOf(const PlayedCase& c, const std::vector<Pluck>& reports) {
  std::vector<std::int64_t> at;
  for (const Pluck& p : reports) {
    // Evidence refers to an attack by the same sample index, so counting it too would list that
    // attack twice.
    if (!p.evidence) at.push_back(p.sampleIndex);
  }
  std::vector<double> offsets;
  for (const ExpectedPluck& e : c.truth) {
    std::optional<double> best;
    for (std::int64_t a : at) {
      const double d = static_cast<double>(a - e.sampleIndex) * 1000.0 / c.sampleRate;
      // Compares distances but keeps the sign: attacks 40 ms before and 25 ms after a moment give
      // +25. The pitch isn't looked at, and one attack may serve two moments.
      if (std::abs(d) <= 150 && (!best || std::abs(d) < std::abs(*best))) best = d;
    }
    if (best) offsets.push_back(*best);
  }
  // An even count takes the lower of the middle two: offsets of 8, 10, 14 and 90 ms give 10, and
  // the far one has no pull.
  return offsets.empty() ? 0.0 : quantile(offsets, 0.5);
}

const std::vector<std::vector<int>> kShapes = {
    {40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64}, {50, 57, 62, 66}, {43, 47, 50, 55, 59, 67},
    {48, 52, 55, 60, 64},     {41, 48, 53, 57, 60, 65}, {46, 53, 58, 62, 65}, {47, 54, 59, 63, 66}};

// Another chord of the same size or near it: the shape three along.
std::vector<int> otherChord(const std::vector<int>& midis) {
  // Both sides are compared sorted, so the order in which a strum lists its notes doesn't matter.
  std::vector<int> sorted = midis;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t s = 0; s < kShapes.size(); ++s) {
    std::vector<int> shape = kShapes[s];
    std::sort(shape.begin(), shape.end());
    // Wraps round the list: the first shape is answered with the fourth and the seventh with the
    // second, so a known shape doesn't get itself. The size can change: the third shape has four
    // notes, and its answer has six.
    if (shape == sorted) return kShapes[(s + 3) % kShapes.size()];
  }
  // A chord that isn't in the list goes up five semitones as a whole: 45 52 57 becomes 50 57 62.
  std::vector<int> moved = midis;
  for (int& m : moved) m += 5;
  return moved;
}

VerdictParams gVerdict;
bool gPitchOnly = false;
bool gWhy = false;

// Why a single note of a perfect performance was not on time, from the ear's reports: no attack
// within the on-time window, its evidence missing, unclear or led by another note, or a mark
// another attack gave the moment first (off time).
void explainLost(const Take& take, const std::vector<Pluck>& reports, double delayMs, const JudgedTake& perfect) {
  const PlayedCase& c = take.played;
  std::map<std::string, int> causes;
  std::vector<float> scores, levels, clarities;
  const double window = kOnTimeMs * c.sampleRate / 1000.0;
  for (std::size_t i = 0; i < std::min(perfect.moments.size(), c.truth.size()); ++i) {
    const TakeMoment& m = perfect.moments[i];
    if (m.mark == ScoreMark::hit) continue;
    // Where the attack should have been heard: the true sample moved by the recording's delay,
    // here turned from milliseconds into samples. The window lies round this point.
    const auto aim = static_cast<double>(c.truth[i].sampleIndex) + delayMs * c.sampleRate / 1000.0;
    const Pluck* attack = nullptr;
    // Picks the nearest attack in the window. The pointer stays good because `reports` doesn't
    // change meanwhile.
    for (const Pluck& p : reports) {
      if (!p.evidence && std::abs(static_cast<double>(p.sampleIndex) - aim) <= window &&
          (!attack || std::abs(static_cast<double>(p.sampleIndex) - aim) < std::abs(static_cast<double>(attack->sampleIndex) - aim)))
        attack = &p;
    }
    // Tested from the outside in: without an attack there is no evidence to look for, and a chord
    // isn't put to verdictOn(), which is asked about one expected note.
    std::string cause;
    if (!attack) {
      cause = "no attack";
    } else if (c.truth[i].midis.size() > 1) {
      cause = "chord: " + std::string(m.mark ? nameOf(*m.mark) : "unjudged");
    } else {
      // An equal sample index ties the evidence to its attack.
      const auto found = std::find_if(reports.begin(), reports.end(), [&](const Pluck& p) { return p.evidence && p.sampleIndex == attack->sampleIndex; });
      if (found == reports.end()) {
        cause = "no evidence";
      } else {
        const int expected = c.truth[i].midis.front();
        const NoteVerdict v = verdictOn(*found->evidence, expected, gVerdict);
        // In the first case the evidence speaks for the expected note and the moment still isn't a
        // hit, so the cause carries the mark it got instead.
        cause = v.call == NoteCall::expected ? "credited, " + std::string(m.mark ? nameOf(*m.mark) : "unjudged")
                : v.call == NoteCall::other  ? "another note leads"
                                             : "unclear";
        // Gathered for unclear calls alone; the medians at the end of the line describe these and
        // not the other causes.
        if (v.call == NoteCall::unclear) {
          scores.push_back(found->evidence->scoreOf(expected));
          levels.push_back(found->evidence->levelDb);
          clarities.push_back(found->evidence->clarity);
        }
      }
    }
    // The map starts a new cause at 0 and sorts the causes by name in the line below.
    ++causes[cause];
  }
  std::string line = take.source + " / " + take.family + " (" + c.family + "): lost";
  for (const auto& [cause, n] : causes) line += ", " + cause + " " + std::to_string(n);
  if (!scores.empty()) {
    const auto median = [](std::vector<float> v) { return quantile(std::vector<double>(v.begin(), v.end()), 0.5); };
    char figures[160];
    std::snprintf(figures, sizeof figures, " (unclear: expected scores %.2f, level %.1f dB, clarity %.2f, medians)", median(scores),
                  median(levels), median(clarities));
    line += figures;
  }
  // One call for the whole line, so that the lines of several workers don't run into each other.
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Judges one take up to four times with a delay measured once: against the score as played,
// against one with moved notes, and, if it has chords, twice as the chord lane does, with other
// chords and with its own. A take with a string left out stops after the first.
Tally judge(const Take& take) {
  const PlayedCase& c = take.played;
  Tally t;
  std::vector<std::vector<int>> midis;
  for (const ExpectedPluck& e : c.truth) midis.push_back(e.midis);
  // A copy, because the delay belongs to this take while other workers read gOptions.
  JudgeOptions options = gOptions;
  const std::vector<Pluck> reports = reportsOf(c);
  options.delayMs = delayMsOf(c, reports);
  options.verdict = gVerdict;
  options.pitchOnly = gPitchOnly;

  // (a) and (d): the score as played.
  const JudgedTake perfect = judgeTake(songOf(c, midis), c.sampleRate, c.samples, options);
  // Moments and plucks are matched by position, and the smaller count keeps the loop within both
  // lists.
  const std::size_t n = std::min(perfect.moments.size(), c.truth.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TakeMoment& m = perfect.moments[i];
    if (take.leftOut) {
      if (midis[i].size() < 2) continue;
      const std::uint32_t silent = m.silent;
      for (std::size_t k = 0; k < midis[i].size(); ++k) {
        // Bit k stands for note k: a `silent` of 4, binary 100, shows the third note as missing.
        // If the moment has no string verdict, the note counts as not shown.
        const bool shown = m.strings && (silent >> k) & 1u;
        if (static_cast<int>(k) == (*take.leftOut)[i]) {
          ++t.leftOut, t.leftOutShown += shown;
          if (verifiableInChord(midis[i][k], midis[i])) ++t.leftOutVerifiable, t.leftOutVerifiableShown += shown;
        }
        else ++t.played, t.playedShownMissing += shown;
      }
      continue;
    }
    ++t.moments;
    if (m.mark == ScoreMark::hit) ++t.onTime;
    if (midis[i].size() > 1) {
      t.chordNotes += static_cast<int>(midis[i].size());
      // `first` is the number of the chord's notes that rang. A chord without a string verdict
      // adds its notes to chordNotes and nothing here, which lowers the share.
      if (m.strings) t.chordNotesRang += m.strings->first;
    }
  }
  // This audio isn't a perfect performance, so it must not feed the strays, the moved notes or the
  // chord lane.
  if (take.leftOut) return t;
  if (gWhy && t.onTime < t.moments) explainLost(take, reports, options.delayMs, perfect);
  t.strays = perfect.totals.strays;
  (c.instrument == Instrument::bass ? t.verdictBassMs : t.verdictGuitarMs) = perfect.verdictDelayMs;

  // (b): some single notes moved.
  std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(take.source + take.family + c.family)));
  std::vector<std::vector<int>> wrong = midis;
  std::vector<int> moved(midis.size(), 0);
  // Starts at a random move and then goes through the list in turn, so that the moves come up
  // about equally often: from k = 8 they are +7, +12, -12 and so on. The seed comes from the names
  // of the take, so it doesn't depend on which worker judges it.
  int k = std::uniform_int_distribution<int>(0, static_cast<int>(std::size(kMoves)) - 1)(random);
  for (std::size_t i = 0; i < midis.size(); ++i) {
    // The size is tested first, so a chord draws no random number.
    if (midis[i].size() != 1 || std::uniform_real_distribution<double>(0, 1)(random) >= kShareMoved) continue;
    moved[i] = kMoves[k++ % std::size(kMoves)];
    // The score changes and the audio doesn't: a played 57 moved by -12 is now expected as 45, and
    // a hit there counts against the judge.
    wrong[i][0] += moved[i];
  }
  if (k > 0) {
    const JudgedTake judged = judgeTake(songOf(c, wrong), c.sampleRate, c.samples, options);
    for (std::size_t i = 0; i < std::min(judged.moments.size(), moved.size()); ++i) {
      if (!moved[i]) continue;
      const bool onTime = judged.moments[i].mark == ScoreMark::hit;
      ++t.moved;
      t.movedOnTime += onTime;
      ++t.byMove[moved[i]].first;
      t.byMove[moved[i]].second += onTime;
    }
  }

  // (c): every chord against another chord, as the chord lane judges.
  bool chords = false;
  std::vector<std::vector<int>> others = midis;
  for (auto& m : others) {
    // Single notes stay as played, so this score differs from the audio in its chords alone.
    if (m.size() > 1) m = otherChord(m), chords = true;
  }
  if (chords) {
    JudgeOptions lane = options;
    lane.chordChanges = true;
    const JudgedTake judged = judgeTake(songOf(c, others), c.sampleRate, c.samples, lane);
    for (std::size_t i = 0; i < std::min(judged.moments.size(), midis.size()); ++i) {
      if (midis[i].size() < 2) continue;
      ++t.wrongChords;
      // A miss counts as caught. Any other mark, or none, leaves the wrong chord uncaught.
      if (judged.moments[i].mark == ScoreMark::miss) ++t.wrongChordsCaught;
    }
    // ... and the chords as played, judged the same way: the other way of being wrong.
    const JudgedTake right = judgeTake(songOf(c, midis), c.sampleRate, c.samples, lane);
    for (std::size_t i = 0; i < std::min(right.moments.size(), midis.size()); ++i) {
      if (midis[i].size() < 2 || perfect.moments[i].mark == ScoreMark::miss) continue;  // timing's own
      ++t.rightChords;
      if (right.moments[i].mark == ScoreMark::miss) ++t.rightChordsCalledWrong;
    }
  }
  return t;
}

// The strums score with one string of each strum left out of the audio.
Take leftOutTake(const SampledSound& sound) {
  SampledScore score;
  for (SampledScore& s : sampledScores(Instrument::guitar)) {
    if (s.family == "strums") score = std::move(s);
  }
  std::vector<int> leftOut;
  std::set<std::size_t> dropped;
  // Seeded anew for each sound. As the sounds share one score, they lose the same strings and can
  // be compared.
  std::mt19937 random(7);
  for (const ScoreMoment& m : score.moments) {
    const int k = std::uniform_int_distribution<int>(0, static_cast<int>(m.notes.size()) - 1)(random);
    // An index within the moment's own notes, while `dropped` holds indexes into the whole score.
    // judge() applies the first to the MIDI numbers of the pluck, so both must list the notes in
    // the same order.
    leftOut.push_back(k);
    dropped.insert(m.notes[static_cast<std::size_t>(k)]);
  }
  // Keep the strum's timing (its first note) when the first is the one left out: make it silent instead.
  for (std::size_t i : dropped) score.notes[i].velocity = 1;
  score.family = "strums, a string left out";
  return {sound.font, "strums, a string left out", renderSampled(score, sound), leftOut};
}

std::vector<Take> takesOf(const std::string& font, const std::string& only) {
  std::vector<Take> takes;
  // Searches "source / row", so the name of a source alone selects everything from it.
  const auto wanted = [&](const std::string& row) { return only.empty() || (font + " / " + row).find(only) != std::string::npos; };
  if (font == "synth") {
    for (Instrument instrument : kInstruments) {
      for (PlayedCase& c : playedFamilies(instrument, 48000)) {
        const std::string row = "synth " + std::string(nameOf(instrument)) + ": " + c.family;
        if (wanted(row)) takes.push_back({font, row, std::move(c), std::nullopt});
      }
    }
    return takes;
  }
  for (bool reverb : {false, true}) {
    for (int program : {24, 25, 26, 27, 28, 29, 30, 32, 33, 34}) {
      // The scores follow from the sound's own instrument, so guitars and basses can share one
      // loop.
      const SampledSound sound{font, program, reverb, false};
      for (const SampledScore& score : sampledScores(sound.instrument())) {
        if (wanted(score.family)) takes.push_back({font, score.family, renderSampled(score, sound), std::nullopt});
      }
    }
    const SampledSound driven{font, 27, reverb, true};
    for (const SampledScore& score : sampledScores(Instrument::guitar)) {
      if (score.family.starts_with("lines") || score.family == "strums") {
        // Lines and strums, with reverb and without, all go into one row.
        if (wanted("overdrive")) takes.push_back({font, "sox overdrive", renderSampled(score, driven), std::nullopt});
      }
    }
  }
  // Clean renders through other chains.
  std::mt19937 random(11);
  for (int program : {25, 27, 33}) {
    const SampledSound sound{font, program, false, false};
    for (SampledScore score : sampledScores(sound.instrument())) {
      if (!score.family.starts_with("lines") && score.family != "strums") continue;
      const PlayedCase clean = renderSampled(score, sound);
      // Copies the clean render and swaps its samples, so the truth and the rate carry over. This
      // holds because the effects and the added noises keep the length and are meant to leave the
      // notes where they were.
      const auto variant = [&](const std::string& row, std::vector<double> samples) {
        if (!wanted(row)) return;
        PlayedCase c = clean;
        c.samples = std::move(samples);
        takes.push_back({font, row, std::move(c), std::nullopt});
      };
      const int rate = clean.sampleRate;
      // Checked here because the arguments of variant() are worked out before it can turn a row
      // down, and each amp takes three external commands.
      if (sound.instrument() == Instrument::guitar && wanted("amp")) {
        variant("amp jcm800 preamp", processed(clean.samples, rate, "", "http://guitarix.sourceforge.net/plugins/gx_jcm800pre_#_jcm800pre_"));
        variant("amp ds1 distortion", processed(clean.samples, rate, "", "http://guitarix.sourceforge.net/plugins/gx_bossds1_#_bossds1_"));
      }
      for (int cents : {-25, 25}) {
        if (!wanted("detuned")) continue;
        SampledScore detuned = score;
        // A bend in front of the others detunes the score from its start: 25 cents are 0.25
        // semitones.
        detuned.bends.insert(detuned.bends.begin(), ScoreBend{0, cents / 100.0});
        // The score's own bends are shifted as well, or the first of them would undo the detuning;
        // the inserted one already holds the shift and is skipped. At +25 cents a bend of 1.0
        // becomes 1.25, and one of 1.9 is held at 2.0.
        for (ScoreBend& b : detuned.bends) b.semitones = std::clamp(b.semitones + (&b == &detuned.bends.front() ? 0 : cents / 100.0), -2.0, 2.0);
        PlayedCase c = renderSampled(detuned, sound);
        // The expected MIDI numbers stay those of the clean render: a quarter of a semitone off is
        // still the same note.
        c.truth = clean.truth;
        takes.push_back({font, "detuned " + std::string(cents > 0 ? "+" : "") + std::to_string(cents) + " cents", std::move(c), std::nullopt});
      }
      // The centre is drawn as an exponent of two, which spreads it evenly over octaves: a draw of
      // 8 gives 256 Hz, and the range runs from 4 to 4096 Hz. The draws happen whatever `only`
      // holds, so a filter doesn't change the curves of the takes that remain.
      std::uniform_real_distribution<double> gain(-9, 9), centre(2.0, 12.0);
      char eq[200];
      // Three bands, each with a Q of 1 and up to 9 dB of boost or cut.
      std::snprintf(eq, sizeof eq, "equalizer %.0f 1q %.1f equalizer %.0f 1q %.1f equalizer %.0f 1q %.1f", std::exp2(centre(random)) , gain(random),
                    std::exp2(centre(random)), gain(random), std::exp2(centre(random)), gain(random));
      variant("random EQ", processed(clean.samples, rate, eq, ""));
      variant("room (sox reverb)", processed(clean.samples, rate, "reverb 40 50 80", ""));
      std::vector<double> hum = clean.samples;
      // -40 dB as an amplitude is 10 to the power of -2, or 0.01.
      addHum(hum, rate, program % 2 ? 50.0 : 60.0, std::pow(10.0, -40 / 20.0));
      variant("mains hum -40 dBFS", std::move(hum));
      for (int db : {-40, -50}) {
        std::vector<double> white = clean.samples;
        // -40 gives an rms of 0.01 and -50 about 0.0032. The seed joins program and level, 2460
        // for program 25 at -40, so each combination has noise of its own.
        addWhite(white, std::pow(10.0, db / 20.0), static_cast<std::uint32_t>(program * 100 + db));
        variant("white noise " + std::to_string(db) + " dBFS", std::move(white));
      }
    }
  }
  if (wanted("left out")) {
    for (int program : {24, 25, 27, 29, 30}) takes.push_back(leftOutTake({font, program, false, false}));
  }
  return takes;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  using namespace kestrum;
  std::string only;
  // hardware_concurrency() may return 0 when the number isn't known, hence the floor of 1.
  unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::string tunedOn = "timgm6mb";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // For --param the verdict's setter is tried first and the detector's next, and i moves on once
    // one of them accepts. A setting that neither accepts ends in the usage text.
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    else if (arg == "--tuned-on" && i + 1 < argc) tunedOn = argv[++i];
    else if (arg == "--param" && i + 1 < argc && setVerdictParam(gVerdict, argv[i + 1])) ++i;
    else if (arg == "--param" && i + 1 < argc && setDetectorParam(gOptions, argv[i + 1])) ++i;
    else if (arg == "--pitch-only") gPitchOnly = true;
    else if (arg == "--why") gWhy = true;
    else {
      std::fprintf(stderr, "usage: judge_accuracy [--only TEXT] [--threads N] [--tuned-on SOURCE] [--param name=value ...] [--pitch-only] [--why]\n");
      return 2;
    }
  }
  if (const auto missing = sampledMissing()) {
    std::fprintf(stderr, "judge_accuracy: %s\n", missing->c_str());
    return 1;
  }
  // One worker per source and sound keeps the renders of one sound in one thread.
  std::map<std::string, std::map<std::string, Tally>> rows;  // row -> source -> tally
  std::map<std::string, Tally> all;                          // source -> all perfect moments
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  const std::vector<std::string>& sources = kSources;
  std::vector<std::thread> workers;
  // Sources are handed out whole, so more workers than sources would find nothing to do.
  for (unsigned w = 0; w < std::min<unsigned>(threads, static_cast<unsigned>(sources.size())); ++w) {
    workers.emplace_back([&] {
      // The atomic counter gives each source to one worker, and a worker that has finished takes
      // the next.
      for (std::size_t s; (s = next++) < sources.size();) {
        for (const Take& take : takesOf(sources[s], only)) {
          const Tally t = judge(take);
          // Taken after judge(), so that the slow part runs in parallel and the lock covers just
          // the shared maps and the progress line.
          std::lock_guard<std::mutex> guard(lock);
          rows[take.family][take.source].add(t);
          if (!take.leftOut) all[take.source].add(t);
          std::fprintf(stderr, "%s / %s: %d/%d on time\n", take.source.c_str(), take.family.c_str(), t.onTime, t.moments);
        }
      }
    });
  }
  // After this one thread is left, and the maps are used without the lock.
  for (std::thread& t : workers) t.join();
  rows["all"] = all;
  for (const auto& [source, tally] : all) {
    for (const auto& [move, counts] : tally.byMove) {
      char row[40];
      std::snprintf(row, sizeof row, "all, moved by %+d", move);
      // Just the two counts for moved notes are set. In the other figures the row comes out as NAN
      // throughout and isn't printed.
      Tally& t = rows[row][source];
      t.moved = counts.first;
      t.movedOnTime = counts.second;
    }
  }

  // A title and the way to read its value from a Tally. The lambdas capture nothing and so fit a
  // plain function pointer.
  struct Figure {
    const char* title;
    double (*value)(const Tally&);
  };
  const Figure figures[] = {
      {"(a) perfect performance: on time %", [](const Tally& t) { return share(t.onTime, t.moments); }},
      {"(a) wrong or extra notes per 100 moments", [](const Tally& t) { return share(t.strays, t.moments); }},
      {"(a) chord notes heard ringing %", [](const Tally& t) { return share(t.chordNotesRang, t.chordNotes); }},
      {"(b) moved notes still called on time %", [](const Tally& t) { return share(t.movedOnTime, t.moved); }},
      {"(c) wrong chords caught in the lane %", [](const Tally& t) { return share(t.wrongChordsCaught, t.wrongChords); }},
      {"(c) right chords called wrong in the lane %", [](const Tally& t) { return share(t.rightChordsCalledWrong, t.rightChords); }},
      {"(d) left-out string shown %", [](const Tally& t) { return share(t.leftOutShown, t.leftOut); }},
      {"(d) left-out string shown, of those not an octave or twelfth of a lower chord note %",
       [](const Tally& t) { return share(t.leftOutVerifiableShown, t.leftOutVerifiable); }},
      {"(d) played string shown missing %", [](const Tally& t) { return share(t.playedShownMissing, t.played); }},
      {"verdict after the attack on guitar, p90 ms", [](const Tally& t) { return quantile(t.verdictGuitarMs, 0.9); }},
      {"verdict after the attack on bass, p90 ms", [](const Tally& t) { return quantile(t.verdictBassMs, 0.9); }},
  };
  for (const Figure& f : figures) {
    std::printf("\n%s (tuned on %s; worst held out = the lowest, or highest for a count of faults, of the others)\n\n", f.title, tunedOn.c_str());
    std::printf("| %-30s |", "what was played");
    for (const std::string& s : kSources) std::printf(" %7s |", s.c_str());
    std::printf(" worst held out |\n|---|");
    // One column per source and one more for the worst, hence the <=.
    for (std::size_t i = 0; i <= kSources.size(); ++i) std::printf("---|");
    std::printf("\n");
    // Tells from words in the title whether a high value is bad, so rewording a title can turn
    // round which source counts as the worst.
    const bool fault = std::string(f.title).find("wrong or extra") != std::string::npos ||
                       std::string(f.title).find("still called") != std::string::npos ||
                       std::string(f.title).find("shown missing") != std::string::npos ||
                       std::string(f.title).find("called wrong") != std::string::npos ||
                       std::string(f.title).find("p90") != std::string::npos;
    for (const auto& [row, bySource] : rows) {
      double worst = NAN;
      bool any = false;
      std::string line = "| " + row;
      // Pads the name to the width of the heading but doesn't cut a longer one.
      line.resize(std::max<std::size_t>(line.size(), 32), ' ');
      line += " |";
      for (const std::string& s : kSources) {
        const auto found = bySource.find(s);
        // A source without this row gives NAN, just as a tally with nothing to count does.
        const double v = found == bySource.end() ? NAN : f.value(found->second);
        char cell[32];
        std::snprintf(cell, sizeof cell, " %7.2f |", v);
        line += cell;
        if (!std::isnan(v)) any = true;
        // The source tuned on is left out, and so are sources without a value. With 95, 90 and 97
        // from the others, the worst is 90 for a share on time and 97 for a count of faults.
        if (s != tunedOn && !std::isnan(v)) worst = std::isnan(worst) ? v : fault ? std::max(worst, v) : std::min(worst, v);
      }
      char cell[32];
      std::snprintf(cell, sizeof cell, " %14.2f |", worst);
      // The line is built first and printed if at least one source has a value, the one tuned on
      // included.
      if (any) std::printf("%s%s\n", line.c_str(), cell);
    }
  }
  return 0;
}
