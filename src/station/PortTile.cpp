/*
 * Draws one port's tile on the station: its name, the line's state in large text, a progress bar,
 * the device number, the last device's result and reason, the running counts and a note, with Stop
 * and Start buttons. StateText turns a snapshot of the line into the state sentence, adding a
 * countdown, a percentage or a stopping notice. Show copies a whole snapshot onto the widgets each
 * time it is called. It takes `now` from the caller, and the countdown is computed against that.
 */
#include "station/PortTile.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "production/Words.h"

using veltra::production::LinePhase;
using veltra::production::LineShown;
using veltra::production::LineWait;
using veltra::production::Verdict;

namespace {

// Text for the state and the last result: large enough to read from two
// metres.
constexpr int kLargePixels = 26;

// The object name doubles as the accessible name. Word wrap lets a long reason break instead of
// widening the tile.
QLabel* Label(const QString& name, int pixels, bool bold = false) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAccessibleName(name);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

}  // namespace

QString StateText(const LineShown& shown, std::chrono::steady_clock::time_point now) {
    QString text;
    switch (shown.phase) {
        case LinePhase::Starting: text = QObject::tr("Opening the port"); break;
        // Every phase but Starting shows the line's own wording of what it is doing.
        case LinePhase::Waiting:
        case LinePhase::Flashing:
        case LinePhase::Ended: text = QString::fromStdString(shown.doing); break;
    }
    if (shown.phase == LinePhase::Waiting && shown.wait == LineWait::PortGone && shown.until) {
        // Rounded up and clamped at zero: 2.3 s before the deadline shows "3 s left", and a
        // deadline already past shows "0 s left" rather than a negative count.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*shown.until - now).count();
        text += QObject::tr(" (%1 s left)").arg(std::max<long long>(left, 0));
    }
    // A negative percent means none is known, so nothing is appended.
    if (shown.phase == LinePhase::Flashing && shown.percent >= 0) text += QStringLiteral(" %1 %").arg(shown.percent);
    // Once the line has ended, the stop notice is dropped.
    if (shown.stopping && shown.phase != LinePhase::Ended) text += QObject::tr(", then stopping");
    return text;
}

PortTile::PortTile(const QString& port, const QString& adapter, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Port %1").arg(port));
    auto* grid = new QGridLayout(this);
    port_ = Label(QStringLiteral("port"), 16, true);
    port_->setText(adapter.isEmpty() ? port : port + QStringLiteral("  (") + adapter + QStringLiteral(")"));
    state_ = Label(QStringLiteral("state"), kLargePixels, true);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setAccessibleName(tr("Progress"));
    bar_->setRange(0, 100);
    device_ = Label(QStringLiteral("device"), 16);
    result_ = Label(QStringLiteral("result"), kLargePixels, true);
    reason_ = Label(QStringLiteral("reason"), 16);
    counts_ = Label(QStringLiteral("counts"), 18);
    note_ = Label(QStringLiteral("note"), 14);
    stop_ = new QPushButton(tr("Stop"));
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setAccessibleName(tr("Stop %1").arg(port));
    start_ = new QPushButton(tr("Start"));
    start_->setObjectName(QStringLiteral("start"));
    start_->setAccessibleName(tr("Start %1").arg(port));
    // Start stays disabled until Show learns that the line is not running.
    start_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(device_, 1);
    buttons->addWidget(stop_);
    buttons->addWidget(start_);
    grid->addWidget(port_, 0, 0);
    grid->addWidget(state_, 1, 0);
    grid->addWidget(bar_, 2, 0);
    grid->addLayout(buttons, 3, 0);
    grid->addWidget(result_, 4, 0);
    grid->addWidget(reason_, 5, 0);
    grid->addWidget(counts_, 6, 0);
    grid->addWidget(note_, 7, 0);
    // The empty ninth row takes all spare height, keeping the labels packed at the top.
    grid->setRowStretch(8, 1);
}

void PortTile::Show(const LineShown& shown, bool running, std::chrono::steady_clock::time_point now) {
    state_->setText(StateText(shown, now));
    // The bar falls back to zero outside flashing or without a known percent, so an old value is
    // not left standing.
    bar_->setValue(shown.phase == LinePhase::Flashing && shown.percent >= 0 ? shown.percent : 0);
    device_->setText(shown.device > 0 ? tr("Device #%1").arg(shown.device) : QString());
    if (shown.last) {
        const bool good = shown.last->verdict == Verdict::Succeeded;
        result_->setText(QString::fromStdString(veltra::production::DeviceLine(*shown.last)));
        // Green for a success, red for any other verdict; the reason line is filled only for a
        // failure.
        result_->setStyleSheet(good ? QStringLiteral("color: white; background: #1b7f2a; padding: 4px;")
                                    : QStringLiteral("color: white; background: #c62828; padding: 4px;"));
        reason_->setText(good ? QString() : QString::fromStdString(veltra::production::OneLine(shown.last->closing)));
    } else {
        result_->clear();
        result_->setStyleSheet({});
        reason_->clear();
    }
    counts_->setText(tr("Succeeded %1   Failed %2   Yield %3")
                         .arg(shown.succeeded)
                         .arg(shown.failed)
                         .arg(QString::fromStdString(veltra::production::YieldText(shown.succeeded, shown.failed))));
    note_->setText(QString::fromStdString(shown.note));
    // An empty style sheet returns the note to the default colour when the problem clears.
    note_->setStyleSheet(shown.problem ? QStringLiteral("color: #b00020;") : QString());
    // Stop is offered only while running and not already asked to stop, and Start only when the
    // line is not running, so the two are never usable at once.
    stop_->setEnabled(running && !shown.stopping);
    start_->setEnabled(!running);
}
