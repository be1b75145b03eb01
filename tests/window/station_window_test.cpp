// The station window against three simulated devices on pseudo-terminals:
// the tiles through a line, a device that refuses a block, a port pulled
// and put back, one tile stopped while the others go on, the table against
// the record file, a refused start with its reason beside the field, the
// setup remembered, and every control named for a screen reader.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "production/LineOptions.h"
#include "rombootloader/FlashingRun.h"
#include "sim/LoaderDevice.h"
#include "sim/SimDevice.h"
#include "station/DeviceTable.h"
#include "station/PortTile.h"
#include "station/SetupPanel.h"
#include "station/StationDialogs.h"
#include "station/StationWindow.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"
#include "support/ReplugLine.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using veltra::testing::LineFor;
using veltra::testing::LineOfDevices;

// Generous: what must merely come, on a slow machine under a sanitizer.
constexpr int kPatienceMs = 60000;

// Returns `file` from every file dialog and counts them; keeps every question asked and answers it
// with `confirm`, false unless a test sets it, so closing a running window is refused by default;
// counts bells.
class RecordingStationDialogs : public StationDialogs {
public:
    QString OpenFileName(QWidget*, const QString&, const QString&) override {
        ++fileDialogs;
        return file;
    }
    bool Confirm(QWidget*, const QString&, const QString& text) override {
        questions << text;
        return confirm;
    }
    void Bell() override { ++bells; }

    QString file;
    bool confirm = false;
    QStringList questions;
    int fileDialogs = 0;
    int bells = 0;
};

// Writes `size` bytes of the pattern (i * 13 + 1) % 251, so no byte is 251 or more; the stream
// closes when the function returns, before a test reads the file.
std::string WriteFirmware(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 13 + 1) % 251));
    return path.string();
}

// A window over settings of its own, with three ports on the line.
class Station {
public:
    // `folder` is declared before `settings`, so it exists when the ini path is taken from it;
    // each of the three LineOfDevices gets its own pseudo-terminal from LineFor, kept at the same
    // index in `ptys`, so lines[i] is the device end of ptys[i].
    explicit Station(const char* label)
        : folder(label),
          settings(QString::fromStdString((folder.Path() / "station.ini").string()), QSettings::IniFormat) {
        for (int i = 0; i < 3; ++i) {
            lines.push_back(std::make_shared<LineOfDevices>());
            ptys.push_back(LineFor(lines.back()));
        }
        firmware = WriteFirmware(folder.Path() / "device.bin", 500);
        log = (folder.Path() / "records.log").string();
    }

    // Each call builds a new window over the same settings and dialogs; assigning to `window`
    // destroys any earlier one first, which is how a test reopens the window to read back what was
    // saved.
    StationWindow& Open() {
        window = std::make_unique<StationWindow>(dialogs, settings);
        window->show();
        return *window;
    }

    // Looks inside `in`, or the whole window when none is given; a missing child is named in the
    // log and null is returned.
    template <typename T>
    T* Find(const QString& name, QWidget* in = nullptr) {
        T* found = (in != nullptr ? in : window.get())->findChild<T*>(name);
        if (found == nullptr) qWarning("no %s", qPrintable(name));
        return found;
    }
    QLabel* TileLabel(int slot, const char* name) { return Find<QLabel>(QString::fromLatin1(name), window->Tile(slot)); }
    QString State(int slot) { return TileLabel(slot, "state")->text(); }

    // The setup as an operator types it: the file, the record file, the ports.
    void SetUp(const std::vector<std::string>& ports) {
        Find<QLineEdit>(QStringLiteral("Firmware file"))->setText(QString::fromStdString(firmware));
        Find<QLineEdit>(QStringLiteral("Record file"))->setText(QString::fromStdString(log));
        for (const std::string& port : ports) {
            Find<QLineEdit>(QStringLiteral("Add a port"))->setText(QString::fromStdString(port));
            Find<QPushButton>(QStringLiteral("addPort"))->click();
        }
    }
    // The tests take tile slot i to be the i-th path of this list, as added by SetUp.
    std::vector<std::string> PtyPaths() const {
        std::vector<std::string> paths;
        for (const auto& pty : ptys) paths.push_back(pty->Path());
        return paths;
    }

    veltra::testing::TempFolder folder;
    QSettings settings;
    RecordingStationDialogs dialogs;
    std::vector<std::shared_ptr<LineOfDevices>> lines;
    std::vector<std::unique_ptr<veltra::sim::SimDevice>> ptys;
    std::string firmware;
    std::string log;
    // Declared last, so it is destroyed first, before the dialogs and settings it was given.
    std::unique_ptr<StationWindow> window;
};

// States are compared as whole strings, so any change of wording fails these tests.
const QString kWaitingForDevice = QStringLiteral("Waiting for the next device");
const QString kTakeOff1 = QStringLiteral("Waiting for device 1 to be taken off the line");

}  // namespace

class StationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void linesFlashAndAFailureShowsRedWithItsReason();
    void pulledPortWaitsThenGoesOn();
    void refusedStartShowsItsReasonBesideTheField();
    void setupIsRememberedWithoutAPassword();
    void closingWhileRunningAsksFirst();
    void everyControlHasAnAccessibleName();
};

void StationWindowTest::linesFlashAndAFailureShowsRedWithItsReason() {
    Station station("veltra-station-window");
    StationWindow& window = station.Open();
    station.SetUp(station.PtyPaths());
    // The window must be shown and active for the key click to reach it; F5 starts every line.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 3, kPatienceMs);
    for (int slot = 0; slot < 3; ++slot) QTRY_COMPARE_WITH_TIMEOUT(station.State(slot), kWaitingForDevice, kPatienceMs);
    QVERIFY(!station.Find<QWidget>(QStringLiteral("setup"))->isEnabled());

    // A good device on ports 0 and 2; one that refuses block 3 on port 1.
    station.lines[0]->Put(std::make_shared<veltra::sim::LoaderDevice>());
    // This loader refuses block 3, so port 1 fails while ports 0 and 2 succeed.
    station.lines[1]->Put(std::make_shared<veltra::sim::LoaderDevice>(veltra::sim::LoaderOptions{.refuseBlock = 3}));
    station.lines[2]->Put(std::make_shared<veltra::sim::LoaderDevice>());
    // A failed device, like a good one, ends in waiting to be taken off the line.
    for (int slot = 0; slot < 3; ++slot) QTRY_COMPARE_WITH_TIMEOUT(station.State(slot), kTakeOff1, kPatienceMs);

    QVERIFY(station.TileLabel(0, "result")->text().startsWith(QStringLiteral("#1 Successful")));
    // Success and failure are told apart by the result label's style sheet colours.
    QVERIFY(station.TileLabel(0, "result")->styleSheet().contains(QStringLiteral("#1b7f2a")));
    QVERIFY(station.TileLabel(0, "reason")->text().isEmpty());
    QVERIFY(station.TileLabel(1, "result")->text().startsWith(QStringLiteral("#1 Failed")));
    QVERIFY(station.TileLabel(1, "result")->styleSheet().contains(QStringLiteral("#c62828")));
    QVERIFY(!station.TileLabel(1, "reason")->text().isEmpty());
    // Yield is succeeded over all: 0 of 1 gives 0.0 %, 1 of 1 gives 100.0 %.
    QCOMPARE(station.TileLabel(1, "counts")->text(), QStringLiteral("Succeeded 0   Failed 1   Yield 0.0 %"));
    QCOMPARE(station.TileLabel(0, "counts")->text(), QStringLiteral("Succeeded 1   Failed 0   Yield 100.0 %"));
    QTRY_COMPARE_WITH_TIMEOUT(window.Devices()->rowCount(), 3, kPatienceMs);
    // Over the whole station: 2 succeeded of 3 devices gives 66.7 %.
    QVERIFY(station.Find<QLabel>(QStringLiteral("totals"))
                ->text()
                .startsWith(QStringLiteral("Devices 3   Succeeded 2   Failed 1   Yield 66.7 %")));
    QCOMPARE(station.dialogs.bells, 1);
    // The failed row is marked, and copied as it is shown.
    int failedRow = -1;
    // Rows are not in port order, so the failed one is found by column 3.
    for (int row = 0; row < 3; ++row) {
        if (window.Devices()->item(row, 3)->text() == QStringLiteral("FAILED")) failedRow = row;
    }
    QVERIFY(failedRow >= 0);
    // Column 1 holds the port, which must be port 1, the one given the refusing loader.
    QCOMPARE(window.Devices()->item(failedRow, 1)->text(), QString::fromStdString(station.ptys[1]->Path()));
    QVERIFY(window.Devices()->item(failedRow, 0)->background().color() != QColor(Qt::white));
    window.Devices()->selectRow(failedRow);
    // The chosen row is copied tab-separated, with FAILED as a cell of its own.
    QVERIFY(window.Devices()->ChosenText().contains(QStringLiteral("\tFAILED\t")));
    // Column 8 repeats the reason shown beside the tile.
    QCOMPARE(window.Devices()->item(failedRow, 8)->text(), station.TileLabel(1, "reason")->text());
    if (const QByteArray shot = qgetenv("VELTRA_STATION_SCREENSHOT"); !shot.isEmpty()) {
        QVERIFY(window.grab().save(QString::fromLocal8Bit(shot)));
    }

    // Port 2 stopped while it waits; port 0 goes on with its next device.
    QVERIFY(window.Tile(2)->StopButton()->isEnabled());
    // Tile 2 still has its first device on the line when it is stopped.
    window.Tile(2)->StopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(station.State(2).startsWith(QStringLiteral("ended: ")), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile(2)->StartButton()->isEnabled(), kPatienceMs);
    // Taking port 0's device off returns its tile to waiting; the next loader is its device 2.
    station.lines[0]->Put(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), kWaitingForDevice, kPatienceMs);
    station.lines[0]->Put(std::make_shared<veltra::sim::LoaderDevice>());
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), QStringLiteral("Waiting for device 2 to be taken off the line"),
                              kPatienceMs);
    QVERIFY(station.State(2).startsWith(QStringLiteral("ended: ")));
    // Port 1 is still running, so its own start stays disabled.
    QVERIFY(!window.Tile(1)->StartButton()->isEnabled());

    // And started again on its own: the device still on it is not flashed again.
    window.Tile(2)->StartButton()->click();
    // After the restart the tile goes straight to take-off for the device still there, and its
    // counts stay at the one success from before the stop.
    QTRY_COMPARE_WITH_TIMEOUT(station.State(2), kTakeOff1, kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile(2)->StopButton()->isEnabled(), kPatienceMs);
    station.lines[2]->Put(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(station.State(2), kWaitingForDevice, kPatienceMs);
    QCOMPARE(station.TileLabel(2, "counts")->text(), QStringLiteral("Succeeded 1   Failed 0   Yield 100.0 %"));

    // Shift+F5 ends every line.
    QTest::keyClick(&window, Qt::Key_F5, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(station.Find<QWidget>(QStringLiteral("setup"))->isEnabled(), kPatienceMs);

    // The table holds what the record file holds, device for device.
    std::ifstream file(station.log);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(file, line);) records.push_back(nlohmann::json::parse(line));
    QCOMPARE(static_cast<int>(records.size()), window.Devices()->rowCount());
    std::string all;
    for (const nlohmann::json& record : records) {
        all += record["port"].get<std::string>() + " #" + std::to_string(record["device"].get<int>()) + "; ";
    }
    // Four: the three first devices and port 0's second; the restart on port 2 wrote none.
    QVERIFY2(records.size() == 4, all.c_str());
    // Each record must match some row on port, device number and bytes, with FAILED shown exactly
    // when its exit is nonzero.
    for (const nlohmann::json& record : records) {
        bool found = false;
        for (int row = 0; row < window.Devices()->rowCount() && !found; ++row) {
            const auto cell = [&](int column) { return window.Devices()->item(row, column)->text().toStdString(); };
            found = cell(1) == record["port"].get<std::string>() &&
                    cell(2) == std::to_string(record["device"].get<int>()) &&
                    cell(4) == std::to_string(record["bytes"].get<long long>()) &&
                    (cell(3) == "FAILED") == (record["exit"].get<int>() != 0);
        }
        QVERIFY2(found, record.dump().c_str());
    }
}

void StationWindowTest::pulledPortWaitsThenGoesOn() {
    Station station("veltra-station-replug");
    // The devices behind the adapter, apart from the station's own three lines.
    auto devices = std::make_shared<LineOfDevices>();
    veltra::testing::ReplugLine adapter(station.folder.Path() / "ttyUSB-replug", devices);
    StationWindow& window = station.Open();
    // The adapter is port 0 and a pseudo-terminal is port 1, so slot 0 is the one pulled.
    station.SetUp({adapter.Name(), station.ptys[0]->Path()});
    window.StartLines();
    QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 2, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), kWaitingForDevice, kPatienceMs);

    adapter.Pull();
    // Tile 0 counts down while its port is gone, without ending the line.
    QTRY_VERIFY_WITH_TIMEOUT(station.State(0).startsWith(QStringLiteral("port gone, waiting up to 30 s")), kPatienceMs);
    QVERIFY(station.State(0).contains(QStringLiteral(" s left)")));
    adapter.Plug();
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), kWaitingForDevice, kPatienceMs);
    // The note says under which name the port came back.
    QVERIFY(station.TileLabel(0, "note")->text().startsWith(QStringLiteral("port back as ")));
    devices->Put(std::make_shared<veltra::sim::LoaderDevice>());
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), kTakeOff1, kPatienceMs);
    QVERIFY(station.TileLabel(0, "result")->text().startsWith(QStringLiteral("#1 Successful")));
    // The other port waited on undisturbed.
    QCOMPARE(station.State(1), kWaitingForDevice);
    window.StopLines();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), kPatienceMs);
}

void StationWindowTest::refusedStartShowsItsReasonBesideTheField() {
    Station station("veltra-station-refused");
    StationWindow& window = station.Open();
    // Looks up a reason label beside a setup field by its object name.
    const auto reason = [&](const char* name) { return station.Find<QLabel>(QString::fromLatin1(name)); };

    // No file.
    station.SetUp({station.ptys[0]->Path()});
    // SetUp filled the field; it is cleared so the start is refused for the file.
    station.Find<QLineEdit>(QStringLiteral("Firmware file"))->clear();
    window.StartLines();
    QVERIFY(reason("fileReason")->isVisibleTo(&window));
    QCOMPARE(reason("fileReason")->text(), QStringLiteral("Choose the firmware file"));

    // The EEPROM kept and written at once: the command line's words.
    station.Find<QLineEdit>(QStringLiteral("Firmware file"))->setText(QString::fromStdString(station.firmware));
    station.Find<QComboBox>(QStringLiteral("operation"))->setCurrentIndex(1);
    station.Find<QCheckBox>(QStringLiteral("eeprom"))->setChecked(true);
    station.Find<QCheckBox>(QStringLiteral("keepEeprom"))->setChecked(true);
    window.StartLines();
    // Once the file is given its reason is hidden again, while the start is refused for the
    // operation instead.
    QVERIFY(!reason("fileReason")->isVisibleTo(&window));
    QCOMPARE(reason("operationReason")->text().toStdString(), std::string(veltra::production::kKeepOrWriteEeprom));

    // An image the ROM run cannot program: found on the worker, shown beside the file.
    station.Find<QCheckBox>(QStringLiteral("keepEeprom"))->setChecked(false);
    window.StartLines();
    // This refusal comes from a worker, so it appears later and is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(reason("fileReason")->isVisibleTo(&window), kPatienceMs);
    QCOMPARE(reason("fileReason")->text().toStdString(), std::string(veltra::rom::kFileCorrupt));

    // One port twice, under two names.
    station.Find<QComboBox>(QStringLiteral("operation"))->setCurrentIndex(0);
    const fs::path link = station.folder.Path() / "same-port";
    // A symbolic link to the same pseudo-terminal, added beside its own path, so one port is
    // listed twice.
    fs::create_symlink(station.ptys[0]->Path(), link);
    station.SetUp({link.string()});
    window.StartLines();
    QVERIFY(reason("portsReason")->isVisibleTo(&window));
    QVERIFY(!reason("portsReason")->text().isEmpty());

    // A serial pool without a database.
    station.Find<QListWidget>(QStringLiteral("ports"))->findItems(QString::fromStdString(link.string()),
                                                                   Qt::MatchExactly)
        .front()
        ->setCheckState(Qt::Unchecked);
    station.Find<QLineEdit>(QStringLiteral("Serial number pool"))->setText(QStringLiteral("line-1"));
    station.Find<QLineEdit>(QStringLiteral("Serial number address"))->setText(QStringLiteral("0x10"));
    window.StartLines();
    QCOMPARE(reason("serialReason")->text().toStdString(), std::string(veltra::production::kSerialNeedsDb));

    // Every start above was refused: no tile was made and not a byte reached the port.
    QCOMPARE(window.TileCount(), 0);
    QVERIFY(station.ptys[0]->Received().empty());
}

void StationWindowTest::setupIsRememberedWithoutAPassword() {
    Station station("veltra-station-settings");
    {
        StationWindow& window = station.Open();
        station.SetUp({station.ptys[0]->Path()});
        station.Find<QComboBox>(QStringLiteral("operation"))->setCurrentIndex(1);
        station.Find<QCheckBox>(QStringLiteral("verify"))->setChecked(true);
        station.Find<QLineEdit>(QStringLiteral("Chip ID"))->setText(QStringLiteral("0x48CD:12"));
        station.Find<QLineEdit>(QStringLiteral("Database"))
            ->setText(QStringLiteral("host=db.example dbname=line password=secret"));
        station.Find<QCheckBox>(QStringLiteral("bell"))->setChecked(false);
        // The start is refused for the database, so nothing runs and the close below asks nothing.
        window.StartLines();
        QCOMPARE(station.Find<QLabel>(QStringLiteral("databaseReason"))->isVisibleTo(&window), true);
        QVERIFY(window.close());
    }
    // Writes the settings to the ini before the file is read as text.
    station.settings.sync();
    std::ifstream ini(station.folder.Path() / "station.ini");
    const std::string kept((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    QVERIFY2(kept.find("secret") == std::string::npos, kept.c_str());

    // A new window over the same settings, replacing the first one.
    station.Open();
    QCOMPARE(station.Find<QLineEdit>(QStringLiteral("Firmware file"))->text().toStdString(), station.firmware);
    QCOMPARE(station.Find<QLineEdit>(QStringLiteral("Record file"))->text().toStdString(), station.log);
    QCOMPARE(station.Find<QComboBox>(QStringLiteral("operation"))->currentIndex(), 1);
    QVERIFY(station.Find<QCheckBox>(QStringLiteral("verify"))->isChecked());
    QCOMPARE(station.Find<QLineEdit>(QStringLiteral("Chip ID"))->text(), QStringLiteral("0x48CD:12"));
    QVERIFY(!station.Find<QCheckBox>(QStringLiteral("bell"))->isChecked());
    // The port is kept in the list and still checked.
    const QList<QListWidgetItem*> chosen = station.Find<QListWidget>(QStringLiteral("ports"))->findItems(
        QString::fromStdString(station.ptys[0]->Path()), Qt::MatchExactly);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.front()->checkState(), Qt::Checked);
}

void StationWindowTest::closingWhileRunningAsksFirst() {
    Station station("veltra-station-close");
    StationWindow& window = station.Open();
    station.SetUp({station.ptys[0]->Path()});
    window.StartLines();
    QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 1, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(station.State(0), kWaitingForDevice, kPatienceMs);

    // The question is answered no: close returns false, once asked, and the lines keep running.
    station.dialogs.confirm = false;
    QVERIFY(!window.close());
    QCOMPARE(station.dialogs.questions.size(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(window.Running());

    // Answered yes, the window closes and its lines end.
    station.dialogs.confirm = true;
    window.close();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kPatienceMs);
    QVERIFY(!window.Running());
}

void StationWindowTest::everyControlHasAnAccessibleName() {
    Station station("veltra-station-names");
    StationWindow& window = station.Open();
    station.SetUp({station.ptys[0]->Path()});
    window.StartLines();
    QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 1, kPatienceMs);
    QStringList unnamed;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // Only these widget kinds count as controls needing a name.
        const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                             qobject_cast<QLineEdit*>(widget) != nullptr ||
                             qobject_cast<QComboBox*>(widget) != nullptr ||
                             qobject_cast<QListWidget*>(widget) != nullptr ||
                             qobject_cast<QProgressBar*>(widget) != nullptr;
        // A combo box's own line edit is named by its box, a table's corner
        // button by its table.
        const bool part = qobject_cast<QComboBox*>(widget->parent()) != nullptr ||
                          qobject_cast<QAbstractItemView*>(widget->parent()) != nullptr;
        if (control && widget->accessibleName().isEmpty() && !part) {
            // Class and object name identify each unnamed control in the failure message.
            unnamed << widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName();
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    // The line is stopped and waited for before the station ends.
    window.StopLines();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), kPatienceMs);
}

QTEST_MAIN(StationWindowTest)
#include "station_window_test.moc"
