/*
 * Shows the tracks of a score as a list of two-line rows and keeps the index of the one picked.
 * The constructor fills the list in the order of the tracks, so a row number is also a track
 * index, and the delegate draws each row from the name and count text stored in its item. Picking
 * a row stores its index and then accepts the dialog, after which chosen() gives the answer.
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

namespace kestrum {

namespace {

// The count text sits in a role of its own beside the display text, so the delegate can place and
// colour the two lines separately.
constexpr int kCountRole = Qt::UserRole + 1;
// Used both for the delegate's size hint and for the list's height. The two must agree, or the
// list would cut a row short or leave a gap.
constexpr int kRowHeightPx = 58;
constexpr int kMostRowsShown = 7;

// A row: the track's name, and under it the note count in the muted colour.
class TrackRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The inset leaves 4 px between the highlights of neighbouring rows.
    const QRectF row = QRectF(option.rect).adjusted(4, 2, -4, -2);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(colors::qcolor(colors::kRaised));
      painter->drawRoundedRect(row, 10, 10);
    }
    const QRectF text = row.adjusted(14, 8, -14, -8);
    painter->setPen(colors::qcolor(colors::kText));
    painter->setFont(sansFont(15, 500));
    // fontMetrics() follows the painter's current font, so the name's font has to be set before
    // the text is shortened. A long name ends in an ellipsis instead of running past the row.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
    painter->setPen(colors::qcolor(colors::kMuted));
    painter->setFont(sansFont(13));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(kCountRole).toString());
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {TrackChooser::kListWidthPx, kRowHeightPx};
  }
};

}  // namespace

QString noteCountText(std::size_t count) {
  return count == 1 ? QStringLiteral("1 note") : QString::number(count) + QStringLiteral(" notes");
}

TrackChooser::TrackChooser(const std::vector<ImportedTrack>& tracks, QWidget* parent)
    : QDialog(parent), list_(new QListWidget) {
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

  // setItemDelegate does not take ownership, so the list is made the delegate's parent to have it
  // deleted with the list.
  list_->setItemDelegate(new TrackRowDelegate(list_));
  list_->setMouseTracking(true);
  list_->setFixedWidth(kListWidthPx);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  for (const ImportedTrack& track : tracks) {
    auto* item = new QListWidgetItem(qstr(track.name), list_);
    item->setData(kCountRole, noteCountText(track.notes.size()));
  }
  // Three tracks give 3 * 58 = 174 px plus the frame; twelve stop at 7 * 58 = 406 px and the rest
  // scroll. With no tracks the list still has the height of one row.
  const int shown = std::clamp(static_cast<int>(tracks.size()), 1, kMostRowsShown);
  list_->setFixedHeight(shown * kRowHeightPx + 2 * list_->frameWidth());
  if (list_->count() > 0) list_->setCurrentRow(0);

  const auto choose = [this](QListWidgetItem* item) {
    // The index must be stored before accept(), which emits finished, since a handler of that
    // signal reads chosen().
    chosen_ = static_cast<std::size_t>(list_->row(item));
    accept();
  };
  connect(list_, &QListWidget::itemClicked, this, choose);
  // Activation lets the keyboard choose the current row, with the same result as a click.
  connect(list_, &QListWidget::itemActivated, this, choose);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);
  column->addWidget(heading);
  column->addWidget(list_);
  // Holds the dialog at its layout's size hint, so the player cannot resize it around the fixed
  // list.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace kestrum
