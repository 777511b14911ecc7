/*
 * Checks the small text helpers around opening a file: the title taken from a file name, the
 * message shown for a caught failure, and the wording of a note count.
 */
#include "app/import/open_guitar_pro.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/import/track_chooser.h"
#include "core/models/player_error.h"

namespace kestrum {
namespace {

TEST(FallbackTitle, DropsOnlyTheLastExtension) {
  // A name that ends in a bare dot keeps it, and a name without a dot comes back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"riff.gp5", "riff"}, {"my.song.gpx", "my.song"}, {"riff", "riff"}, {"riff.", "riff."}, {"Für Elise.gp", "Für Elise"},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(fallbackTitle(QString::fromUtf8(name)), title) << name;
}

TEST(OpenFailureMessage, ShowsPlayerMessagesAndHidesTheRest) {
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(PlayerError::format(kNoGuitarNotes))), kNoGuitarNotes);
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(PlayerError::state("Another file is still being read."))),
            "Another file is still being read.");
  // The exception text holds a path, which must not reach the player, so just the general sentence
  // comes back.
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(std::runtime_error("cannot open /x.gp5"))),
            "Could not read that file.");
  // A thrown value that is no std::exception must be handled as well.
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(42)), "Could not read that file.");
}

TEST(NoteCountText, SaysNoteForOne) {
  EXPECT_EQ(noteCountText(1), "1 note");
  EXPECT_EQ(noteCountText(2), "2 notes");
  EXPECT_EQ(noteCountText(0), "0 notes");
}

}  // namespace
}  // namespace kestrum
