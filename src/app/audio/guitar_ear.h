#pragma once

#include <QByteArray>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/input_names.h"
#include "core/audio/pluck_detector.h"
#include "core/audio/sample_clock.h"
#include "core/music/practice_rules.h"
#include "core/models/instrument.h"
#include "platform/exclusive_path.h"
#include "platform/messenger.h"
#include "platform/playback_engine.h"
#include "platform/recorder.h"
#include "platform/stopwatch.h"

namespace kestrum {

enum class EarSource { cable, irig, mic };

std::string_view nameOf(EarSource source);

// Where the ear is in its life. It hears blocks while starting (the host's first block may come before
// its reply), shared or exclusive.
enum class EarState {
  off,        // not listening: before the first start, after a stop or a failed start
  starting,   // choosing an input and opening it; everything else waits
  shared,     // listening through the recorder, or on nothing when there is no input to hear
  exclusive,  // listening on the host's exclusive path
  stopping,   // waiting for the host to let go of the exclusive path
  disposed,   // final from the call on; its devices are released when dispose's done runs
  lost,       // the sound server went away under the input or output, or has not answered yet:
              // nothing is open, and the ear tries to start again by itself until it can
};

std::string_view nameOf(EarState state);

// What the ear listens to, reported whenever it has started listening (or found nothing).
struct HeardInput {
  std::string label;  // the device in use, or "Off"
  bool speakerAllowed = false;
  bool speakerReady = false;
  std::optional<EarSource> source;
  bool cablePresent = false;
  bool irigPresent = false;
  bool micPresent = false;
  std::optional<std::string> irigSpeaker;  // looked up only when the speaker is not allowed
  bool exclusive = false;
  int delayMs = kSharedDelayMs;  // the route's default input delay
  bool serverLost = false;       // waiting for the sound server: nothing can be heard or played now

  // The key of a stored input delay: label · delayMs; none without a source.
  std::optional<std::string> route() const;
  bool operator==(const HeardInput&) const = default;
};

// The first device, in list order, that is of that kind.
std::optional<InputDevice> deviceFor(const std::vector<InputDevice>& devices, EarSource source);
// The microphone is never chosen unless the player picked it.
std::optional<EarSource> listeningChoice(bool cablePresent, bool irigPresent, bool micPresent,
                                         std::optional<EarSource> chosen, const std::set<EarSource>& off);

// The listening front end: chooses an input (guitar cable, iRig or room microphone), opens it on
// the host's exclusive path or the recorder, finds plucks in what it hears, monitors the guitar on a
// speaker when allowed and plays the count-in click. Everything runs on the UI thread; the
// asynchronous steps re-check after every wait that the ear is still in the state they left it in
// and not destroyed.
class GuitarEar {
 public:
  // Ends an asynchronous step: an error message when it failed.
  using Done = std::function<void(const std::optional<std::string>& error)>;

  // The Qt recorder and playback engine, and the host's exclusive path on the process's messenger.
  GuitarEar();
  // The exclusive path through the host's channels on that messenger.
  GuitarEar(std::unique_ptr<Recorder> recorder, std::unique_ptr<PlaybackEngine> engine, Messenger& messenger);
  GuitarEar(std::unique_ptr<Recorder> recorder, std::unique_ptr<PlaybackEngine> engine,
            std::unique_ptr<ExclusivePath> exclusive);
  ~GuitarEar();
  GuitarEar(const GuitarEar&) = delete;
  GuitarEar& operator=(const GuitarEar&) = delete;

  // A pluck as the detector found it, but with its sampleIndex counted from the first sample this
  // ear heard (over every stream and detector), so that it names one attack for the ear's whole
  // life; ageMs: how long ago it was struck.
  using PluckHandler = std::function<void(const Pluck& pluck, double ageMs)>;

  using SamplesHandler = std::function<void(std::span<const double> samples)>;

  // An attack, reported at once (without evidence).
  PluckHandler onPluck;
  // The same attack again (the same sampleIndex) once its evidence is in.
  PluckHandler onEvidence;
  // Every block as samples in -1 … 1, before the detector hears it.
  SamplesHandler onSamples;
  std::function<void(double level)> onLevel;
  std::function<void(const HeardInput& input)> onReady;

  Instrument instrument() const { return instrument_; }
  // A new instrument, or new strings, get a fresh detector; the open stream stays open and keeps
  // its clock. Strings are the song's open-string MIDI; none means the instrument's standard ones.
  void setInstrument(Instrument instrument, std::span<const int> openStrings = {});
  std::span<const int> openStrings() const;
  bool speakerOn() const { return speakerOn_; }
  void setSpeakerOn(bool on);
  double volume() const { return volume_; }
  void setVolume(double volume);

  // Fails with "The guitar input is not allowed." without permission, or when the recorder cannot
  // start on the chosen device.
  void start(Done done = {});
  // While starting or stopping every step but dispose finishes at once and does nothing.
  // Notices a plugged or unplugged device and restarts on the new choice; never fails.
  void lookForGuitar(Done done = {});
  void restart(Done done = {});
  void stop(Done done = {});
  void dispose(Done done = {});
  // Picking the source in use switches every input off.
  void choose(EarSource source, Done done = {});
  // volume: the click's amplitude, 0 to 1 (the exclusive path's click at once is always at full).
  void click(bool accent, double volume = 1.0);
  // A click heard at heardAtUs on the steady clock (steadyMicros), at a volume of 0 to 1: it starts
  // on that sample of the shared output, or of the host's on its path. One already due sounds at once.
  void clickAt(bool accent, std::int64_t heardAtUs, double volume = 1.0);
  // Every click given to clickAt that has not ended is silenced.
  void cancelClicks();
  // The band's synthesiser, mixed into the shared output whenever it is open.
  void setBandSource(std::shared_ptr<MixSource> source) { _engine->setMixSource(std::move(source)); }
  // Opens the default output for the band where no speaker path did (the room microphone, the
  // host's exclusive path); false when there is none.
  bool openBandOutput();
  std::int64_t outputLatencyUs() const { return _engine->outputLatencyUs(); }
  // The earliest moment (steady clock) a sound asked for now can be heard on its own sample on the
  // shared output; none when that output keeps no clock.
  std::optional<std::int64_t> earliestHeardUs() const {
    return _engine->isInitialised() ? _engine->earliestHeardUs() : std::nullopt;
  }
  // How late the guitar is heard on the speaker on the shared path, from what the capture and the
  // output streams report; none unless the guitar is being monitored there.
  std::optional<double> monitorLatencyMs() const;

  EarState state() const { return _state; }
  bool started() const { return _state == EarState::shared || _state == EarState::exclusive; }
  bool disposed() const { return _state == EarState::disposed; }
  std::optional<EarSource> source() const { return _source; }
  int sampleRate() const { return _sampleRate; }

 private:
  using Step = std::function<void(const std::optional<std::string>& error)>;

  void _start(Step next);
  // The server went away under an open stream: let go of everything and wait for it.
  void _lose();
  // One try at starting again while lost.
  void _recover();
  void _startShared(const InputDevice& device, Step next);
  void _openExclusive(EarSource source, std::function<void(bool opened)> next);
  // A dispose during a wait ends the start: its late steps let go of what they opened.
  bool _stillStarting() const { return _state == EarState::starting; }
  bool _hearing() const;
  bool _recording() const { return _state == EarState::shared && _source.has_value(); }
  // Lets go of what the state `was` held (the host's path, the recorder's stream), then next.
  void _release(EarState was, std::function<void()> next);
  // waitedUs: how long the block waited after it arrived, before it reached the ear.
  void _onBytes(const QByteArray& bytes, std::int64_t waitedUs);
  void _report(const std::string& label, bool exclusive = false);
  void _notePresence(const std::vector<InputDevice>& devices);
  void _listenAfresh();
  void _openSpeaker(bool irig);
  void _closeSpeaker();
  void _play(const QByteArray& bytes);
  void _applySharedVolume();
  std::optional<SoundId> _loadClick(double frequency);
  std::optional<std::string> _irigSpeakerName();

  std::unique_ptr<Recorder> _recorder;
  std::unique_ptr<PlaybackEngine> _engine;
  std::unique_ptr<ExclusivePath> _host;
  // Continuations hold it weakly: once the ear is destroyed they do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Instrument instrument_ = Instrument::bass;
  std::vector<int> strings_;  // empty: the instrument's standard strings
  int _sampleRate = 44100;
  std::unique_ptr<PluckDetector> _detector;
  std::unique_ptr<SampleClock> _clock;  // the stream's: made afresh only with a new stream
  std::int64_t _samplesHeard = 0;        // by the clock
  std::int64_t _detectorFrom = 0;        // samples heard before the detector was made
  std::int64_t _heardInLife = 0;         // every sample this ear heard, whatever the stream
  std::int64_t _detectorOrigin = 0;      // ... of which this many before the detector was made
  Stopwatch _stopwatch;
  EarState _state = EarState::off;
  bool speakerOn_ = false;
  double volume_ = 1.0;
  bool _speakerAllowed = false;
  bool _speakerReady = false;
  int _delayMs = kSharedDelayMs;
  std::set<EarSource> _off = {EarSource::mic};
  std::optional<EarSource> _chosen;
  std::optional<EarSource> _source;
  bool _hadCable = false;
  bool _hadIrig = false;
  bool _cablePresent = false;
  bool _irigPresent = false;
  bool _micPresent = false;
  BlockListening _exclusivePcm;
  std::optional<SoundId> _stream;
  std::unique_ptr<MonitorStream> _monitor;  // the output's short stream, where it has one
  std::optional<VoiceHandle> _streamHandle;
  std::optional<SoundId> _plainClick;
  std::optional<SoundId> _accentClick;
  QTimer _retry;              // tries again while lost
  QTimer _hostWatch;          // notices when the host's blocks stop coming
  std::int64_t _lastHostBlockUs = 0;
  bool _outputWanted = false;  // an output was open when the server went away
  bool _bandOutput = false;    // the band's output is open
  std::vector<double> samples_;  // reused for every block
  std::vector<VoiceHandle> _scheduledClicks;  // on the shared path
  std::vector<Pluck> _plucks;    // ... and what the detector found in it
  std::vector<double> _played;   // ... and what the output played meanwhile, on the microphone
  std::int64_t _playedUntil = -(std::int64_t{1} << 40);  // detector samples: where the output last sounded
  // First reports held until their evidence says whether the app's own sound explains them.
  std::vector<Pluck> _held;
  static constexpr std::size_t kHeldPlucks = 16;
  // The share of an attack's rise the app's own sound must leave unexplained for it to be a player's.
  static constexpr float kPlayerShare = 0.3f;
  void _holdWhileExplained(std::vector<Pluck>& plucks);
};

}  // namespace kestrum
