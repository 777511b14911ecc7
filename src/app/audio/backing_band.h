#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "core/data/song_mix.h"
#include "core/music/band_scheduler.h"
#include "core/music/click_plan.h"
#include "core/music/notifier.h"
#include "core/music/practice_run.h"
#include "platform/band_player.h"

namespace kestrum {

// The band, the guide, the count-in and the metronome beside a practice run: follows the run every
// frame, keeps the player's choices in the settings, and starts without the band on the room
// microphone, which would hear it. Clicks are planned ahead and handed to the ear for the moment they
// will be heard, so that the output starts each on its own sample.
class BackingBand {
 public:
  // The SoundFont loads in the background from now on; without one the band stays silent.
  BackingBand(SettingsStore& store, GuitarEar& ear, std::optional<std::string> soundFont = installedSoundFont());
  ~BackingBand();
  BackingBand(const BackingBand&) = delete;
  BackingBand& operator=(const BackingBand&) = delete;

  // Plays with this SoundFont from now on instead of the installed one (tools measure with a font
  // made for checking).
  void useSoundFont(const std::string& path);
  // The run whose song and transport the band follows; it must outlive the band or be replaced.
  void setRun(PracticeRun* run);
  // After every advance of the run.
  void onFrame();
  // The ear started listening (or found nothing).
  void onInput(const HeardInput& input);

  bool on() const { return on_; }
  bool guide() const { return store_.band().guide; }
  bool metronome() const { return store_.band().metronome; }
  void setOn(bool on);
  // The current song's mix. A song starts from the volumes last chosen, every track at full,
  // unless its own mix is recalled; each change is kept as the new starting point and handed to
  // the song's keeper.
  const SongMix& mix() const { return mix_; }
  double volume() const { return mix_.band; }
  double guideVolume() const { return mix_.guide; }
  double metronomeVolume() const { return mix_.metronome; }
  void setVolume(double volume);
  void setGuideVolume(double volume);
  void setMetronomeVolume(double volume);
  // track: an index into the song's band tracks.
  void setTrackMix(int track, const TrackMix& mix);
  TrackMix trackMix(int track) const;
  // The song's band tracks that play beside the player (not its own), with notes, in order.
  std::vector<int> mixedTracks() const;
  std::string trackName(int track) const;
  // The mix the current song was last left with (none: start afresh), and who keeps its changes.
  using KeepMix = std::function<void(const SongMix&)>;
  void recallMix(const std::optional<SongMix>& mix, KeepMix keep);
  // The current song's band level in dB, so that at full volume it is as loud as the click (the
  // faders turn it down from there): measured on a thread of its own when the song comes, unless a
  // level kept for the same SoundFont is recalled. 0 until known.
  double levelDb() const { return levelDb_; }
  // The level the current song was kept with (none, or another SoundFont's: measured anew), and who
  // keeps a level measured for it.
  using KeepLevel = std::function<void(const BandLevel&)>;
  void recallLevel(const std::optional<BandLevel>& kept, KeepLevel keep);
  void setGuide(bool guide);
  void setMetronome(bool metronome);
  // Listening through the room microphone, which would hear the band.
  bool roomMic() const { return roomMic_; }
  // The song has other parts to play.
  bool hasBand() const;
  // The song knows which of its tracks is the player's own.
  bool hasGuide() const;
  Notifier& changes() { return changes_; }

  BandPlayer* player() { return player_.get(); }

 private:
  void follow();
  void publish();
  void mixChanged();
  SongMix freshMix() const;
  void planClicks();
  void measureLevel();
  void levelMeasured(unsigned measure, const BandLevel& level);
  void openOutputIfNeeded();
  // With the band playing along the run starts at the song's beginning, so its intro is heard;
  // without it, at the player's first note.
  void placeStart();

  SettingsStore& store_;
  GuitarEar& ear_;
  std::shared_ptr<BandPlayer> player_;
  PracticeRun* run_ = nullptr;
  Subscription songLoaded_;
  Subscription transport_;
  TimelinePtr timeline_;
  bool on_ = false;
  bool roomMic_ = false;
  std::uint32_t epoch_ = 0;
  bool wasPlaying_ = false;
  std::optional<double> countInStartMs_;
  SongMix mix_;
  KeepMix keepMix_;
  ClickPlan clickPlan_;
  Notifier changes_;

  std::string soundFont_;
  double levelDb_ = 0;
  std::optional<BandLevel> measured_;  // for the current song
  KeepLevel keepLevel_;
  unsigned measure_ = 0;  // counts the measurements asked for; a late one is passed over
  struct Measuring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Measuring> measuring_;  // the current one and any still winding down
  QObject receiver_;  // the measured level comes back on the thread that made the band
};

}  // namespace kestrum
