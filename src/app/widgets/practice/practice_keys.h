#pragma once

#include <QKeySequence>
#include <QString>

namespace kestrum::keys {

// The practice screen's keys for its buttons, beside Space, R, L and the speed keys. The buttons'
// tooltips name them, so they are kept in one place.
inline const QKeySequence kOpen{Qt::CTRL | Qt::Key_O};
inline const QKeySequence kSongs{Qt::Key_S};
inline const QKeySequence kProgress{Qt::Key_P};
inline const QKeySequence kChords{Qt::Key_C};  // Chords, and back to the song
inline const QKeySequence kTune{Qt::Key_T};
inline const QKeySequence kBand{Qt::Key_J};  // jam along: B loops the bar
inline const QKeySequence kMetronome{Qt::Key_M};
inline const QKeySequence kLoopBar{Qt::Key_B};  // loop the bar under the playhead; again, widen it
inline const QKeySequence kBarBack{Qt::Key_Left};
inline const QKeySequence kBarForward{Qt::Key_Right};
inline const QKeySequence kNeck{Qt::Key_N};  // the next wood of the fretboard
inline const QKeySequence kAddChord{Qt::Key_Return};  // on a focused card of the chord palette

// "Open a Guitar Pro file (Ctrl+O)": a tooltip that ends with its key, as the player types it.
QString withKey(const QString& tip, const QKeySequence& key);

}  // namespace kestrum::keys
