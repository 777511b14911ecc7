/*
 * Judges a recorded take against a score without waiting in real time. parseJudgeScore turns JSON
 * into a checked, time-ordered TabSong. judgeTake plays that song in a PracticeRun that it
 * advances frame by frame, gives a PluckDetector the samples the playhead has passed, and hands
 * the detector's reports back to the run. Once the run stops, its marks and totals are gathered
 * into a JudgedTake, which writeJudgeLines prints. setVerdictParam and setDetectorParam fill in
 * the options and have to be called before judgeTake.
 */
#include "judge_take.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/audio/pluck_detector.h"
#include "core/music/practice_run.h"

namespace kestrum {

namespace {

using Json = nlohmann::json;

const Json& field(const Json& object, const char* name, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end()) throw JudgeScoreError(where + " has no \"" + name + "\"");
  return *found;
}

// Accepts a number by its value, not its spelling: 480.0 passes and 480.5 does not. The range is
// checked before the cast, so the cast cannot overflow.
int wholeNumber(const Json& value, const std::string& what, int lo, int hi) {
  if (!value.is_number()) throw JudgeScoreError(what + " is not a number");
  const double x = value.get<double>();
  if (!std::isfinite(x) || x != std::floor(x) || x < lo || x > hi) {
    throw JudgeScoreError(what + " must be a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
  }
  return static_cast<int>(x);
}

}  // namespace

TabSong parseJudgeScore(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw JudgeScoreError(std::string("the score is not JSON: ") + error.what());
  }
  if (!json.is_object()) throw JudgeScoreError("the score is not a JSON object");
  const Json& name = field(json, "instrument", "the score");
  // The type is tested first because get on a non-string would throw the JSON library's own error
  // instead of a JudgeScoreError.
  const auto instrument = name.is_string() ? instrumentNamed(name.get<std::string>()) : std::nullopt;
  if (!instrument) throw JudgeScoreError("\"instrument\" is \"guitar\" or \"bass\"");
  const int bpm = wholeNumber(field(json, "bpm", "the score"), "\"bpm\"", 1, 1000);
  const Json& list = field(json, "notes", "the score");
  if (!list.is_array()) throw JudgeScoreError("\"notes\" is not a list");
  constexpr int kLongestMs = 24 * 3600 * 1000;
  const int strings = stringCount(*instrument);
  std::vector<TabNote> notes;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Counted from 1 in the order of the file, before sorting, so a message points at the entry
    // the user wrote.
    const std::string where = "note " + std::to_string(i + 1);
    const Json& n = list[i];
    if (!n.is_object()) throw JudgeScoreError(where + " is not an object");
    TabNote note;
    note.timeMs = wholeNumber(field(n, "timeMs", where), where + " \"timeMs\"", 0, kLongestMs);
    note.durationMs = wholeNumber(field(n, "durationMs", where), where + " \"durationMs\"", 0, kLongestMs);
    note.midi = wholeNumber(field(n, "midi", where), where + " \"midi\"", 0, 127);
    // String and fret may be left out; the note then keeps TabNote's defaults.
    if (n.contains("string")) note.string = wholeNumber(n["string"], where + " \"string\"", 1, strings);
    if (n.contains("fret")) note.fret = wholeNumber(n["fret"], where + " \"fret\"", 0, 36);
    notes.push_back(note);
  }
  // Stable, so notes that start together keep their order from the score.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const TabNote& a, const TabNote& b) { return a.timeMs < b.timeMs; });
  return TabSong("take", bpm, std::move(notes), *instrument);
}

// Song time and recording time are compared directly, so sample 0 has to fall on the start of the
// song.
JudgedTake judgeTake(const TabSong& song, int sampleRate, std::span<const double> samples,
                     const JudgeOptions& options) {
  PracticeRun run(song);
  DetectorParams params = DetectorParams::forInstrument(song.instrument);
  // The result of set is not looked at here; setDetectorParam has already tried each name and
  // value it stores.
  for (const auto& [name, value] : options.detector) params.set(name, value);
  PluckDetector ear(song.instrument, sampleRate, params);
  const double msPerSample = 1000.0 / sampleRate;
  // Milliseconds become whole microseconds: 16.667 gives 16667.
  const auto frame = PracticeRun::Micros(std::llround(options.frameMs * 1000));
  run.setCallsWrongChords(options.chordChanges);
  run.setVerdictParams(options.verdict);
  JudgedTake take;
  std::vector<Pluck> plucks;
  std::size_t fed = 0;
  run.play();
  while (run.playing()) {
    run.advance(frame);
    // The take holds what reached the input by now; a pluck captured at sample s was played
    // delayMs before it.
    const double nowMs = run.positionMs();
    // A block is fed only once the playhead has passed its end. At 48000 Hz with blocks of 256, a
    // playhead at 16.667 ms lets in three blocks (16 ms), and the fourth, ending at 21.33 ms,
    // waits for a later frame. The short last block waits as long as a full one. Samples not
    // reached when the run stops are never heard.
    while (fed < samples.size() && static_cast<double>(fed + options.block) * msPerSample <= nowMs) {
      const std::size_t n = std::min(options.block, samples.size() - fed);
      plucks.clear();
      ear.hear(samples.subspan(fed, n), plucks);
      fed += n;
      for (const Pluck& pluck : plucks) {
        const double capturedMs = static_cast<double>(pluck.sampleIndex) * msPerSample;
        if (options.pitchOnly) {
          // The last argument is how long ago the pluck was played. With the playhead at 1000 ms,
          // a capture at 960 and a delay of 20, it was played at 940, so 60 ms ago. Evidence
          // reports are dropped in this mode.
          if (!pluck.evidence) run.pluck(pluck.midi, nowMs - (capturedMs - options.delayMs));
        } else if (pluck.evidence) {
          run.evidence(pluck.sampleIndex, *pluck.evidence, pluck.midi);
          // Measured from the capture, without delayMs, so it holds the detector's own wait plus
          // the wait for the block and the frame to end.
          take.verdictDelayMs.push_back(nowMs - capturedMs);
        } else {
          run.attack(pluck.sampleIndex, pluck.midi, nowMs - (capturedMs - options.delayMs));
        }
      }
    }
  }
  const auto& moments = run.timeline().moments();
  const MarkMap& marks = run.marks();
  for (std::size_t i = 0; i < moments.size(); ++i) {
    TakeMoment m;
    m.timeMs = moments[i].timeMs;
    m.mark = marks.at(i);
    m.offsetMs = marks.offsetMsAt(i);
    const MomentHearing& hearing = marks.hearingAt(i);
    m.heard = hearing.heard;
    // Only chords with a string count get one; for single notes strings stays empty and is printed
    // as null.
    if (moments[i].notes.size() > 1 && hearing.notes > 0) {
      m.strings = std::pair(hearing.rang, hearing.notes);
      m.silent = hearing.silent;
    }
    take.moments.push_back(m);
  }
  const RunSummary summary = run.summary();
  // Filled by position, so the order must match the fields of totals. Strays come from the run,
  // not from its summary.
  take.totals = {summary.onTime, summary.early, summary.late, summary.missed, run.strays()};
  return take;
}

// Takes NAME=VALUE and returns false, leaving params untouched, for a missing '=', an unknown name
// or a value that is not wholly a number. from_chars also reads "inf" and "nan", hence the
// isfinite test.
bool setVerdictParam(VerdictParams& params, std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  // Maps each accepted name to its member; a field not listed here cannot be set by name.
  const std::pair<const char*, float VerdictParams::*> fields[] = {
      {"leads", &VerdictParams::leads},     {"dominated", &VerdictParams::dominated},
      {"floorDb", &VerdictParams::floorDb}, {"clarity", &VerdictParams::clarity},
      {"struckDb", &VerdictParams::struckDb}, {"onsetDb", &VerdictParams::onsetDb},
      {"chordShare", &VerdictParams::chordShare},  {"harmonicFall", &VerdictParams::harmonicFall},
      {"sameHarmonic", &VerdictParams::sameHarmonic},
      {"learnedSeries", &VerdictParams::learnedSeries}, {"rings", &VerdictParams::rings},
      {"overNeighbours", &VerdictParams::overNeighbours}};
  for (const auto& [field, member] : fields) {
    if (name == field) {
      params.*member = value;
      return true;
    }
  }
  return false;
}

bool setDetectorParam(JudgeOptions& options, std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string name(assignment.substr(0, equals));
  const std::string_view text = assignment.substr(equals + 1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  // Tried on a throwaway DetectorParams, since the real one is built in judgeTake from the song's
  // instrument. The pair is stored and applied there, in the order given.
  if (!DetectorParams{}.set(name, value)) return false;
  options.detector.emplace_back(name, value);
  return true;
}

void writeJudgeLines(const JudgedTake& take, std::ostream& out) {
  using Ordered = nlohmann::ordered_json;
  for (const TakeMoment& m : take.moments) {
    Ordered line;
    line["timeMs"] = m.timeMs;
    // A default-constructed JSON value is null, so every line has the same keys even where nothing
    // was heard.
    line["mark"] = m.mark ? Ordered(std::string(nameOf(*m.mark))) : Ordered();
    // Rounded to a tenth of a millisecond: 12.34 becomes 12.3.
    line["offsetMs"] = m.offsetMs ? Ordered(std::round(*m.offsetMs * 10) / 10) : Ordered();
    line["heard"] = m.heard ? Ordered(*m.heard) : Ordered();
    line["strings"] = m.strings ? Ordered(std::to_string(m.strings->first) + "/" + std::to_string(m.strings->second))
                                : Ordered();
    out << line.dump() << '\n';
  }
  // The totals close the output as one line without timeMs, which tells it apart from the moments.
  Ordered last;
  last["onTime"] = take.totals.onTime;
  last["early"] = take.totals.early;
  last["late"] = take.totals.late;
  last["missed"] = take.totals.missed;
  last["strays"] = take.totals.strays;
  out << last.dump() << '\n';
}

}  // namespace kestrum
