/*
 * Appends a key in brackets to a tooltip, showing the left and right keys as arrow characters
 * instead of their native names.
 */
#include "app/widgets/practice/practice_keys.h"

namespace kestrum::keys {

QString withKey(const QString& tip, const QKeySequence& key) {
  QString text = key.toString(QKeySequence::NativeText);
  if (key == QKeySequence(Qt::Key_Left)) text = QStringLiteral("\u2190");
  if (key == QKeySequence(Qt::Key_Right)) text = QStringLiteral("\u2192");
  return tip + QStringLiteral(" (") + text + QLatin1Char(')');
}

}  // namespace kestrum::keys
