// The program's identity on the desktop as its start wiring installs it: the desktop entry's
// id and the window icon every menu window carries, decoded from the embedded resources.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <string>

#include "game/AppIcon.h"
#include "shell/MenuServices.h"

namespace {

QApplication& App() {
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives to the end of the process
  }
  return *static_cast<QApplication*>(QApplication::instance());
}

TEST(AppIdentity, StartWiringGivesEveryWindowTheIconAndTheDesktopId) {
  App();
  InstallShellApplication();
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), std::string(kAppId));
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int n : kAppIconSizes) EXPECT_TRUE(sizes.contains(QSize(n, n))) << n;
  QWidget window;  // a menu window made after the start wiring
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}

// The embedded colour and mask pair, put together, is the desktop's RGBA icon of that size
// pixel for pixel (read here by Qt's own PNG reader): the channels in order, the mask as alpha.
TEST(AppIdentity, EmbeddedIconIsTheDesktopIcon) {
  App();
  for (int n : kAppIconSizes) {
    SCOPED_TRACE(n);
    const TAppIcon icon = LoadAppIcon(n);
    ASSERT_EQ(icon.Size, n);
    QImage ref(QString::fromStdString(std::string(KT_SOURCE_DIR) + "/packaging/icons/" + std::to_string(n) + ".png"));
    ASSERT_FALSE(ref.isNull());
    ref = ref.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(ref.width(), n);
    int differing = 0, transparent = 0, opaque = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const uint8_t* p = icon.Rgba.data() + (std::size_t(y) * n + x) * 4;
        const QRgb r = ref.pixel(x, y);
        const int a = qAlpha(r);
        transparent += p[3] == 0;
        opaque += p[3] == 255;
        // colour under no coverage is no colour
        if (p[3] != a || (a && (p[0] != qRed(r) || p[1] != qGreen(r) || p[2] != qBlue(r)))) ++differing;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(transparent, 0);  // the rounded corners
    EXPECT_GT(opaque, n * n / 2);
  }
  EXPECT_EQ(LoadAppIcon(17).Size, 0);  // a size not embedded
}

}  // namespace
