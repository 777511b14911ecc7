#include "app/widgets/practice/song_heading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "core/music/tuning.h"

namespace kestrum {

SongHeading::SongHeading(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("song-heading"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  titleLabel_ = textLabel(displayStyle(36));
  titleLabel_->setObjectName(QStringLiteral("song-title"));
  titleLabel_->setMinimumWidth(1);
  detailLabel_ = textLabel(mutedSmallStyle());
  detailLabel_->setObjectName(QStringLiteral("song-detail"));
  column->addWidget(titleLabel_);
  column->addWidget(detailLabel_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SongHeading::setSong(const TabSong& song) {
  title_ = QString::fromStdString(song.title);
  titleLabel_->setToolTip(title_);
  QString detail = QString::number(song.bpm) + " bpm · " + qstr(label(song.instrument));
  const std::string tuning = tuningCaption(song.openStrings(), song.capo);
  if (!tuning.empty()) detail += QStringLiteral(" · ") + QString::fromStdString(tuning);
  detailLabel_->setText(detail);
  elide();
}

void SongHeading::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

void SongHeading::elide() {
  titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, std::max(0, width())));
}

}  // namespace kestrum
