/*
 * Opens the native file dialog on a parent widget, finds the QFileDialog created there and accepts
 * or rejects it from code. Opening returns before there is an answer; the callback brings it
 * later. A folder set beforehand is where the dialog opens, and an accepted file replaces it with
 * its own folder.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

namespace kestrum {
namespace {

// The outer optional stays empty until the callback has run; the inner one is empty when the
// dialog was cancelled.
struct Asked {
  QFileDialog* dialog = nullptr;
  std::optional<std::optional<QString>> answer;
};

// The callback holds asked by reference, so asked has to be alive when the dialog is answered.
void ask(QWidget& parent, Asked& asked, FileDialog& files) {
  files.openFile(&parent, "Open a Guitar Pro file", "Guitar Pro files", {"gp", "gp5"},
                 [&asked](std::optional<QString> path) { asked.answer = path; });
  asked.dialog = parent.findChild<QFileDialog*>();
}

// The FileDialog is a temporary, gone when this returns, so the open dialog has to answer without
// it.
void ask(QWidget& parent, Asked& asked) { ask(parent, asked, *makeNativeFileDialog()); }

TEST(NativeFileDialog, OffersTheFilesAndGivesThePathChosen) {
  QTemporaryDir folder;
  const QString path = folder.filePath("riff.gp5");
  QFile(path).open(QIODevice::WriteOnly);
  QWidget parent;
  Asked asked;
  ask(parent, asked);
  ASSERT_NE(asked.dialog, nullptr);
  EXPECT_EQ(asked.dialog->windowTitle(), "Open a Guitar Pro file");
  EXPECT_EQ(asked.dialog->nameFilters(), QStringList("Guitar Pro files (*.gp *.gp5)"));
  EXPECT_FALSE(asked.answer) << "the dialog must not block";

  asked.dialog->selectFile(path);
  // accept is protected in QFileDialog, so it is called by name as a slot. It runs directly on
  // this thread, and the answer is there on the next line.
  QMetaObject::invokeMethod(asked.dialog, "accept");
  ASSERT_TRUE(asked.answer);
  EXPECT_EQ(*asked.answer, path);
}

TEST(NativeFileDialog, OpensInTheFolderGivenAndKeepsTheChosenFilesFolder) {
  QTemporaryDir start, other;
  ASSERT_TRUE(QDir(other.path()).mkdir("tabs"));
  const QString path = other.filePath("tabs/riff.gp5");
  QFile(path).open(QIODevice::WriteOnly);
  auto files = makeNativeFileDialog();
  files->setFolder(start.path());
  QWidget parent;
  Asked asked;
  ask(parent, asked, *files);
  ASSERT_NE(asked.dialog, nullptr);
  // Canonical paths, because the temporary folder may be reached through a symbolic link.
  EXPECT_EQ(QFileInfo(asked.dialog->directory().path()).canonicalFilePath(), QFileInfo(start.path()).canonicalFilePath());
  asked.dialog->selectFile(path);
  QMetaObject::invokeMethod(asked.dialog, "accept");
  ASSERT_TRUE(asked.answer && *asked.answer);
  EXPECT_EQ(files->folder(), other.filePath("tabs"));

  // A folder since removed leaves the choice to the platform.
  files->setFolder(other.filePath("gone"));
  Asked again;
  // A fresh parent, so findChild cannot return the first dialog.
  QWidget parent2;
  ask(parent2, again, *files);
  ASSERT_NE(again.dialog, nullptr);
  EXPECT_NE(again.dialog->directory().path(), other.filePath("gone"));
  again.dialog->reject();
  EXPECT_EQ(files->folder(), other.filePath("gone")) << "a cancel keeps the folder as it was";
}

TEST(NativeFileDialog, GivesNothingWhenCancelled) {
  QWidget parent;
  Asked asked;
  ask(parent, asked);
  ASSERT_NE(asked.dialog, nullptr);
  asked.dialog->reject();
  ASSERT_TRUE(asked.answer);
  EXPECT_FALSE(*asked.answer);
}

}  // namespace
}  // namespace kestrum
