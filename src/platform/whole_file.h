#pragma once

#include <QByteArray>
#include <QString>

namespace kestrum {

// A file written whole or not at all. reason says why not, for the player ("the disk is full").
struct FileWrite {
  bool ok = true;
  QString reason;
};

// Writes content to a temporary file beside path, flushes and syncs it, and only then renames it
// over path: on any failure the old file stays exactly as it was.
FileWrite writeWholeFile(const QString& path, const QByteArray& content);

// Why a write in folder failed, from the system's error number: "the disk is full", "the disk is
// read-only", "Kestrum may not write to …", or the system's own words.
QString writeFailureReason(int systemError, const QString& folder);

}  // namespace kestrum
