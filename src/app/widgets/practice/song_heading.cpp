/*
 * Shows a song's title over a line with its tempo, instrument and tuning. Giving it a run fills
 * both lines and subscribes to that run's transport; the listener refills them only when the speed
 * has changed. The full title is kept apart from the label, so a resize can cut it afresh to the
 * current width.
 */
#include "app/widgets/practice/song_heading.h"

#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "core/music/practice_run.h"
#include "core/music/tuning.h"

namespace kestrum {

SongHeading::SongHeading(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("song-heading"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  titleLabel_ = textLabel(displayStyle(36));
  titleLabel_->setObjectName(QStringLiteral("song-title"));
  // An explicit minimum overrides the label's own hint; without it a long title would keep the
  // heading from narrowing.
  titleLabel_->setMinimumWidth(1);
  detailLabel_ = textLabel(mutedSmallStyle());
  detailLabel_->setObjectName(QStringLiteral("song-detail"));
  column->addWidget(titleLabel_);
  column->addWidget(detailLabel_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SongHeading::setRun(PracticeRun* run) {
  run_ = run;
  // Dropped before the null check, so a null run ends the old subscription too.
  transport_ = {};
  if (!run_) return;
  setSong(run_->timeline().song(), run_->speed());
  transport_ = run_->transport().listen([this] {
    if (run_->speed() != speed_) setSong(run_->timeline().song(), run_->speed());
  });
}

void SongHeading::setSong(const TabSong& song, double speed) {
  speed_ = speed;
  title_ = QString::fromStdString(song.title);
  titleLabel_->setToolTip(title_);
  // A 120 bpm song at 0.75 reads 90 bpm, with the 120 in the tooltip.
  const long heard = std::lround(song.bpm * speed);
  QString detail = QString::number(heard) + " bpm · " + qstr(label(song.instrument));
  detailLabel_->setToolTip(heard == song.bpm ? QString() : QStringLiteral("%1 bpm at full speed").arg(song.bpm));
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
