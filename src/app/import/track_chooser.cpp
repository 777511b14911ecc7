/*
 * Lets the player pick one track of a score, and holds the ranking that the picking rests on.
 * partsFirst sets the order of the rows and bestPart the row highlighted at the start. Each row
 * carries its track's index in the vector given, so the reordering never shows in the result. The
 * delegate paints a row from the item's text and its count role. Choosing a row stores that index
 * before the dialog is accepted, so it is there when the dialog reports that it has finished.
 */
#include "app/import/track_chooser.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {

// Custom roles start above Qt::UserRole, clear of the ones Qt uses itself. This one holds the
// finished second line, the next one the track's index.
constexpr int kCountRole = Qt::UserRole + 1;
constexpr int kTrackRole = Qt::UserRole + 2;
constexpr int kRowHeightPx = 58;
constexpr int kMostRowsShown = 7;

// A row: the track's name, and under it the note count in the muted colour.
class TrackRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A cell of 360 by 58 leaves a rounded box of 352 by 54, and the insets below leave 324 by 38
    // for the text.
    const QRectF row = QRectF(option.rect).adjusted(4, 2, -4, -2);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(colors::qcolor(colors::kRaised));
      painter->drawRoundedRect(row, 10, 10);
    }
    const QRectF text = row.adjusted(14, 8, -14, -8);
    painter->setPen(colors::qcolor(colors::kText));
    painter->setFont(sansFont(15, 500));
    // fontMetrics() measures the painter's current font, so the name's font must be set before the
    // name is shortened to the width.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
    painter->setPen(colors::qcolor(colors::kMuted));
    painter->setFont(sansFont(13));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(kCountRole).toString());
    painter->restore();
    // The row Return would choose, while the list has the keyboard.
    if (option.state & QStyle::State_HasFocus) paintFocusRing(*painter, row, 10);
  }

  // The constructor multiplies the same row height to size the list, so a different height here
  // would cut rows off or leave a gap.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {TrackChooser::kListWidthPx, kRowHeightPx};
  }
};

}  // namespace

QString noteCountText(std::size_t count) {
  return count == 1 ? QStringLiteral("1 note") : QString::number(count) + QStringLiteral(" notes");
}

std::vector<std::size_t> partsFirst(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player) {
  std::vector<std::size_t> order(tracks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (player) {
    // The stable form keeps score order within both groups. For a bass player, guitar, bass,
    // guitar, bass gives 1, 3, 0, 2.
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return tracks[i].instrument() == *player; });
  }
  return order;
}

std::optional<std::size_t> bestPart(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player) {
  const bool anyOwn = player && std::any_of(tracks.begin(), tracks.end(),
                                            [&](const ImportedTrack& t) { return t.instrument() == *player; });
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // anyOwn is true only when player is set, so the dereference is reached with a value.
    if (anyOwn && tracks[i].instrument() != *player) continue;
    // Strictly greater keeps the earlier of equals: 200, 350 and 350 notes give index 1. The first
    // candidate is taken even with no notes, so only an empty list gives none.
    if (!best || tracks[i].notes.size() > tracks[*best].notes.size()) best = i;
  }
  return best;
}

TrackChooser::TrackChooser(const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player,
                           QWidget* parent)
    : QDialog(parent), list_(new QListWidget) {
  // Set before the heading is made, which takes its text from the window title.
  setWindowTitle(QStringLiteral("Which part is yours?"));
  setModal(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colors::qcolor(colors::kPanel));
  setPalette(palette);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));

  auto* heading = new QLabel(windowTitle());
  heading->setFont(serifFont(26));
  heading->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors::qcolor(colors::kText))));

  // The view does not take ownership of its delegate; the list as parent is what deletes it.
  list_->setItemDelegate(new TrackRowDelegate(list_));
  list_->setMouseTracking(true);
  list_->setFixedWidth(kListWidthPx);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Without an instrument to go by, the list is the score's and offers its first part.
  const std::optional<std::size_t> best = player ? bestPart(tracks, player) : std::optional<std::size_t>(0);
  for (const std::size_t index : partsFirst(tracks, player)) {
    const ImportedTrack& track = tracks[index];
    const Instrument instrument = track.instrument();
    const bool other = player && instrument != *player;
    const QString name = qstr(track.name);
    const QString kind = QStringLiteral("(%1)").arg(qstr(nameOf(instrument)));
    // Passing the list to the constructor appends the item and gives the list its ownership, so
    // rows appear in the order of this loop.
    auto* item = new QListWidgetItem(other ? name + ' ' + kind : name, list_);
    QString count = noteCountText(track.notes.size());
    if (other) count += QStringLiteral(" · switches to %1").arg(qstr(label(instrument)));
    item->setData(kCountRole, count);
    item->setData(kTrackRole, static_cast<qulonglong>(index));
    // Both sides are indices in the score, not row numbers. The current item is the one Return
    // chooses.
    if (index == best) list_->setCurrentItem(item);
  }
  // Three tracks give 3 * 58 = 174 pixels plus the frame; ten stop at seven rows, 406 pixels, and
  // the rest scroll. An empty list still gets the height of one row.
  const int shown = std::clamp(static_cast<int>(tracks.size()), 1, kMostRowsShown);
  list_->setFixedHeight(shown * kRowHeightPx + 2 * list_->frameWidth());

  const auto choose = [this](QListWidgetItem* item) {
    chosen_ = static_cast<std::size_t>(item->data(kTrackRole).toULongLong());
    accept();
  };
  // Whether a single click activates an item depends on the platform's style, so clicks are
  // connected on their own. Activation brings in the Return key.
  connect(list_, &QListWidget::itemClicked, this, choose);
  connect(list_, &QListWidget::itemActivated, this, choose);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);
  column->addWidget(heading);
  // The list was made without a parent; adding it to this layout makes the dialog its owner.
  column->addWidget(list_);
  // Holds the dialog at the size its contents ask for, so the player cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace kestrum
