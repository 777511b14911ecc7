#include "app/audio/guitar_ear.h"

#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/audio/click_sound.h"
#include "core/audio/wav.h"
#include "platform/band_player.h"

namespace kestrum {

namespace {

constexpr char kNotAllowed[] = "The guitar input is not allowed.";
constexpr int kStreamCapacity = 65536;
// Qt connects to a sound server that went away again a few seconds later; each try here is cheap.
constexpr std::chrono::milliseconds kRetryPeriod{250};
// The host's capture delivers a block every few milliseconds, silence too; none for this long means it
// ended under the ear (the server went away), which the host does not say otherwise.
constexpr std::int64_t kQuietHostUs = 2'000'000;

// 48000 or 44100 when the device offers them, else its first rate. Rates below 1 Hz are nonsense
// from a driver and are passed over.
int _sampleRateFor(const std::optional<InputDevice>& device) {
  // Rates of 96000 and 44100 give 44100, rates of 0 and 32000 give 32000, and no device or no
  // usable rate gives 44100.
  std::vector<int> rates;
  if (device) std::copy_if(device->sampleRatesHz.begin(), device->sampleRatesHz.end(), std::back_inserter(rates),
                           [](int rate) { return rate > 0; });
  for (int preferred : {48000, 44100}) {
    if (std::find(rates.begin(), rates.end(), preferred) != rates.end()) return preferred;
  }
  return rates.empty() ? 44100 : rates.front();
}

// A frequency as the click's name carries it: 1046.5, 1568.0.
std::string decimalText(double value) {
  // 1568 prints as "1568" and gets ".0" added; 1046.5 already has its point.
  QString text = QString::number(value, 'g', 15);
  if (!text.contains('.') && !text.contains('e')) text += ".0";
  return text.toStdString();
}

void finish(const GuitarEar::Done& done, const std::optional<std::string>& error = std::nullopt) {
  if (done) done(error);
}

}  // namespace

std::string_view nameOf(EarSource source) {
  switch (source) {
    case EarSource::cable: return "cable";
    case EarSource::irig: return "irig";
    case EarSource::mic: return "mic";
  }
  return {};
}

std::string_view nameOf(EarState state) {
  switch (state) {
    case EarState::off: return "off";
    case EarState::starting: return "starting";
    case EarState::shared: return "shared";
    case EarState::exclusive: return "exclusive";
    case EarState::stopping: return "stopping";
    case EarState::disposed: return "disposed";
    case EarState::lost: return "lost";
  }
  return {};
}

std::optional<std::string> HeardInput::route() const {
  if (!source) return std::nullopt;
  return label + " \u00B7 " + std::to_string(delayMs);
}

// The first fitting device in the recorder's order wins when several match.
std::optional<InputDevice> deviceFor(const std::vector<InputDevice>& devices, EarSource source) {
  auto fits = [source](const InputDevice& device) {
    switch (source) {
      case EarSource::cable: return isRocksmithCable(device.label);
      case EarSource::irig: return isIrig(device.label);
      case EarSource::mic: return isRoomMic(device.label);
    }
    return false;
  };
  auto found = std::find_if(devices.begin(), devices.end(), fits);
  if (found == devices.end()) return std::nullopt;
  return *found;
}

// A chosen source that is absent or switched off gives none rather than falling back to another.
// Without a choice the cable goes before the iRig, and the microphone is never taken by itself.
std::optional<EarSource> listeningChoice(bool cablePresent, bool irigPresent, bool micPresent,
                                         std::optional<EarSource> chosen, const std::set<EarSource>& off) {
  auto present = [&](EarSource source) {
    switch (source) {
      case EarSource::cable: return cablePresent;
      case EarSource::irig: return irigPresent;
      case EarSource::mic: return micPresent;
    }
    return false;
  };
  auto usable = [&](EarSource source) { return present(source) && !off.contains(source); };
  if (chosen) return usable(*chosen) ? chosen : std::nullopt;
  for (EarSource source : {EarSource::cable, EarSource::irig}) {
    if (usable(source)) return source;
  }
  return std::nullopt;
}

GuitarEar::GuitarEar() : GuitarEar(makeQtRecorder(), makeQtPlaybackEngine(), Messenger::process()) {}

GuitarEar::GuitarEar(std::unique_ptr<Recorder> recorder, std::unique_ptr<PlaybackEngine> engine,
                     Messenger& messenger)
    : GuitarEar(std::move(recorder), std::move(engine), std::make_unique<ExclusiveGuitarClient>(messenger)) {}

GuitarEar::GuitarEar(std::unique_ptr<Recorder> recorder, std::unique_ptr<PlaybackEngine> engine,
                     std::unique_ptr<ExclusivePath> exclusive)
    : _recorder(std::move(recorder)), _engine(std::move(engine)), _host(std::move(exclusive)) {
  _listenAfresh();
  _engine->setOnLost([this] { _lose(); });
  _retry.setInterval(kRetryPeriod);
  QObject::connect(&_retry, &QTimer::timeout, [this] { _recover(); });
  _hostWatch.setInterval(kRetryPeriod);
  QObject::connect(&_hostWatch, &QTimer::timeout, [this] {
    if (_state != EarState::exclusive) return _hostWatch.stop();
    if (_stopwatch.elapsedUs() - _lastHostBlockUs > kQuietHostUs) _lose();
  });
}

GuitarEar::~GuitarEar() {
  alive_.reset();
  _retry.stop();
  _hostWatch.stop();
  _engine->setOnLost(nullptr);
  if (_state == EarState::disposed) return;
  // The owner forgot to dispose: release the devices without waiting for anyone.
  _exclusivePcm.cancel();
  if (_state == EarState::exclusive) _host->stop();
  if (_recording()) _recorder->cancel();
  _state = EarState::disposed;
  _recorder->dispose();
  if (_engine->isInitialised()) _engine->deinit();
}

void GuitarEar::setInstrument(Instrument instrument, std::span<const int> openStrings) {
  std::vector<int> strings(openStrings.begin(), openStrings.end());
  const std::span<const int> standard = openMidi(instrument);
  if (std::equal(strings.begin(), strings.end(), standard.begin(), standard.end())) strings.clear();
  if (instrument == instrument_ && strings == strings_) return;
  instrument_ = instrument;
  strings_ = std::move(strings);
  // The stream runs on: its clock has settled and stays; only the detector starts afresh.
  _detector = std::make_unique<PluckDetector>(instrument_, this->openStrings(), _sampleRate);
  _detectorFrom = _samplesHeard;
  _detectorOrigin = _heardInLife;
}

std::span<const int> GuitarEar::openStrings() const {
  if (strings_.empty()) return openMidi(instrument_);
  return strings_;
}

void GuitarEar::_listenAfresh() {
  _detector = std::make_unique<PluckDetector>(instrument_, openStrings(), _sampleRate);
  _clock = std::make_unique<SampleClock>(_sampleRate);
  _samplesHeard = 0;
  _detectorFrom = 0;
  _detectorOrigin = _heardInLife;
}

bool GuitarEar::_hearing() const {
  return _state == EarState::starting || _state == EarState::shared || _state == EarState::exclusive;
}

void GuitarEar::start(Done done) {
  if (_state != EarState::off) return finish(done);
  _state = EarState::starting;
  std::weak_ptr<bool> alive = alive_;
  _start([this, alive, done](const std::optional<std::string>& error) {
    if (alive.expired()) return;
    if (_state == EarState::starting && error == kSoundServerGone) {
      // Not a failure of the input: the ear waits for the server and starts by itself.
      _state = EarState::shared;
      _lose();
      return finish(done);
    }
    // Ended without opening anything: a failure, or a dispose meanwhile (which stays).
    if (_state == EarState::starting) _state = EarState::off;
    finish(done, error);
  });
}

void GuitarEar::_lose() {
  const EarState was = _state;
  if (was != EarState::shared && was != EarState::exclusive) return;
  _outputWanted = _outputWanted || _speakerReady || _bandOutput;
  _state = EarState::lost;
  // Nothing waits for the host: it lets go on its own time, and a later start asks it afresh.
  _exclusivePcm.cancel();
  if (was == EarState::exclusive) _host->stop();
  if (was == EarState::shared && _source) _recorder->cancel();
  _closeSpeaker();
  _source.reset();
  _report("Off");
  _retry.start();
}

void GuitarEar::_recover() {
  if (_state != EarState::lost) return _retry.stop();
  _state = EarState::starting;
  std::weak_ptr<bool> alive = alive_;
  _start([this, alive](const std::optional<std::string>& error) {
    if (alive.expired() || _state == EarState::disposed) return;
    if (_state == EarState::starting) {
      // Still gone, or the input failed in another way: try again shortly either way.
      _state = EarState::lost;
      if (error != kSoundServerGone) _report("Off");
      return;
    }
    // Listening again; the monitoring and the band's output come back with it, or the server is
    // not quite back yet (its devices come one by one) and the whole start is tried again.
    const bool speakerBack = _state == EarState::exclusive || !_speakerAllowed || _speakerReady;
    if (_outputWanted && (!speakerBack || (!_engine->isInitialised() && !openBandOutput()))) {
      _lose();
      return;
    }
    _outputWanted = false;
    _retry.stop();
  });
}

void GuitarEar::_start(Step next) {
  if (!_recorder->hasPermission()) return next(kNotAllowed);
  if (!_recorder->serverAnswered()) return next(kSoundServerGone);
  if (!_stillStarting()) return next(std::nullopt);
  const std::vector<InputDevice> devices = _recorder->inputDevices();
  if (!_stillStarting()) return next(std::nullopt);

  _notePresence(devices);
  _source = listeningChoice(_cablePresent, _irigPresent, _micPresent, _chosen, _off);
  const std::optional<InputDevice> device = _source ? deviceFor(devices, *_source) : std::nullopt;
  _sampleRate = _sampleRateFor(device);
  _listenAfresh();
  _speakerAllowed = speakerOn_ = _source == EarSource::cable || _source == EarSource::irig;
  _delayMs = kSharedDelayMs;

  if (!_source || !device) {
    _source.reset();
    _state = EarState::shared;
    _report("Off");
    return next(std::nullopt);
  }
  const bool tryExclusive =
      _source == EarSource::cable || (_source == EarSource::irig && !_cablePresent);
  if (!tryExclusive) return _startShared(*device, next);
  std::weak_ptr<bool> alive = alive_;
  _openExclusive(*_source, [this, alive, device = *device, next](bool opened) {
    if (alive.expired()) return;
    if (opened) return next(std::nullopt);
    _startShared(device, next);
  });
}

void GuitarEar::_startShared(const InputDevice& device, Step next) {
  if (!_stillStarting()) return next(std::nullopt);
  if (_speakerAllowed) _openSpeaker(_source == EarSource::irig);
  if (!_stillStarting()) return next(std::nullopt);

  RecordConfig config;
  config.deviceId = device.id;
  config.sampleRateHz = _sampleRate;
  const std::optional<std::string> failure = _recorder->start(
      config, [this](const QByteArray& bytes, std::int64_t waitedUs) { _onBytes(bytes, waitedUs); },
      [this](const std::string& error) {
        // The server went away: the ear waits for it and starts again. Any other failing stream just
        // stops delivering; the next look for the guitar notices the device.
        if (error == kSoundServerGone) _lose();
      });
  if (failure) return next(failure);
  if (!_stillStarting()) {
    _recorder->cancel();
    return next(std::nullopt);
  }
  // Sized by the blocks the capture stream was granted, so only once it runs.
  if (_speakerReady && _recorder->blockUs()) {
    _monitor = _engine->openMonitorStream(*_recorder->blockUs());
    _applySharedVolume();
  }
  _state = EarState::shared;
  _report(device.label);
  next(std::nullopt);
}

void GuitarEar::_openExclusive(EarSource source, std::function<void(bool opened)> next) {
  // Listen before the host starts, so that the first block is not lost.
  _exclusivePcm = _host->listenToBlocks([this](const QByteArray& bytes) { _onBytes(bytes, 0); });
  std::weak_ptr<bool> alive = alive_;
  _host->start([this, alive, source, next](const ExclusiveOpen& open) {
    if (alive.expired()) return;
    const bool fits =
        open.ok && open.sampleRate >= 1 && isRocksmithCable(open.name) == (source == EarSource::cable);
    if (!_stillStarting() || !fits) {
      _exclusivePcm.cancel();
      _host->stop([alive, next] {
        if (!alive.expired()) next(false);
      });
      return;
    }
    _state = EarState::exclusive;
    _sampleRate = open.sampleRate;
    _listenAfresh();
    _delayMs = open.renderExclusive ? kExclusiveRenderDelayMs : kExclusiveCaptureDelayMs;
    _speakerReady = true;
    _host->setVolume(volume_);
    _lastHostBlockUs = _stopwatch.elapsedUs();
    _hostWatch.start();
    _report(open.name, true);
    next(true);
  });
}

void GuitarEar::_release(EarState was, std::function<void()> next) {
  _exclusivePcm.cancel();
  if (was == EarState::exclusive) {
    std::weak_ptr<bool> alive = alive_;
    _host->stop([alive, next] {
      if (!alive.expired()) next();
    });
    return;
  }
  if (was == EarState::shared && _source) _recorder->cancel();
  next();
}

void GuitarEar::stop(Done done) {
  const EarState was = _state;
  switch (was) {
    case EarState::lost:
      _retry.stop();
      _state = EarState::off;
      return finish(done);
    // Nothing to stop, or (while starting) the start must end first, as for every other step.
    case EarState::off:
    case EarState::starting:
    case EarState::stopping:
    case EarState::disposed: return finish(done);
    case EarState::shared:
    case EarState::exclusive: break;
  }
  _state = EarState::stopping;
  _release(was, [this, done] {
    if (_state == EarState::stopping) _state = EarState::off;  // a dispose meanwhile stays
    finish(done);
  });
}

void GuitarEar::restart(Done done) {
  if (_state == EarState::disposed || _state == EarState::starting || _state == EarState::stopping)
    return finish(done);
  std::weak_ptr<bool> alive = alive_;
  stop([this, alive, done](const std::optional<std::string>&) {
    if (alive.expired()) return;
    _closeSpeaker();
    start(done);
  });
}

void GuitarEar::dispose(Done done) {
  const EarState was = _state;
  if (was == EarState::disposed) return finish(done);
  _state = EarState::disposed;
  _retry.stop();
  _hostWatch.stop();
  _release(was, [this, done] {
    _closeSpeaker();
    _recorder->dispose();
    finish(done);
  });
}

void GuitarEar::choose(EarSource source, Done done) {
  if (_state == EarState::disposed || _state == EarState::starting || _state == EarState::stopping)
    return finish(done);
  if (_source == source) {
    _chosen.reset();
    _off = {EarSource::cable, EarSource::irig, EarSource::mic};
  } else {
    _chosen = source;
    _off = {EarSource::cable, EarSource::irig, EarSource::mic};
    _off.erase(source);
  }
  restart(std::move(done));
}

void GuitarEar::lookForGuitar(Done done) {
  auto busy = [this] {
    return _state == EarState::disposed || _state == EarState::starting || _state == EarState::stopping;
  };
  if (busy()) return finish(done);
  if (_state == EarState::lost) {
    _recover();
    return finish(done);
  }
  const std::vector<InputDevice> devices = _recorder->inputDevices();
  if (busy()) return finish(done);
  _notePresence(devices);
  if (listeningChoice(_cablePresent, _irigPresent, _micPresent, _chosen, _off) == _source && started()) {
    return finish(done);
  }
  restart([done](const std::optional<std::string>&) { finish(done); });
}

// Compares this look with the last one to tell a newly plugged interface from one that was there
// all along. A cable already present when the microphone was picked therefore does not take over.
void GuitarEar::_notePresence(const std::vector<InputDevice>& devices) {
  auto any = [&](bool (*test)(std::string_view)) {
    return std::any_of(devices.begin(), devices.end(), [test](const InputDevice& d) { return test(d.label); });
  };
  const bool cable = any(isRocksmithCable);
  const bool irig = any(isIrig);
  // A newly plugged interface takes over from a picked microphone.
  if (cable && !_hadCable && _chosen == EarSource::mic) {
    _chosen = EarSource::cable;
    _off = {EarSource::irig, EarSource::mic};
  } else if (irig && !_hadIrig && !cable && _chosen == EarSource::mic) {
    _chosen = EarSource::irig;
    _off = {EarSource::cable, EarSource::mic};
  }
  // Unplugging forgets that the cable was switched off, so plugging it in again lets it be chosen
  // by itself.
  if (!cable) {
    _off.erase(EarSource::cable);
    if (_chosen == EarSource::cable) _chosen.reset();
  }
  if (!irig) {
    _off.erase(EarSource::irig);
    if (_chosen == EarSource::irig) _chosen.reset();
  }
  _hadCable = _cablePresent = cable;
  _hadIrig = _irigPresent = irig;
  _micPresent = any(isRoomMic);
}

void GuitarEar::_onBytes(const QByteArray& bytes, std::int64_t waitedUs) {
  if (!_hearing()) return;
  const std::int64_t arrivedUs = _stopwatch.elapsedUs() - waitedUs;
  _lastHostBlockUs = arrivedUs;
  _play(bytes);

  const auto count = std::size_t(bytes.size() / 2);
  if (count == 0) return;
  samples_.resize(count);
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
  double sumOfSquares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample = std::int16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
    samples_[i] = sample / 32768.0;
    sumOfSquares += samples_[i] * samples_[i];
  }
  std::weak_ptr<bool> alive = alive_;
  if (onLevel) {
    onLevel(std::sqrt(sumOfSquares / double(count)));
    if (alive.expired() || !_hearing()) return;
  }

  if (onSamples) {
    onSamples(samples_);
    if (alive.expired() || !_hearing()) return;
  }

  // Through a microphone the room brings back what the app itself plays (the band, the guide, the
  // clicks): the detector is told what that was, as the output says it was heard, and the attacks
  // it explains are no player's.
  bool played = false;
  if (_source == EarSource::mic && _engine->isInitialised()) {
    _played.resize(count);
    const std::int64_t firstUs = arrivedUs - std::int64_t(double(count) * 1e6 / _sampleRate);
    played = _engine->heardOutput(_stopwatch.elapsedUs() - firstUs, _sampleRate, _played);
    const auto loud = std::find_if(_played.rbegin(), _played.rend(), [](double x) { return std::abs(x) > 1e-4; });
    if (played && loud != _played.rend()) {
      _playedUntil = _detector->inputSamples() + std::int64_t(_played.rend() - loud);
    }
  }
  _plucks.clear();
  _detector->hear(samples_, played ? std::span<const double>(_played) : std::span<const double>(), _plucks);
  // Handed over by value: a callback may start a new detector and hear again.
  std::vector<Pluck> plucks = _plucks;
  _holdWhileExplained(plucks);
  _samplesHeard += std::int64_t(count);
  _heardInLife += std::int64_t(count);
  _clock->arrived(arrivedUs, _samplesHeard);
  // Read before the callbacks: one of them may change the instrument, and so where the detector counts from.
  const double originUs = _clock->originUs();
  const double rate = _clock->sampleRate();
  const std::int64_t from = _detectorFrom;
  const std::int64_t origin = _detectorOrigin;
  for (Pluck& pluck : plucks) {
    const PluckHandler& tell = pluck.evidence ? onEvidence : onPluck;
    if (!tell) continue;
    // Counted to this moment, not to the block's arrival: hearing the block and the callbacks before
    // took time, a long time when the machine is busy, and the receiver measures from now.
    const double ageMs =
        (double(_stopwatch.elapsedUs()) - (double(from + pluck.sampleIndex) * 1e6 / rate + originUs)) / 1000.0;
    pluck.sampleIndex += origin;
    tell(pluck, ageMs);
    if (alive.expired() || !_hearing()) return;
  }
}

// While the app sounds into the microphone, an attack is told only once its evidence shows that
// what the app played does not explain it, and then together with that evidence; an explained one
// is not told at all.
void GuitarEar::_holdWhileExplained(std::vector<Pluck>& plucks) {
  const std::int64_t near = _sampleRate / 2;
  // One whose evidence never came (a detector made afresh counts from 0 again) is let go.
  const std::int64_t now = _detector->inputSamples();
  std::erase_if(_held, [&](const Pluck& p) {
    return p.sampleIndex > now || now - p.sampleIndex > 2 * _detector->evidenceDelaySamples() + near;
  });
  std::vector<Pluck> told;
  for (Pluck& pluck : plucks) {
    const bool sounding = _source == EarSource::mic && _playedUntil >= pluck.sampleIndex - near;
    if (!pluck.evidence) {
      if (!sounding) {
        told.push_back(std::move(pluck));
      } else if (_held.size() < kHeldPlucks) {
        _held.push_back(pluck);
      }
      continue;
    }
    const auto first = std::find_if(_held.begin(), _held.end(), [&](const Pluck& p) { return p.sampleIndex == pluck.sampleIndex; });
    const bool wasHeld = first != _held.end();
    const bool own = pluck.evidence->leader() && pluck.evidence->unexplained >= kPlayerShare;
    if (wasHeld && own) {
      for (auto p = _held.begin(); p != _held.end(); ++p) {
        if (p->sampleIndex == pluck.sampleIndex) told.push_back(*p);
      }
    }
    if (!wasHeld || own) told.push_back(std::move(pluck));
    std::erase_if(_held, [&](const Pluck& p) { return p.sampleIndex == pluck.sampleIndex; });
  }
  plucks = std::move(told);
}

void GuitarEar::_report(const std::string& label, bool exclusive) {
  if (!onReady) return;
  HeardInput input;
  input.label = label;
  input.speakerAllowed = _speakerAllowed;
  input.speakerReady = _speakerReady;
  input.source = _source;
  input.cablePresent = _cablePresent;
  input.irigPresent = _irigPresent;
  input.micPresent = _micPresent;
  if (!_speakerAllowed) input.irigSpeaker = _irigSpeakerName();
  input.exclusive = exclusive;
  input.delayMs = _delayMs;
  input.serverLost = _state == EarState::lost;
  onReady(input);
}

std::optional<std::string> GuitarEar::_irigSpeakerName() {
  for (const PlaybackDevice& device : _engine->playbackDevices()) {
    if (isIrig(device.name)) return device.name;
  }
  return std::nullopt;
}

void GuitarEar::_openSpeaker(bool irig) {
  const std::optional<std::string> device = irig ? _irigSpeakerName() : std::nullopt;
  if (!_engine->init(device, _sampleRate)) return _closeSpeaker();
  if (_state != EarState::starting) {
    _engine->deinit();
    return;
  }
  _stream = _engine->createBufferStream(_sampleRate, kStreamCapacity);
  if (_stream) _streamHandle = _engine->play(*_stream, speakerOn_ ? volume_ : 0.0);
  if (_streamHandle) _plainClick = _loadClick(ClickSound::kPlainHz);
  if (_plainClick) _accentClick = _loadClick(ClickSound::kAccentHz);
  if (!_accentClick) return _closeSpeaker();
  _speakerReady = true;
}

void GuitarEar::_closeSpeaker() {
  _speakerReady = false;
  _bandOutput = false;
  _monitor.reset();
  _scheduledClicks.clear();
  _stream.reset();
  _streamHandle.reset();
  _plainClick.reset();
  _accentClick.reset();
  if (_engine->isInitialised()) _engine->deinit();
}

std::optional<SoundId> GuitarEar::_loadClick(double frequency) {
  const std::vector<std::uint8_t> wav = wavBytes(clickPcm(_sampleRate, frequency), _sampleRate);
  return _engine->loadWav("click-" + decimalText(frequency) + ".wav",
                          QByteArray(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size())));
}

void GuitarEar::_play(const QByteArray& bytes) {
  if (!speakerOn_ || !_speakerReady || !_stream || bytes.isEmpty()) return;
  if (_monitor) return _monitor->write(bytes);
  // More than 80 ms waiting means the output fell behind: drop it rather than lag further.
  const std::optional<std::int64_t> buffered = _engine->bufferedSize(*_stream);
  if (buffered && *buffered > _sampleRate * 80 / 1000) _engine->resetStream(*_stream);
  _engine->appendToStream(*_stream, bytes);
}

std::optional<double> GuitarEar::monitorLatencyMs() const {
  if (!_recording() || !speakerOn_ || !_speakerReady || !_stream || !_engine->isInitialised()) return std::nullopt;
  // A block is gathered whole before it leaves the capture stream, then waits in the monitoring
  // buffer, then in the output.
  const std::int64_t captureUs = _recorder->blockUs().value_or(0);
  if (_monitor) return double(captureUs + _monitor->latencyUs()) / 1000.0;
  const std::int64_t waitingUs = _engine->bufferedSize(*_stream).value_or(0) * 1'000'000 / _sampleRate;
  return double(captureUs + waitingUs + _engine->outputLatencyUs()) / 1000.0;
}

void GuitarEar::_applySharedVolume() {
  if (!_streamHandle || !_engine->isInitialised()) return;
  // With a monitoring stream of its own, the buffer stream stays silent.
  _engine->setVolume(*_streamHandle, speakerOn_ && !_monitor ? volume_ : 0.0);
  if (_monitor) _monitor->setVolume(speakerOn_ ? volume_ : 0.0);
}

void GuitarEar::setSpeakerOn(bool on) {
  if (on && !_speakerAllowed) {
    speakerOn_ = false;
    if (_state == EarState::exclusive) _host->setSpeaker(false);
    return;
  }
  speakerOn_ = on;
  if (_state == EarState::exclusive) {
    _host->setSpeaker(on);
  } else if (_speakerReady && _streamHandle && _stream && _engine->isInitialised()) {
    // Whatever waited while the speaker was off is stale.
    if (on) _engine->resetStream(*_stream);
    _applySharedVolume();
  }
}

void GuitarEar::setVolume(double volume) {
  if (std::isnan(volume)) return;
  volume_ = std::clamp(volume, 0.0, 1.0);
  if (_state == EarState::exclusive) {
    _host->setVolume(volume_);
  } else {
    _applySharedVolume();
  }
}

bool GuitarEar::openBandOutput() {
  if (_engine->isInitialised()) return true;
  if (_state == EarState::disposed) return false;
  _bandOutput = _engine->init(std::nullopt, _sampleRate);
  return _bandOutput;
}

void GuitarEar::clickAt(bool accent, std::int64_t heardAtUs, double volume) {
  if (!_speakerAllowed || !_speakerReady) return;
  if (_state == EarState::exclusive) {
    // The host starts it on the sample of its own output that is heard then.
    _host->clickAt({accent, heardAtUs, std::clamp(volume, 0.0, 1.0)});
    return;
  }
  if (!_engine->isInitialised()) return;
  const std::optional<SoundId> sound = accent ? _accentClick : _plainClick;
  if (!sound) return;
  if (const std::optional<VoiceHandle> voice = _engine->playAt(*sound, std::clamp(volume, 0.0, 1.0), heardAtUs)) {
    // A click lasts 30 ms and is planned a fraction of a second ahead: a few handles cover them all.
    if (_scheduledClicks.size() >= 16) _scheduledClicks.erase(_scheduledClicks.begin());
    _scheduledClicks.push_back(*voice);
  }
}

void GuitarEar::cancelClicks() {
  if (_state == EarState::exclusive) _host->cancelClicks();
  if (_engine->isInitialised()) {
    for (VoiceHandle voice : _scheduledClicks) _engine->stopVoice(voice);
  }
  _scheduledClicks.clear();
}

void GuitarEar::click(bool accent, double volume) {
  if (!_speakerAllowed || !_speakerReady) return;
  if (_state == EarState::exclusive) {
    _host->click(accent);
  } else if (_engine->isInitialised()) {
    if (const std::optional<SoundId> sound = accent ? _accentClick : _plainClick) _engine->play(*sound, std::clamp(volume, 0.0, 1.0));
  }
}

}  // namespace kestrum
