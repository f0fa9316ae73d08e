// Renders the real window offscreen and writes it as a PNG (the README's picture
// is a copy of it): build/screenshot.png, or the path in VORQUEL_SCREENSHOT.
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "qt_printers.h"
#include "window_fixture.h"

namespace vorquel {
namespace {

// Pixels of pure-ish red text (anti-aliasing keeps the stroke centres near 255,0,0).
int RedPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    return count;
}

int DarkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += image.pixelColor(x, y).lightness() < 80;
        }
    }
    return count;
}

TEST_F(WindowTest, ScreenshotShowsTheCaptionsInTheirColours) {
    const QImage image = Window().grab().toImage();
    ASSERT_EQ(image.size(), Window().size());

    QString path = qEnvironmentVariable("VORQUEL_SCREENSHOT");
    if (path.isEmpty()) {
        path = qEnvironmentVariable("VORQUEL_BIN_DIR") + QStringLiteral("/../screenshot.png");
    }
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    const QImage written(path);
    EXPECT_EQ(written.size(), image.size());

    const QRect progress = Control("标签4")->geometry();
    const QRect hint = Control("标签1")->geometry();
    const QRect version = Control("标签5")->geometry();
    EXPECT_GT(RedPixels(image, progress), 20);
    EXPECT_EQ(RedPixels(image, hint), 0);
    EXPECT_GT(DarkPixels(image, hint), 100);
    EXPECT_GT(DarkPixels(image, version), 50);
    // The dictionary-mode box is drawn at its place under ORG.CN.
    EXPECT_GT(DarkPixels(image, QRect(287 + 20, 118, 84, 16)), 50);
}

}  // namespace
}  // namespace vorquel
