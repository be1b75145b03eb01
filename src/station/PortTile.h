#pragma once
// One port's line at a glance, readable from a step or two away: what the
// line does in the engine's words, the device's bar, the last result in
// green or red with the reason, and the port's counts; with its own Stop
// and Start.
#include <QFrame>
#include <chrono>
#include <cstdint>

#include "production/LineView.h"

class QLabel;
class QProgressBar;
class QPushButton;

class PortTile : public QFrame {
    Q_OBJECT

public:
    PortTile(const QString& port, const QString& adapter, QWidget* parent = nullptr);

    // Draws what the line shows; `running`: its line has not ended.
    void Show(const veltra::production::LineShown& shown, bool running, std::chrono::steady_clock::time_point now);

    QPushButton* StopButton() const { return stop_; }
    QPushButton* StartButton() const { return start_; }

private:
    QLabel* port_;
    QLabel* state_;
    QProgressBar* bar_;
    QLabel* device_;
    QLabel* result_;
    QLabel* reason_;
    QLabel* counts_;
    QLabel* note_;
    QPushButton* stop_;
    QPushButton* start_;
};

// What a tile says the line does: the engine's words, with the seconds left
// while a port that has gone is waited for, and the stop to come.
QString StateText(const veltra::production::LineShown& shown, std::chrono::steady_clock::time_point now);
