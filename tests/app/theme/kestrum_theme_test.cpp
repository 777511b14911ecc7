/*
 * Checks the theme by what it paints and reports: pixels grabbed from real buttons and a slider,
 * the style's tooltip delay, palette colours, and the number of fonts loaded from a folder. The
 * painted widgets sit in a small window that carries the style, palette and style sheet itself.
 * The font test needs the installed fonts and is skipped without them.
 */
#include "app/theme/kestrum_theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/theme/colors.h"

namespace kestrum {
namespace {

// QImage::pixel gives opaque values for these grabs, so the alpha of the theme's colour is set to
// full before comparing.
QRgb rgb(std::uint32_t argb) { return QColor::fromRgba(argb).rgb(); }

// A window carrying the look of the theme without changing the whole test application.
class Themed : public QWidget {
 public:
  // setStyle does not take ownership, so the caller's style has to outlive this window.
  explicit Themed(QStyle* style) {
    setStyle(style);
    setPalette(kestrumPalette());
    setStyleSheet(kestrumStyleSheet());
    new QVBoxLayout(this);
  }
  template <class W>
  W* add(W* widget) {
    // Adding to the layout makes the window the parent, which then deletes the widget; callers
    // pass a plain new.
    layout()->addWidget(widget);
    return widget;
  }
};

TEST(KestrumTheme, ButtonKindsAndSliderWearTheirColours) {
  KestrumStyle style;  // outlives the window
  Themed window(&style);
  auto* outlined = window.add(new QPushButton("Open"));
  setButtonKind(outlined, ButtonKind::outlined);
  auto* filled = window.add(new QPushButton("Again"));
  setButtonKind(filled, ButtonKind::filled);
  auto* slider = window.add(new QSlider(Qt::Horizontal));
  slider->setRange(0, 100);
  // Half of the range puts the thumb in the middle, so the samples 8 px from either end fall on
  // the two parts of the groove.
  slider->setValue(50);
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // A shown window may give its first button the focus, which would paint the ring instead of the
  // plain border.
  outlined->clearFocus();
  const QImage o = outlined->grab().toImage();
  EXPECT_EQ(o.pixel(o.width() / 2, 0), rgb(colors::kOutline));  // 1 px border
  // With the keyboard's focus the border is the ring, two pixels wide, and the button keeps its size.
  const QSize size = outlined->size();
  outlined->setFocus();
  const QImage ringed = outlined->grab().toImage();
  // Row 1 is the second pixel from the top, which a border of one pixel would not reach.
  EXPECT_EQ(ringed.pixel(ringed.width() / 2, 1), rgb(colors::kLightAccent));
  EXPECT_EQ(outlined->size(), size);
  outlined->clearFocus();
  EXPECT_GE(outlined->height(), 14 * 2 + 14);                      // 14 px padding above and below
  const QImage f = filled->grab().toImage();
  // Sampled 12 px above the centre to miss the label's text.
  EXPECT_EQ(f.pixel(f.width() / 2, f.height() / 2 - 12), rgb(colors::kAccent));
  EXPECT_EQ(outlined->cursor().shape(), Qt::PointingHandCursor);

  const QImage s = slider->grab().toImage();
  const int mid = s.height() / 2;
  EXPECT_EQ(s.pixel(8, mid), rgb(colors::kAccent));             // the active part, left of the thumb
  EXPECT_EQ(s.pixel(s.width() - 8, mid), rgb(colors::kLine));   // the inactive part
  EXPECT_EQ(s.pixel(s.width() / 2, mid), rgb(colors::kLightAccent));  // the thumb
}

TEST(KestrumTheme, TooltipsWaitHalfASecondAndThePageIsDark) {
  KestrumStyle style;
  EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, nullptr, nullptr), 500);
  EXPECT_EQ(kestrumPalette().color(QPalette::Window).rgb(), rgb(colors::kPage));
  EXPECT_EQ(kestrumPalette().color(QPalette::Disabled, QPalette::ButtonText).rgb(), rgb(colors::kDim));
}

TEST(KestrumTheme, LoadsEveryTtfOfTheFolder) {
  const QString installed = QStringLiteral(KESTRUM_DATA_DIR "/fonts");
  const QStringList ttfs = QDir(installed).entryList({"*.ttf"});
  if (ttfs.isEmpty()) GTEST_SKIP() << "fonts are not installed (scripts/setup)";
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(installed + "/" + ttfs.front(), dir.filePath(ttfs.front())));
  // Opening it for writing creates the file, so the folder holds one font and one other file, and
  // a count of 1 shows that the other is passed over.
  QFile notAFont(dir.filePath("notes.txt"));
  ASSERT_TRUE(notAFont.open(QIODevice::WriteOnly));
  EXPECT_EQ(loadFonts(dir.path()), 1);
  EXPECT_EQ(loadFonts(dir.filePath("missing")), 0);
  // The count is of files, not families. The family checks below rely on this load, as the
  // temporary folder held a single font.
  EXPECT_EQ(loadFonts(installed), ttfs.size());
  EXPECT_TRUE(QFontDatabase::families().contains(colors::kSans));
  EXPECT_TRUE(QFontDatabase::families().contains(colors::kSerif));
}

}  // namespace
}  // namespace kestrum
