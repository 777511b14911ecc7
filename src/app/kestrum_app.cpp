#include "app/kestrum_app.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>
#include <QVariantAnimation>
#include <utility>

#include "app/screens/instrument_chooser.h"
#include "app/screens/practice_screen.h"
#include "app/theme/colors.h"

namespace kestrum {

// A picture of the screen that is leaving, fading out over the one that came: a cross-fade that
// costs one snapshot instead of two live screens blended on every frame.
class CrossFade : public QWidget {
 public:
  CrossFade(const QPixmap& leaving, QWidget* parent) : QWidget(parent), leaving_(leaving) {
    setObjectName(QStringLiteral("cross-fade"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(parent->rect());
    animation_.setStartValue(1.0);
    animation_.setEndValue(0.0);
    animation_.setDuration(KestrumApp::kFadeMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      opacity_ = v.toDouble();
      update();
    });
    connect(&animation_, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    animation_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(opacity_);
    p.drawPixmap(0, 0, leaving_);
  }

 private:
  QPixmap leaving_;
  double opacity_ = 1.0;
  QVariantAnimation animation_;
};

KestrumApp::KestrumApp(std::unique_ptr<SettingsStore> store, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      history_(SongHistory::openIn(QFileInfo(store_->filePath()).path())) {
  setObjectName(QStringLiteral("kestrum-app"));
  QPalette page = palette();
  page.setColor(QPalette::Window, colors::qcolor(colors::kPage));
  setPalette(page);
  setAutoFillBackground(true);
  new QStackedLayout(this);
  // The chooser has no snack bar: what it could not save is said once the practice screen shows.
  store_->onSaveProblem([this](const QString& text) {
    if (auto* practice = qobject_cast<PracticeScreen*>(screen_.data())) return practice->showSnackBar(text);
    untold_ = text;
  });
  showScreen();
}

KestrumApp::~KestrumApp() {
  // The screen reads the store until it is gone, so it goes first.
  delete screen_;
}

void KestrumApp::showScreen() {
  QWidget* leaving = screen_;
  if (leaving && leaving->isVisible() && !size().isEmpty()) {
    delete fade_;
    fade_ = new CrossFade(leaving->grab(), this);
  }
  if (store_->instrument()) {
    auto* practice = new PracticeScreen(*store_, nullptr, this);
    practice->attachHistory(*history_);
    if (!untold_.isEmpty()) practice->showSnackBar(std::exchange(untold_, QString()));
    screen_ = practice;
  } else {
    screen_ = new InstrumentChooser(
        [this](Instrument instrument) {
          store_->setInstrument(instrument);
          showScreen();
        },
        this);
  }
  auto* stack = static_cast<QStackedLayout*>(layout());
  stack->addWidget(screen_);
  stack->setCurrentWidget(screen_);
  screen_->setFocus();
  if (fade_) fade_->raise();
  // The chooser may be inside its own click handler: it goes when control returns to the loop.
  if (leaving) {
    stack->removeWidget(leaving);
    leaving->hide();
    leaving->deleteLater();
  }
}

std::unique_ptr<KestrumApp> startKestrum(const QStringList& arguments) {
  Q_UNUSED(arguments);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  return std::make_unique<KestrumApp>(SettingsStore::open());
}

}  // namespace kestrum
