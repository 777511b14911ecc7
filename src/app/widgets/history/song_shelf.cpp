/*
 * Shows the songs as a scrolling list of rows, each with its title, when it was last played, its
 * best share and a small line of recent shares. setSongs rebuilds the rows, and a click on one
 * emits chosen with its song. If the owner finds the file missing it calls showGone, which keeps
 * the song's key and opens a question under the list; the answer either emits forgetAsked or drops
 * the key. The shelf itself changes no stored data and shows a new list when setSongs is called
 * again.
 */
#include "app/widgets/history/song_shelf.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QDate>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {
constexpr int kRowWidth = 460;
constexpr int kRowHeight = 62;
constexpr int kMostRowsShown = 7;
constexpr double kLineWidth = 84;

}  // namespace

// The time is turned into a date in the local time zone before comparing. Yesterday is tested
// before the year, so on 1 January the day before reads "yesterday", while 28 December reads "28
// Dec" with its year. The fixed English locale keeps the month names in the language of the other
// texts.
QString playedDayText(qint64 playedAtMs, const QDate& today) {
  const QDate day = QDateTime::fromMSecsSinceEpoch(playedAtMs).date();
  if (day == today) return QStringLiteral("today");
  if (day == today.addDays(-1)) return QStringLiteral("yesterday");
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(day, day.year() == today.year() ? QStringLiteral("d MMM") : QStringLiteral("d MMM yyyy"));
}

// Draws the base line even without shares, so a song that has none still shows where they will go.
// The shares are spread from edge to edge: ten of them on 84 px lie 84 / 9, about 9.3 px, apart.
// The painter's state is restored for the caller.
void paintShareLine(QPainter& painter, const QRectF& box, const std::vector<double>& shares) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colors::qcolor(colors::kLine), 1));
  painter.drawLine(QPointF(box.left(), box.bottom()), QPointF(box.right(), box.bottom()));
  if (!shares.empty()) {
    const auto at = [&](std::size_t i) {
      // A single share goes in the middle; the formula for several would divide by zero.
      const double x = shares.size() == 1 ? box.center().x()
                                          : box.left() + box.width() * static_cast<double>(i) / (shares.size() - 1);
      return QPointF(x, box.bottom() - std::clamp(shares[i], 0.0, 1.0) * box.height());
    };
    QPainterPath path(at(0));
    for (std::size_t i = 1; i < shares.size(); ++i) path.lineTo(at(i));
    painter.setPen(QPen(colors::qcolor(colors::kAccent), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::qcolor(colors::kLightAccent));
    painter.drawEllipse(at(shares.size() - 1), 2.5, 2.5);
  }
  painter.restore();
}

ShelfRow::ShelfRow(const ShelfSong& song, QWidget* parent) : QAbstractButton(parent), song_(song) {
  setCursor(Qt::PointingHandCursor);
  takesKeyboard(this);
  // paintEvent draws the title from text(), so the button's text and the painted one cannot
  // differ.
  setText(song.song.title);
  setToolTip(song.song.path);
}

// Worked out at each paint against the current date, so "today" turns into "yesterday" at the
// first repaint after midnight. With a part it reads like "Lead · played today".
QString ShelfRow::detailText() const {
  const QString played = song_.lastPlayedMs
                             ? QStringLiteral("played ") + playedDayText(*song_.lastPlayedMs, QDate::currentDate())
                             : QStringLiteral("not played yet");
  return song_.song.part.isEmpty() ? played : song_.song.part + QStringLiteral(" · ") + played;
}

QSize ShelfRow::sizeHint() const { return {kRowWidth, kRowHeight}; }

// paintEvent fills the row while the mouse is over it, and a plain QAbstractButton need not
// repaint on hover, so entering and leaving both ask for it.
void ShelfRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void ShelfRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void ShelfRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF row = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (underMouse() || isDown()) {
    p.setPen(Qt::NoPen);
    p.setBrush(colors::qcolor(colors::kRaised));
    p.drawRoundedRect(row, 10, 10);
  }
  const QRectF inner = row.adjusted(14, 9, -14, -9);
  const double figureWidth = 56;
  // The columns are laid out from the right, and the words get what is left. A row 460 px wide has
  // 428 inside its margins; less 84 for the line, 56 for the figure and two gaps of 12, the words
  // have 264, and longer ones are cut with an ellipsis.
  const QRectF line(inner.right() - kLineWidth, inner.top() + 6, kLineWidth, inner.height() - 12);
  const QRectF figure(line.left() - 12 - figureWidth, inner.top(), figureWidth, inner.height());
  const QRectF words(inner.left(), inner.top(), figure.left() - 12 - inner.left(), inner.height());

  p.setFont(sansFont(15, 500));
  p.setPen(colors::qcolor(colors::kText));
  p.drawText(words, Qt::AlignLeft | Qt::AlignTop, p.fontMetrics().elidedText(text(), Qt::ElideRight, int(words.width())));
  p.setFont(sansFont(13));
  p.setPen(colors::qcolor(colors::kMuted));
  p.drawText(words, Qt::AlignLeft | Qt::AlignBottom,
             p.fontMetrics().elidedText(detailText(), Qt::ElideRight, int(words.width())));

  p.setFont(serifFont(24));
  p.setPen(colors::qcolor(song_.bestShare ? colors::kLightAccent : colors::kDim));
  // A song without a best share shows a dim dash, which keeps it apart from a real 0%.
  p.drawText(figure, Qt::AlignRight | Qt::AlignVCenter,
             song_.bestShare ? QStringLiteral("%1%").arg(std::lround(*song_.bestShare * 100)) : QStringLiteral("–"));
  paintShareLine(p, line, song_.recentShares);
  if (hasFocus()) paintFocusRing(p, row, 10);
}

SongShelf::SongShelf(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("song-shelf"));
  setWindowTitle(QStringLiteral("Songs"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colors::qcolor(colors::kPanel));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* heading = textLabel({serifFont(26), colors::qcolor(colors::kText)}, windowTitle());
  auto* caption = textLabel(mutedSmallStyle(), QStringLiteral("Best on time · the last ten runs"));

  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  list_ = new QVBoxLayout(holder);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("shelf-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedWidth(kRowWidth + 14);
  scroll->setWidget(holder);
  scroll->viewport()->setAutoFillBackground(false);
  holder->setStyleSheet(QStringLiteral("background: transparent;"));

  empty_ = textLabel(mutedSmallStyle(), QStringLiteral("No songs yet. Open a Guitar Pro file and it will wait here."));
  empty_->setObjectName(QStringLiteral("shelf-empty"));

  gone_ = new QWidget;
  gone_->setObjectName(QStringLiteral("gone"));
  auto* goneColumn = new QVBoxLayout(gone_);
  goneColumn->setContentsMargins(0, 4, 0, 0);
  goneText_ = textLabel(bodyStyle());
  goneText_->setObjectName(QStringLiteral("gone-message"));
  goneText_->setWordWrap(true);
  goneText_->setFixedWidth(kRowWidth);
  auto* forget = pushButton(QStringLiteral("Forget it"));
  forget->setObjectName(QStringLiteral("forget"));
  setButtonKind(forget, ButtonKind::outlined);
  auto* keep = pushButton(QStringLiteral("Keep it"));
  keep->setObjectName(QStringLiteral("keep"));
  setButtonKind(keep, ButtonKind::text);
  auto* goneButtons = new QHBoxLayout;
  goneButtons->addWidget(forget);
  goneButtons->addWidget(keep);
  goneButtons->addStretch(1);
  goneColumn->addWidget(goneText_);
  goneColumn->addLayout(goneButtons);
  gone_->hide();
  connect(forget, &QPushButton::clicked, this, [this] {
    gone_->hide();
    // The key is taken out before the signal goes out, so a slot that calls showGone again does
    // not have its new key cleared afterwards. Without a key nothing is emitted.
    if (const auto key = std::exchange(goneKey_, std::nullopt)) emit forgetAsked(*key);
  });
  connect(keep, &QPushButton::clicked, this, [this] {
    gone_->hide();
    goneKey_.reset();
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  column->addWidget(heading);
  column->addWidget(caption);
  column->addWidget(empty_);
  column->addWidget(scroll);
  column->addWidget(gone_);
  // Holds the dialog at its layout's size hint, so it grows and shrinks as rows come and go or the
  // question opens, and cannot be resized by hand.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

void SongShelf::setSongs(const std::vector<ShelfSong>& songs) {
  // rows() returns its own vector, so deleting a row, which also takes it out of the layout, does
  // not disturb the loop. Row pointers fetched before this call are dead after it.
  for (ShelfRow* row : rows()) delete row;
  for (const ShelfSong& song : songs) {
    auto* row = new ShelfRow(song);
    connect(row, &QAbstractButton::clicked, this, [this, row] { emit chosen(row->song()); });
    list_->addWidget(row);
  }
  empty_->setVisible(songs.empty());
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("shelf-list"));
  // Up to seven rows are shown in full and the rest scroll: 3 songs give 3 × 62 = 186 px, 20 songs
  // give 7 × 62 = 434.
  const int shown = std::clamp(static_cast<int>(songs.size()), 1, kMostRowsShown);
  scroll->setFixedHeight(songs.empty() ? 0 : shown * kRowHeight);
  scroll->setVisible(!songs.empty());
}

// Read from the layout rather than from a second list, so it cannot go stale; the order is that of
// the songs given to setSongs.
std::vector<ShelfRow*> SongShelf::rows() const {
  std::vector<ShelfRow*> out;
  for (int i = 0; i < list_->count(); ++i) {
    if (auto* row = qobject_cast<ShelfRow*>(list_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

// One question is open at a time: a second call replaces both the key and the text of the first.
// The song's row stays in the list meanwhile.
void SongShelf::showGone(const ShelfSong& song) {
  goneKey_ = song.song.key;
  goneText_->setText(QStringLiteral("That file is no longer at %1.").arg(song.song.path));
  gone_->show();
}

}  // namespace kestrum
