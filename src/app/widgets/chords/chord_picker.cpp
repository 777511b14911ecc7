/*
 * Shows the chord groups as buttons and, for the chosen group, a description and the rows that
 * pick a section within it. A tap changes nothing here: it calls the owner's callback, and the
 * buttons change when the owner answers through setState. setState relights the lasting group
 * buttons but rebuilds the section rows, whose tap handlers hold the choices current when they
 * were built. The rows share a wrapping layout that uses one routine both to measure and to place
 * its buttons. The group lookups at namespace level supply keys, texts and colours, and the keys
 * also form the object names by which setState finds the buttons.
 */
#include "app/widgets/chords/chord_picker.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {

// Sets the order of the buttons on screen. The constructor and setState both walk this list, so
// each button that setState looks up has been made.
constexpr ChordGroup kGroups[] = {ChordGroup::open, ChordGroup::barre, ChordGroup::seventh,
                                  ChordGroup::sus,  ChordGroup::power, ChordGroup::more};
constexpr QRgb kChoiceText = 0xFF2A241C;
// Each entry is both the button's label and the quality passed to barreSection.
const char* const kQualities[] = {"Major", "Minor", "7", "m7", "maj7"};

// Choices side by side, 8 px apart, going on to another line when the width runs out.
class ChoiceRow : public QWidget {
 public:
  explicit ChoiceRow(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the layout would not ask for the height at the real width, and wrapped
    // lines would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Does not position the choice; resizeEvent does. Callers therefore add their choices before
  // handing the row to a layout.
  void add(QWidget* choice) {
    items_.push_back(choice);
    choice->show();
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  // The preferred size has everything on one line, so the height is measured at Qt's largest
  // widget width, where nothing wraps.
  QSize sizeHint() const override { return {lineWidth(), place(QWIDGETSIZE_MAX, false)}; }
  QSize minimumSizeHint() const override {
    int widest = 0;
    for (QWidget* item : items_) widest = std::max(widest, item->sizeHint().width());
    // The row can shrink until its widest choice just fits, and the height is what the wrapped
    // lines need at that width.
    return {widest, heightForWidth(widest)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  static constexpr int kGap = 8;
  int lineWidth() const {
    int width = 0;
    for (QWidget* item : items_) width += item->sizeHint().width() + kGap;
    // One gap too many was added in the loop. The floor keeps an empty row at 0 instead of -8.
    return std::max(0, width - kGap);
  }
  // The height the choices take at `width`; moves them there when asked.
  int place(int width, bool move) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* item : items_) {
      const QSize size = item->sizeHint();
      // With three 60 by 30 choices at width 140, the second ends at 128 and fits, but the third
      // would end at 196 and wraps to y = 38, for a height of 68. The x > 0 test keeps a choice
      // wider than the row on its current line instead of leaving an empty line above it.
      if (x > 0 && x + size.width() > width) {
        x = 0;
        y += line + kGap;
        line = 0;
      }
      if (move) item->setGeometry(x, y, size.width(), size.height());
      x += size.width() + kGap;
      // Lines are as tall as their tallest choice, so the next one starts clear of it.
      line = std::max(line, size.height());
    }
    return y + line;
  }
  std::vector<QWidget*> items_;
};

QString choiceStyle(bool selected) {
  ButtonLook look;
  look.radius = 8;
  look.padX = 12;
  look.padY = 4;
  if (selected) {
    look.text = colors::qcolor(kChoiceText);
    look.fill = colors::qcolor(colors::kAccent);
    look.border = colors::qcolor(colors::kAccent);
  } else {
    look.text = colors::qcolor(colors::kMuted);
    look.border = colors::qcolor(colors::kOutline);
  }
  return styleSheetFor(look);
}

}  // namespace

std::string_view groupKey(ChordGroup group) {
  switch (group) {
    case ChordGroup::open: return "open";
    case ChordGroup::barre: return "barre";
    case ChordGroup::seventh: return "seventh";
    case ChordGroup::sus: return "sus";
    case ChordGroup::power: return "power";
    case ChordGroup::more: return "more";
  }
  // Reached only by a value outside the enum; it falls back to the open group, as the card colour
  // does, while the label and description come back empty.
  return "open";
}

QString groupLabel(ChordGroup group) {
  switch (group) {
    case ChordGroup::open: return QStringLiteral("Open");
    case ChordGroup::barre: return QStringLiteral("Barre");
    case ChordGroup::seventh: return QStringLiteral("Sevenths");
    case ChordGroup::sus: return QStringLiteral("Sus");
    case ChordGroup::power: return QStringLiteral("Power");
    case ChordGroup::more: return QStringLiteral("More");
  }
  return {};
}

QString groupDescription(ChordGroup group) {
  switch (group) {
    case ChordGroup::open: return QStringLiteral("First position. No full barre.");
    case ChordGroup::barre: return QStringLiteral("One shape, moved up the neck. F is the first E-shape major.");
    case ChordGroup::seventh: return QStringLiteral("The chord plus its 7th. Dominant, minor, or major.");
    case ChordGroup::sus: return QStringLiteral("The 3rd steps aside. sus2 is a whole step up, sus4 is the 4th.");
    case ChordGroup::power: return QStringLiteral("Root and fifth. Move it to any fret.");
    case ChordGroup::more: return QStringLiteral("Diminished, augmented, and add9.");
  }
  return {};
}

QRgb groupCardColor(ChordGroup group) {
  switch (group) {
    case ChordGroup::open: return 0xFFF4EFE6;
    case ChordGroup::barre: return 0xFFE4EEF6;
    case ChordGroup::seventh: return 0xFFE5F2E6;
    case ChordGroup::sus: return 0xFFF8F1D8;
    case ChordGroup::power: return 0xFFE8E6F2;
    case ChordGroup::more: return 0xFFF8E8EA;
  }
  return 0xFFF4EFE6;
}

Choice::Choice(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QPushButton(label, parent) {
  setFont(sansFont(13, 600));
  takesKeyboard(this);
  setCursor(Qt::PointingHandCursor);
  // Starts as the opposite so that setSelected sees a change and applies the style sheet; with
  // equal values it would return early and leave the button unstyled.
  selected_ = !selected;
  setSelected(selected);
  // onTap must hold a function, since a click calls it without a check.
  connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void Choice::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setStyleSheet(choiceStyle(selected));
}

ChordPicker::ChordPicker(ChordGroup group, const std::string& section, OnGroup onGroup, OnSection onSection,
                         QWidget* parent)
    : QWidget(parent), onGroup_(std::move(onGroup)), onSection_(std::move(onSection)) {
  setObjectName(QStringLiteral("chord-picker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* groups = new ChoiceRow(this);
  for (ChordGroup g : kGroups) {
    // Built unselected; the setState call at the end of the constructor lights the right one.
    auto* button = new Choice(groupLabel(g), false, [this, g] { onGroup_(g); }, groups);
    button->setObjectName(QStringLiteral("group-") + QString::fromLatin1(groupKey(g)));
    groups->add(button);
  }
  column->addWidget(groups);
  description_ = new QLabel(this);
  description_->setObjectName(QStringLiteral("group-description"));
  applyTextStyle(description_, mutedSmallStyle());
  description_->setWordWrap(true);
  column->addWidget(description_);
  sectionRows_ = new QWidget(this);
  auto* rows = new QVBoxLayout(sectionRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  column->addWidget(sectionRows_);
  // Comes last because it uses the group buttons, the description label and the section container
  // made above.
  setState(group, section);
}

void ChordPicker::setState(ChordGroup group, const std::string& section) {
  const std::string active = activeSection(group, section);
  // Compares the section activeSection returned, not the one passed in. shown_ forces the first
  // call through, when the group may already equal the default.
  if (shown_ && group == group_ && active == active_) return;
  shown_ = true;
  group_ = group;
  active_ = active;
  for (ChordGroup g : kGroups)
    findChild<Choice*>(QStringLiteral("group-") + QString::fromLatin1(groupKey(g)))->setSelected(g == group);
  description_->setText(groupDescription(group));

  // Rows are made anew; the tapped button may still be on the stack, so it goes later.
  for (QWidget* row : sectionRows_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    row->hide();
    // Losing its parent also takes the row out of the layout, so new rows do not share space with
    // old ones.
    row->setParent(nullptr);
    row->deleteLater();
  }
  if (group == ChordGroup::barre) {
    // Each row's handler captures the other half of the section: with shape A and quality m7
    // active, tapping E reports barreSection of E and m7. A changed section must therefore rebuild
    // both rows, or a tap would bring back an outdated half.
    const std::string shape(barreShape(active));
    const std::string quality(barreQuality(active));
    addRow({{"E", "E shape"}, {"A", "A shape"}}, "barre-shape-", shape,
           [this, quality](const std::string& s) { onSection_(barreSection(s, quality)); });
    std::vector<std::pair<std::string, QString>> qualities;
    for (const char* q : kQualities) qualities.emplace_back(q, QString::fromLatin1(q));
    addRow(qualities, "barre-quality-", quality,
           [this, shape](const std::string& q) { onSection_(barreSection(shape, q)); });
  } else {
    const std::vector<std::string> sections = sectionsFor(group);
    // A single section leaves nothing to choose, so no row is made.
    if (sections.size() >= 2) {
      std::vector<std::pair<std::string, QString>> choices;
      for (const std::string& s : sections) choices.emplace_back(s, qstr(s));
      addRow(choices, "section-", active, [this](const std::string& s) { onSection_(s); });
    }
  }
  // Hidden when it has no rows, so the column leaves no spacing for an empty container.
  sectionRows_->setVisible(group == ChordGroup::barre || sectionsFor(group).size() >= 2);
}

void ChordPicker::addRow(const std::vector<std::pair<std::string, QString>>& choices,
                         const std::string& keyPrefix, const std::string& selected,
                         std::function<void(const std::string&)> onTap) {
  auto* row = new ChoiceRow(sectionRows_);
  for (const auto& [key, label] : choices) {
    // The key is captured by value because the choices list is gone by the time of a tap. If no
    // key equals selected, no button is lit.
    auto* button = new Choice(label, key == selected, [onTap, key] { onTap(key); }, row);
    // Prefix and key together name the button, such as barre-quality-m7.
    button->setObjectName(qstr(keyPrefix + key));
    row->add(button);
  }
  sectionRows_->layout()->addWidget(row);
  row->show();
}

}  // namespace kestrum
