/*
 * Opens the native file dialog under a parent widget, finds the QFileDialog among the parent's
 * children and accepts or rejects it from code, then checks the path handed to the callback.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

namespace kestrum {
namespace {

// The outer optional is empty until the callback runs; the inner one is empty when it ran without
// a path.
struct Asked {
  QFileDialog* dialog = nullptr;
  std::optional<std::optional<QString>> answer;
};

void ask(QWidget& parent, Asked& asked) {
  makeNativeFileDialog()->openFile(&parent, "Open a Guitar Pro file", "Guitar Pro files", {"gp", "gp5"},
                  [&asked](std::optional<QString> path) { asked.answer = path; });
  asked.dialog = parent.findChild<QFileDialog*>();
}

TEST(NativeFileDialog, OffersTheFilesAndGivesThePathChosen) {
  QTemporaryDir folder;
  const QString path = folder.filePath("riff.gp5");
  // Creates the file, so that the dialog has an existing one to accept.
  QFile(path).open(QIODevice::WriteOnly);
  QWidget parent;
  Asked asked;
  ask(parent, asked);
  ASSERT_NE(asked.dialog, nullptr);
  EXPECT_EQ(asked.dialog->windowTitle(), "Open a Guitar Pro file");
  EXPECT_EQ(asked.dialog->nameFilters(), QStringList("Guitar Pro files (*.gp *.gp5)"));
  EXPECT_FALSE(asked.answer) << "the dialog must not block";

  asked.dialog->selectFile(path);
  // Called by name because accept() is protected in QFileDialog.
  QMetaObject::invokeMethod(asked.dialog, "accept");
  ASSERT_TRUE(asked.answer);
  EXPECT_EQ(*asked.answer, path);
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
