/*
 * Builds a row with one checkable button per wood in neckThemes() and hands the chosen wood to the
 * onPick_ callback, whether it was clicked or stepped to by pickNext. The picker stores no
 * selection of its own: the checked button is the only record, and pickNext reads it to find its
 * starting point. A click toggles just the clicked button, so setSelected has to follow a pick to
 * bring the whole row in line with the stored wood.
 */
#include "app/widgets/practice/neck_picker.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <span>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"
#include "app/widgets/practice/practice_keys.h"

namespace kestrum {

using colors::qcolor;

namespace {

// A wood swatch and its name; the stored wood wears a gold outline.
class NeckButton : public QAbstractButton {
 public:
  // Keeps its own copy of the theme, so setSelected and pickNext can compare woods by value.
  NeckButton(const NeckTheme& theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setObjectName(QStringLiteral("neck-") + qstr(theme.name).toLower());
    setText(qstr(theme.name));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(sansFont(13, 600));
    setToolTip(keys::withKey(QStringLiteral("%1 fretboard, or the next wood").arg(qstr(theme.name)), keys::kNeck));
    takesKeyboard(this);
  }
  const NeckTheme& theme() const { return theme_; }

  QSize sizeHint() const override {
    // Left margin, swatch, gap, text and right margin: a 40 px name gives 84 px. paintEvent
    // repeats the 10, 14 and 8, so change them together.
    return {10 + 14 + 8 + fontMetrics().horizontalAdvance(text()) + 12, 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
      p.setPen(QPen(qcolor(colors::kAccent), 1));
      p.setBrush(qcolor(colors::kRaised));
      p.drawRoundedRect(box, 10, 10);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xF3, 0xEE, 0xE6, 0x14));
      p.drawRoundedRect(box, 10, 10);
    }
    const QRectF swatch(10, (height() - 14) / 2.0, 14, 14);
    p.setPen(QPen(qcolor(colors::kOutline), 1));
    p.setBrush(QColor::fromRgba(theme_.wood));
    p.drawEllipse(swatch.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(qcolor(isChecked() ? colors::kText : colors::kMuted));
    p.drawText(QRectF(swatch.right() + 8, 0, width() - swatch.right() - 8, height()), Qt::AlignVCenter, text());
    if (hasFocus()) paintFocusRing(p, rect(), 10);
  }

 private:
  NeckTheme theme_;
};

}  // namespace

NeckPicker::NeckPicker(Pick onPick, QWidget* parent) : QWidget(parent), onPick_(std::move(onPick)) {
  setObjectName(QStringLiteral("neck-picker"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  for (const NeckTheme& theme : neckThemes()) {
    auto* button = new NeckButton(theme, this);
    // The wood is captured by value, because the loop's reference is gone when the click comes.
    connect(button, &QAbstractButton::clicked, this, [this, theme] { onPick_(theme); });
    row->addWidget(button);
  }
}

void NeckPicker::setSelected(const NeckTheme& theme) {
  // setChecked does not emit clicked, so marking a wood never calls onPick_. A theme that matches
  // no button leaves the row unmarked.
  for (auto* button : findChildren<NeckButton*>()) button->setChecked(button->theme() == theme);
}

void NeckPicker::pickNext() {
  const std::span<const NeckTheme> themes = neckThemes();
  if (themes.empty()) return;
  const QList<NeckButton*> buttons = findChildren<NeckButton*>();
  const auto selected = std::find_if(buttons.begin(), buttons.end(), [](NeckButton* b) { return b->isChecked(); });
  std::size_t next = 0;
  if (selected != buttons.end()) {
    const auto at = std::find(themes.begin(), themes.end(), (*selected)->theme());
    // With three woods and the last one checked, (2 + 1) % 3 wraps to 0. With nothing checked,
    // next stays 0 and the first wood is picked.
    if (at != themes.end()) next = (static_cast<std::size_t>(at - themes.begin()) + 1) % themes.size();
  }
  onPick_(themes[next]);
}

}  // namespace kestrum
