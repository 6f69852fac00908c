#include "window/generator.h"
#include "window/wayland_room.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace {

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

} // namespace

// The window's room and size where there is no Wayland compositor, and the rounding that makes a
// Wayland window whole in device pixels at the scales Wayland offers (multiples of 1/120).
class WaylandRoomTest : public QObject {
    Q_OBJECT

private slots:
    void roundsToWholeDevicePixels_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("length");
        for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 132.0 / 120, 127.0 / 120})
            for (const int length : {0, 1, 211, 212, 557, 1079, 4096})
                QTest::addRow("%g at %d", scale, length) << scale << length;
    }

    // Each way the nearest whole length, with no whole one skipped in between.
    void roundsToWholeDevicePixels()
    {
        QFETCH(double, scale);
        QFETCH(int, length);
        const int up = wholeDeviceLengthUp(length, scale);
        QVERIFY(up >= length);
        QVERIFY2(whole(up * scale), qPrintable(QString::number(up * scale)));
        for (int n = length; n < up; ++n)
            QVERIFY2(!whole(n * scale), qPrintable(QString::number(n)));
        const int down = wholeDeviceLengthDown(length, scale);
        QVERIFY(down <= length);
        QVERIFY2(whole(down * scale), qPrintable(QString::number(down * scale)));
        for (int n = down + 1; n <= length; ++n)
            QVERIFY2(!whole(n * scale), qPrintable(QString::number(n)));
    }

    // Off Wayland the fit is the screen's own: its available geometry, and the size asked for.
    void leavesOtherPlatformsAlone()
    {
        Generator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(generator.window()));
        QWidget &window = *generator.window();
        QCOMPARE(placementHeight(window), std::nullopt);
        QCOMPARE(windowRoom(window, *window.screen(), std::nullopt), window.screen()->availableGeometry());
        QCOMPARE(wholeDevicePixels(window, QSize(211, 557), 600), QSize(211, 557));
        QVERIFY(!needsPlacingAgain(window, *window.screen(), QSize(211, 100000), std::nullopt));
    }
};

QTEST_MAIN(WaylandRoomTest)
#include "test_wayland_room.moc"
