/*
 * Turns a run's marks into counts, accuracy and advice, and slides them over the parent widget as
 * a card. The run's transport calls onRunChanged, which refreshes the text and lets settle decide
 * between shown and hidden from shown(). Two animations carry out that decision: opacity_ drives
 * the fade effects and hides the widget at the end, while slide_ goes through place(), which sets
 * the geometry. Whatever can change the card's height has to end in place() too.
 */
#include "app/widgets/practice/run_summary_card.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"
#include "app/widgets/room.h"

namespace kestrum {

namespace {

constexpr int kWidth = 430;
constexpr int kRightInset = 28;
// How far down the slide begins, as a share of the card's height: a 300 px card starts 36 px low.
constexpr double kSlideShare = 0.12;

// Made without a parent; the layout it is added to hands it to the widget that owns the layout.
// The transparent background lets the panel from paintEvent show through.
QLabel* label(const QFont& font, std::uint32_t color, const QString& text = QString()) {
  auto* out = new QLabel(text);
  out->setFont(font);
  out->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                         .arg(cssColor(colors::qcolor(color))));
  return out;
}

// Sits `raise` pixels above the bottom of its row.
QWidget* raised(QLabel* text, int raise) {
  auto* box = new QWidget();
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, raise);
  column->addWidget(text);
  return box;
}

}  // namespace

// Finds the bar around each missed moment by its start time. A bar holds its start but not its
// end, so a moment at 2000 ms belongs to the bar that starts there, not the one that ends there. A
// moment outside the bars adds nothing.
std::vector<int> barsWithMisses(const PracticeRun& run) {
  const std::vector<SongBar>& bars = run.timeline().song().bars;
  const std::vector<SongMoment>& moments = run.timeline().moments();
  std::vector<int> numbers;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (run.marks().at(i) != ScoreMark::miss) continue;
    const int t = moments[i].timeMs;
    const auto bar = std::find_if(bars.begin(), bars.end(), [t](const SongBar& b) {
      return b.startMs <= t && t < b.endMs;
    });
    if (bar != bars.end()) numbers.push_back(static_cast<int>(bar - bars.begin()) + 1);
  }
  // unique drops only neighbouring repeats, so the sort must come first: misses in bars 3, 1, 3
  // become 1, 3.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

QString adviceFor(const PracticeRun& run) {
  QStringList lines;
  if (run.offsetCount() > 0) {
    // A positive mean is late, a negative one early: a sum of -60 ms over 3 offsets is -20 and
    // reads "about 20 ms early". The count is checked above, which keeps this from dividing by
    // zero.
    const double mean = run.offsetSumMs() / run.offsetCount();
    const long n = std::lround(std::abs(mean));
    // Compares the rounded size, the same number the other two lines print, so the smallest
    // lateness ever named is 15 ms.
    if (n <= 14)
      lines << QStringLiteral("Your timing sits right on the beat.");
    else if (mean >= 0)
      lines << QStringLiteral("You tend to play about %1 ms late. Get the finger down sooner.").arg(n);
    else
      lines << QStringLiteral("You tend to play about %1 ms early. Let the note come to the line.").arg(n);
  }
  const int strays = run.strays();
  if (strays == 1)
    lines << QStringLiteral("1 sound was a wrong or extra note.");
  else if (strays > 1)
    lines << QStringLiteral("%1 sounds were wrong or extra notes.").arg(strays);
  const int chords = run.chordsMissingString();
  if (chords == 1)
    lines << QStringLiteral("1 chord was missing a string.");
  else if (chords > 1)
    lines << QStringLiteral("%1 chords were missing a string.").arg(chords);
  // Reached with no lines only when there were no offsets, strays or chords short of a string. It
  // is tested before the missed bars are added, so a silent run gets this line and the bars as
  // well.
  if (lines.isEmpty()) lines << QStringLiteral("Nothing was heard on this run.");

  const std::vector<int> bars = barsWithMisses(run);
  const std::size_t k = bars.size();
  // Up to six bars are named, as in "bars 2, 5"; from seven on only their number is given. Without
  // misses no line is added.
  if (k >= 1 && k <= 6) {
    QStringList numbers;
    for (int bar : bars) numbers << QString::number(bar);
    lines << QStringLiteral("Missed notes were in bar%1 %2.")
                 .arg(k == 1 ? QString() : QStringLiteral("s"), numbers.join(QStringLiteral(", ")));
  } else if (k >= 7) {
    lines << QStringLiteral("Missed notes were in %1 bars.").arg(k);
  }
  return lines.join(QLatin1Char('\n'));
}

RunSummaryCard::RunSummaryCard(PracticeRun* run, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("run-summary"));
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_StyledBackground, false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 18, 24, 16);
  column->setSpacing(0);

  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  accuracy_ = label(serifFont(64), colors::kLightAccent);
  top->addWidget(accuracy_, 0, Qt::AlignBottom);
  top->addSpacing(12);
  top->addWidget(raised(label(sansFont(13, 500), colors::kMuted, QStringLiteral("on time")), 10),
                 0, Qt::AlignBottom);
  top->addStretch(1);
  bestStreak_ = label(sansFont(13, 500), colors::kMuted);
  top->addWidget(raised(bestStreak_, 10), 0, Qt::AlignBottom);
  column->addLayout(top);
  historyLine_ = label(sansFont(13, 500), colors::kMuted);
  historyLine_->setObjectName(QStringLiteral("history-line"));
  historyLine_->setWordWrap(true);  // a run that could not be saved says why
  historyLine_->hide();
  column->addWidget(historyLine_);
  column->addSpacing(10);

  struct Count {
    const char* caption;
    std::uint32_t color;
  };
  const Count kinds[] = {{"ON TIME", colors::kGood},
                         {"EARLY", colors::kAccent},
                         {"LATE", colors::kAccent},
                         {"MISSED", colors::kBad}};
  auto* countsRow = new QHBoxLayout();
  countsRow->setSpacing(0);
  // kinds is read by the same index as counts_, and showContent fills the labels in this order
  // too, so the order of both arrays must agree.
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    auto* cell = new QVBoxLayout();
    cell->setSpacing(2);
    counts_[i] = label(serifFont(34), kinds[i].color);
    cell->addWidget(counts_[i]);
    cell->addWidget(label(captionFont(), colors::kMuted, QString::fromLatin1(kinds[i].caption)));
    countsRow->addLayout(cell, 1);
  }
  column->addLayout(countsRow);
  column->addSpacing(12);

  advice_ = label(sansFont(14), colors::kText);
  advice_->setObjectName(QStringLiteral("advice"));
  advice_->setWordWrap(true);
  column->addWidget(advice_);
  column->addSpacing(14);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* again = pushButton(QStringLiteral("Again"));
  setButtonKind(again, ButtonKind::filled);
  again->setFixedHeight(40);  // the stadium's 20 px corners need the full height
  connect(again, &QPushButton::clicked, this, [this] {
    if (run_) run_->restart();
  });
  auto* close = pushButton(QStringLiteral("Close"));
  setButtonKind(close, ButtonKind::text);
  connect(close, &QPushButton::clicked, this, [this] {
    dismissed_ = true;
    settle(true);
  });
  progress_ = pushButton(QStringLiteral("Progress"));
  progress_->setObjectName(QStringLiteral("progress"));
  setButtonKind(progress_, ButtonKind::outlined);
  progress_->hide();
  connect(progress_, &QPushButton::clicked, this, &RunSummaryCard::progressAsked);
  buttons->addWidget(again);
  buttons->addWidget(progress_);
  buttons->addWidget(close);
  buttons->addStretch(1);
  column->addLayout(buttons);

  shadow_ = new CardShadow(this, 16, {{0x66000000, QPointF(0, 10), 24}});
  fade_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade_);
  // The shadow has an effect of its own; the handler below gives both the same opacity, so card
  // and shadow fade together.
  shadowFade_ = new QGraphicsOpacityEffect(shadow_);
  shadow_->setGraphicsEffect(shadowFade_);

  opacity_ = new QVariantAnimation(this);
  opacity_->setObjectName(QStringLiteral("summary-fade"));
  opacity_->setDuration(220);
  slide_ = new QVariantAnimation(this);
  slide_->setObjectName(QStringLiteral("summary-slide"));
  slide_->setDuration(320);
  slide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(opacity_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double opacity = value.toDouble();
    // Fully opaque, the card needs no off-screen pass.
    fade_->setEnabled(opacity < 1);
    fade_->setOpacity(opacity);
    shadowFade_->setEnabled(opacity < 1);
    shadowFade_->setOpacity(opacity);
  });
  // A fade that ends shown must not hide the card, hence the check of target_. The immediate path
  // in settle sets the visibility itself.
  connect(opacity_, &QVariantAnimation::finished, this, [this] {
    if (!target_) hide();
  });
  connect(slide_, &QVariantAnimation::valueChanged, this, [this] { place(); });

  // The parent is used without a check, so the card cannot be built without one. Watching it lets
  // the card follow the stage's size.
  parent->installEventFilter(this);
  // Comes last, since setRun writes to the labels and moves the animations created above.
  setRun(run);
}

void RunSummaryCard::setRun(PracticeRun* run) {
  if (run == run_) return;
  run_ = run;
  // Let go of before the null check, because without a run nothing replaces this subscription, and
  // onRunChanged uses run_ unchecked.
  transport_ = {};
  showHistory();
  if (!run_) return;
  transport_ = run_->transport().listen([this] { onRunChanged(); });
  dismissed_ = false;
  showContent();
  // A new run starts without animation: the card stands there at once if the run has already
  // finished, and is hidden at once if not.
  settle(false);
}

bool RunSummaryCard::shown() const { return run_ && run_->finished() && !dismissed_; }

void RunSummaryCard::offerProgressFor(PracticeRun* run) {
  // Kept only to be compared with run_, never dereferenced.
  progressRun_ = run;
  showHistory();
}

void RunSummaryCard::setHistoryLine(const QString& text) {
  historyText_ = text;
  showHistory();
}

void RunSummaryCard::showHistory() {
  // Asks for a run first, so that two null pointers do not count as a match. The run, the offered
  // run and the text may arrive in any order, as each setter comes through here.
  const bool ours = run_ && run_ == progressRun_;
  progress_->setVisible(ours);
  historyLine_->setText(historyText_);
  historyLine_->setVisible(ours && !historyText_.isEmpty());
  // Showing or hiding the line changes the card's height, so it has to be placed again.
  if (run_) place();
}

void RunSummaryCard::onRunChanged() {
  // A dismissal lasts until the run is seen unfinished. After "Close" the card stays away, and
  // once the run is restarted its next finish brings the card back.
  if (!run_->finished()) dismissed_ = false;
  // A card on its way out keeps its old figures while it fades, instead of changing to those of
  // the restarted run.
  if (shown()) showContent();
  settle(true);
}

void RunSummaryCard::showContent() {
  const RunSummary summary = run_->summary();
  // The share is rounded to a whole percent: 0.816 shows as 82%.
  accuracy_->setText(QStringLiteral("%1%").arg(std::lround(summary.accuracy() * 100)));
  bestStreak_->setText(QStringLiteral("Best streak  %1").arg(run_->bestStreak()));
  const int values[] = {summary.onTime, summary.early, summary.late, summary.missed};
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i]->setText(QString::number(values[i]));
  advice_->setText(adviceFor(*run_));
  place();
}

// Heads for the shown or hidden state: animated on changes, at once when the card is set up.
void RunSummaryCard::settle(bool animate) {
  const bool target = shown();
  // Repeated notifications that change nothing leave a running fade alone instead of starting it
  // over.
  if (animate && target == target_) return;
  target_ = target;
  // Set as soon as the card heads for hidden, so clicks reach the stage during the fade and not
  // the buttons that are vanishing.
  setAttribute(Qt::WA_TransparentForMouseEvents, !target);
  const double opacity = target ? 1.0 : 0.0;
  const double slide = target ? 0.0 : 1.0;
  opacity_->stop();
  slide_->stop();
  if (!animate) {
    // Start and end are made equal, so no later reading of currentValue can give a halfway state.
    opacity_->setStartValue(opacity);
    opacity_->setEndValue(opacity);
    slide_->setStartValue(slide);
    slide_->setEndValue(slide);
    opacity_->setCurrentTime(opacity_->duration());  // applies the end values
    slide_->setCurrentTime(slide_->duration());
    setVisible(target);
    place();
    return;
  }
  if (target) {
    show();
    raise();
  }
  // Starts from wherever the last animation stopped, so a change of mind does not jump: a card
  // closed at opacity 0.4 fades from 0.4 to 0.
  opacity_->setStartValue(opacity_->currentValue());
  opacity_->setEndValue(opacity);
  slide_->setStartValue(slide_->currentValue());
  slide_->setEndValue(slide);
  opacity_->start();
  slide_->start();
}

void RunSummaryCard::place() {
  QWidget* stage = parentWidget();
  if (!stage) return;
  // The advice wraps, so the height follows from the fixed width.
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                   : sizeHint().height();
  // slide_ runs from 1 to 0 as the card comes in. With a 700 px stage and a 300 px card, the top
  // moves from 236 to 200, which is centred.
  const double drop = slide_->currentValue().toDouble() * kSlideShare * height;
  setGeometry(stage->width() - kRightInset - kWidth,
              (stage->height() - height) / 2 + static_cast<int>(std::lround(drop)), kWidth, height);
}

bool RunSummaryCard::eventFilter(QObject* watched, QEvent* event) {
  // Only repositions; the event is passed on, so the stage still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void RunSummaryCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = colors::qcolor(colors::kPanel);
  fill.setAlphaF(0.96f);
  QColor border = colors::qcolor(colors::kAccent);
  border.setAlphaF(0.45f);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  // The half-pixel inset keeps the 1 px border wholly inside the widget, where it would otherwise
  // be cut at the edges.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

}  // namespace kestrum
