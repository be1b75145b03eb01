#pragma once
// The station's window: a line set up on the left, and once started a tile
// for every port, the shift's totals and its last devices. The lines run on
// the engine's threads; the window reads their views on a timer and never
// waits on a port.
#include <QDateTime>
#include <QWidget>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "production/StationSession.h"

class DeviceTable;
class PortTile;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSettings;
class QTimer;
class SetupPanel;
class StationDialogs;

class StationWindow : public QWidget {
    Q_OBJECT

public:
    // `settings` keep the setup between starts; both outlive the window.
    StationWindow(StationDialogs& dialogs, QSettings& settings, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Starts the lines: a new set from the setup when none runs, else the
    // ports whose lines have ended once more.
    void StartLines();
    // Every line ends after its current device.
    void StopLines();
    // Whether any line runs or is being started.
    bool Running() const;

    SetupPanel* Setup() const { return setup_; }
    DeviceTable* Devices() const { return devices_; }
    int TileCount() const { return static_cast<int>(tiles_.size()); }
    PortTile* Tile(int slot) const { return tiles_.at(static_cast<std::size_t>(slot)); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Opened {
        std::unique_ptr<veltra::production::StationSession> session;
        veltra::production::PlanProblem problem;
    };

    void Poll();
    void SessionOpened(Opened opened);
    void MakeTiles();
    void ShowTotals();
    void Retire();
    void UpdateButtons();

    StationDialogs& dialogs_;
    QSettings& settings_;
    SetupPanel* setup_;
    QPushButton* start_;
    QPushButton* stop_;
    QCheckBox* bell_;
    QLabel* message_;
    QLabel* totals_;
    QLabel* records_;
    QWidget* tilesBox_;
    QGridLayout* tilesGrid_;
    DeviceTable* devices_;
    QTimer* timer_;
    std::vector<PortTile*> tiles_;
    std::vector<std::uint64_t> drawn_;

    std::optional<std::future<Opened>> opening_;
    std::unique_ptr<veltra::production::StationSession> session_;
    // Sessions whose lines have ended, sending their last records.
    std::vector<std::future<std::string>> retiring_;
    std::chrono::steady_clock::time_point shiftStart_{};
    int deviceCount_ = 0;
    int succeeded_ = 0;
    int failed_ = 0;
    bool closing_ = false;
};
