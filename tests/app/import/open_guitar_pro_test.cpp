/*
 * Checks the wording around opening a Guitar Pro file: the title made from a file name, the
 * sentence shown for a failure, and the note count label. The path cases go through
 * failureOpening, which calls guitarProFileBytes and passes whatever it throws to
 * openFailureMessage. When given a user id, it makes the same call in a forked child running as
 * that user and brings the answer back through a pipe.
 */
#include "app/import/open_guitar_pro.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "app/import/track_chooser.h"
#include "core/models/player_error.h"

namespace kestrum {
namespace {

TEST(FallbackTitle, DropsOnlyTheLastExtension) {
  // "riff." keeps its dot because nothing follows it to drop, and "my.song.gpx" loses just the
  // part after its last dot.
  const std::pair<const char*, const char*> cases[] = {
      {"riff.gp5", "riff"}, {"my.song.gpx", "my.song"}, {"riff", "riff"}, {"riff.", "riff."}, {"Für Elise.gp", "Für Elise"},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(fallbackTitle(QString::fromUtf8(name)), title) << name;
}

TEST(OpenFailureMessage, ShowsPlayerMessagesAndHidesTheRest) {
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(PlayerError::format(kNoGuitarNotes))), kNoGuitarNotes);
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(PlayerError::state("Another file is still being read."))),
            "Another file is still being read.");
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(std::runtime_error("cannot open /x.gp5"))),
            "Could not read that file.");
  // A thrown int is no std::exception and carries no text, so it has to end at the general
  // sentence.
  EXPECT_EQ(openFailureMessage(std::make_exception_ptr(42)), "Could not read that file.");
}

// What the Open flow says of a path it cannot read, run as the given user (root reads anything).
std::string failureOpening(const QString& path, std::optional<uid_t> as = std::nullopt) {
  const auto message = [&path]() -> std::string {
    try {
      guitarProFileBytes(path);
      return "read";
    } catch (...) {
      return openFailureMessage(std::current_exception());
    }
  };
  if (!as) return message();
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither goes on with the remaining tests nor runs the
  // parent's exit handlers.
  if (child == 0) {
    ::close(pipe[0]);
    // The group changes first: once setuid has given up root, setgid would be refused.
    const std::string said = ::setgid(*as) == 0 && ::setuid(*as) == 0 ? message() : "cannot change user";
    [[maybe_unused]] const auto written = ::write(pipe[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[256];
  // read returns 0 once every write end is closed, so the parent has to close its own copy before
  // this loop or it would wait forever.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return said;
}

TEST(OpenGuitarProFile, SaysWhyAPathCannotBeRead) {
  QTemporaryDir dir;
  // A temporary folder is private to its owner. Opening it to others makes the file's own
  // permissions the reason for the refusal, not the folder's.
  QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
  QDir(dir.path()).mkdir("songs.gp5");
  const QString locked = dir.filePath("locked.gp5");
  QFile file(locked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("FICHIER GUITAR PRO v5.00");
  file.close();
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  EXPECT_EQ(failureOpening(dir.filePath("songs.gp5")), "That is a folder, not a Guitar Pro file.");
  EXPECT_EQ(failureOpening(dir.filePath("gone.gp5")), "That file is no longer there.");
  EXPECT_EQ(failureOpening(locked), "read") << "its owner may";
  // Another user may not; as root the test plays that user itself.
  const std::optional<uid_t> other = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
  // The skip comes after the checks that need no second user, so those run for everyone.
  if (!other) GTEST_SKIP() << "needs root to read as another user";
  EXPECT_EQ(failureOpening(locked, other), "Kestrum may not read that file: its permissions do not allow it.");
}

TEST(NoteCountText, SaysNoteForOne) {
  EXPECT_EQ(noteCountText(1), "1 note");
  EXPECT_EQ(noteCountText(2), "2 notes");
  EXPECT_EQ(noteCountText(0), "0 notes");
}

}  // namespace
}  // namespace kestrum
