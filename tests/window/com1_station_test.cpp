// The station window over the Windows port: a line on COM1, at whose far end
// scripts/wine-peer.sh has started the simulated device with the personality
// a test function needs, so each ctest test runs one function.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <string>

#include "station/DeviceTable.h"
#include "station/PortTile.h"
#include "station/StationDialogs.h"
#include "station/StationWindow.h"
#include "window/support/TestLine.h"

namespace {

// Generous: Wine starts slowly on a busy machine.
constexpr int kPatienceMs = 120000;

// Dialogs that never block a test: no file is ever chosen, every question is answered yes, and
// each bell is counted so a test can tell how many failures rang.
class QuietDialogs : public StationDialogs {
public:
    QString OpenFileName(QWidget*, const QString&, const QString&) override { return {}; }
    bool Confirm(QWidget*, const QString&, const QString&) override { return true; }
    void Bell() override { ++bells; }
    int bells = 0;
};

// The window with one line on the test's port, started.
struct StationOnCom1 {
    // Members are built in declaration order, so `folder` exists before `settings` names a file in
    // it, and `window` gets `dialogs` and `settings` already built; settings live in the temporary
    // folder, apart from any real ones.
    StationOnCom1()
        : settings(folder.filePath(QStringLiteral("station.ini")), QSettings::IniFormat),
          window(dialogs, settings) {
        const QString firmware = folder.filePath(QStringLiteral("device.bin"));
        // 300 bytes of a fixed pattern; each value is cut to a char, so it wraps past 255.
        std::ofstream out(firmware.toStdString(), std::ios::binary);
        for (int i = 0; i < 300; ++i) out.put(static_cast<char>(i * 7 + 1));
        // Closed here, so the bytes are on disk before the window is told of the file.
        out.close();
        window.show();
        // The fields are found by object name: if a name changes, findChild gives null and the
        // test crashes here.
        window.findChild<QLineEdit*>(QStringLiteral("Firmware file"))->setText(firmware);
        window.findChild<QLineEdit*>(QStringLiteral("Add a port"))->setText(QString::fromStdString(line.DevicePath()));
        window.findChild<QPushButton*>(QStringLiteral("addPort"))->click();
        window.StartLines();
    }
    // Stops every line and waits, within the patience, until none runs, so the window is not
    // destroyed under a running line; a wait that times out is ignored.
    ~StationOnCom1() {
        window.StopLines();
        (void)QTest::qWaitFor([this] { return !window.Running(); }, kPatienceMs);
    }
    // Reads a label of the first tile by object name; a tile must exist, so callers wait for
    // TileCount first.
    QString Label(const char* name) {
        return window.Tile(0)->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

    QTemporaryDir folder;
    TestLine line;
    QSettings settings;
    QuietDialogs dialogs;
    StationWindow window;
};

}  // namespace

class Com1StationTest : public QObject {
    Q_OBJECT

private slots:
    void deviceIsFlashed();       // the device's loader
    void refusedBlockShowsRed();  // the loader, refusing block 3
};

void Com1StationTest::deviceIsFlashed() {
    StationOnCom1 s;
    // The loader accepts every block: the tile ends waiting for the device to be taken off, with a
    // success and no bell.
    QTRY_COMPARE_WITH_TIMEOUT(s.window.TileCount(), 1, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(s.Label("state"), QStringLiteral("Waiting for device 1 to be taken off the line"),
                              kPatienceMs);
    QVERIFY(s.Label("result").startsWith(QStringLiteral("#1 Successful - 320 Bytes")));
    QCOMPARE(s.window.Devices()->rowCount(), 1);
    QCOMPARE(s.dialogs.bells, 0);
}

void Com1StationTest::refusedBlockShowsRed() {
    StationOnCom1 s;
    QTRY_COMPARE_WITH_TIMEOUT(s.window.TileCount(), 1, kPatienceMs);
    // Only the failure, not the take-off state, is waited for; the one refused block gives exactly
    // one bell.
    QTRY_VERIFY_WITH_TIMEOUT(s.Label("result").startsWith(QStringLiteral("#1 Failed - 128 Bytes")), kPatienceMs);
    QCOMPARE(s.Label("reason"), QStringLiteral("Failed - 128 Bytes"));
    QTRY_COMPARE_WITH_TIMEOUT(s.window.Devices()->rowCount(), 1, kPatienceMs);
    QCOMPARE(s.window.Devices()->item(0, 3)->text(), QStringLiteral("FAILED"));
    QCOMPARE(s.dialogs.bells, 1);
    if (const QByteArray shot = qgetenv("VELTRA_STATION_SCREENSHOT"); !shot.isEmpty()) {
        QVERIFY(s.window.grab().save(QString::fromLocal8Bit(shot)));
    }
}

QTEST_MAIN(Com1StationTest)
#include "com1_station_test.moc"
