/*
 * Drives a StationSession from the window: StartLines checks the setup and opens the session on a
 * worker thread, and the 100 ms timer's Poll takes the opened session, makes one tile per port and
 * starts its lines. Each later Poll moves the lines' finished devices into the device table and
 * counters and redraws tiles whose views changed. A session that is replaced goes to Retire, which
 * finishes its records on another thread; Poll collects those results and shows any message they
 * leave. The timer stops once nothing is opening, running or retiring, and a close while lines run
 * is put off through closing_ until Poll finds them all over.
 */
#include "station/StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "database/SharedRecord.h"
#include "production/Words.h"
#include "serial/PortList.h"
#include "station/DeviceTable.h"
#include "station/PortTile.h"
#include "station/SetupPanel.h"
#include "station/StationDialogs.h"

using veltra::production::DeviceEnd;
using veltra::production::LineOptions;
using veltra::production::LineShown;
using veltra::production::PlanProblem;
using veltra::production::StationSession;
using veltra::production::Verdict;

namespace {

// How often the window reads the lines' views: often enough for a bar to
// move smoothly, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kPollEvery{100};
// Tiles fill rows of four: slot 5 lands in row 1, column 1.
constexpr int kTileColumns = 4;
// The least time since the first session opened before a rate per hour is shown.
constexpr std::chrono::minutes kRateAfter{1};

// The adapter behind a port name, as the port list tells it.
QString AdapterOf(const std::string& port, const std::vector<veltra::PortEntry>& entries) {
    // Names in the usb: or usb-path: form are no system port names, so there is nothing to look
    // up; a port found by neither name nor device gives an empty text too.
    if (port.rfind("usb:", 0) == 0 || port.rfind("usb-path:", 0) == 0) return {};
    for (const veltra::PortEntry& entry : entries) {
        if (entry.name != port && entry.device != port) continue;
        QString adapter = QString::fromStdString(entry.description);
        if (!entry.usbSerial.empty()) adapter += QStringLiteral(" serial ") + QString::fromStdString(entry.usbSerial);
        return adapter.trimmed();
    }
    return {};
}

}  // namespace

StationWindow::StationWindow(StationDialogs& dialogs, QSettings& settings, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), settings_(settings) {
    setWindowTitle(QStringLiteral("Boot Loader Veltra Station"));
    setAccessibleName(windowTitle());
    setAcceptDrops(true);

    // The panel loads its settings before anything reads it, and after its own RefreshPorts, so
    // saved ports are checked in the fresh list.
    setup_ = new SetupPanel(dialogs_);
    setup_->setObjectName(QStringLiteral("setup"));
    setup_->Load(settings_);
    auto* setupScroll = new QScrollArea;
    setupScroll->setWidget(setup_);
    setupScroll->setWidgetResizable(true);

    start_ = new QPushButton(tr("Start (F5)"));
    start_->setObjectName(QStringLiteral("startAll"));
    start_->setAccessibleName(tr("Start"));
    stop_ = new QPushButton(tr("Stop (Shift+F5)"));
    stop_->setObjectName(QStringLiteral("stopAll"));
    stop_->setAccessibleName(tr("Stop"));
    bell_ = new QCheckBox(tr("Bell on a failure"));
    bell_->setObjectName(QStringLiteral("bell"));
    bell_->setAccessibleName(tr("Bell on a failure"));
    // The bell is on unless the settings say otherwise.
    bell_->setChecked(settings_.value(QStringLiteral("bell"), true).toBool());
    connect(start_, &QPushButton::clicked, this, &StationWindow::StartLines);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::StopLines);
    auto* startKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(startKey, &QShortcut::activated, this, &StationWindow::StartLines);
    auto* stopKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5), this);
    connect(stopKey, &QShortcut::activated, this, &StationWindow::StopLines);

    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("message"));
    message_->setAccessibleName(tr("Message"));
    message_->setWordWrap(true);
    totals_ = new QLabel;
    totals_->setObjectName(QStringLiteral("totals"));
    totals_->setAccessibleName(tr("Totals"));
    QFont big = totals_->font();
    big.setPixelSize(20);
    big.setBold(true);
    totals_->setFont(big);
    records_ = new QLabel;
    records_->setObjectName(QStringLiteral("records"));
    records_->setAccessibleName(tr("Records"));

    tilesBox_ = new QWidget;
    tilesGrid_ = new QGridLayout(tilesBox_);
    auto* tilesScroll = new QScrollArea;
    tilesScroll->setWidget(tilesBox_);
    tilesScroll->setWidgetResizable(true);
    devices_ = new DeviceTable;

    auto* bar = new QHBoxLayout;
    bar->addWidget(start_);
    bar->addWidget(stop_);
    bar->addWidget(bell_);
    bar->addStretch(1);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addLayout(bar);
    rightLayout->addWidget(totals_);
    rightLayout->addWidget(records_);
    rightLayout->addWidget(message_);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(tilesScroll);
    split->addWidget(devices_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({560, 200});
    rightLayout->addWidget(split, 1);
    auto* main = new QSplitter(Qt::Horizontal);
    main->addWidget(setupScroll);
    main->addWidget(right);
    main->setStretchFactor(1, 1);
    // The setup column is kept at least as wide as the panel wants, with room left for a scroll
    // bar.
    setupScroll->setMinimumWidth(setup_->sizeHint().width() + 24);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(main);

    // The timer is not started here; StartLines and closeEvent start it when there is something to
    // watch.
    timer_ = new QTimer(this);
    timer_->setInterval(kPollEvery);
    connect(timer_, &QTimer::timeout, this, &StationWindow::Poll);
    ShowTotals();
    UpdateButtons();
    resize(1280, 800);
}

StationWindow::~StationWindow() {
    // The timer is stopped first so Poll cannot run on members being torn down; the pending start
    // is waited for, the current session closed, then every retiring session, whose tasks hold
    // their sessions, is waited for.
    timer_->stop();
    // A start in flight ends by itself; its session is closed like the others.
    if (opening_) opening_->wait();
    session_.reset();
    for (std::future<std::string>& retiring : retiring_) retiring.wait();
}

bool StationWindow::Running() const {
    // A start in flight counts as running, which keeps the setup locked and Start disabled until
    // it answers.
    if (opening_) return true;
    if (!session_) return false;
    // Read from the views, as the tiles are: a line counts as running until
    // its tile can start it again.
    for (std::size_t slot = 0; slot < session_->Size(); ++slot) {
        if (!session_->View(slot).Shown().over) return true;
    }
    return false;
}

void StationWindow::StartLines() {
    if (opening_ || closing_) return;
    // While lines run, Start only restarts lines through Restart on every slot and never re-reads
    // the setup.
    if (session_ && Running()) {
        // Those that ended start again; the others run on.
        for (std::size_t slot = 0; slot < session_->Size(); ++slot) session_->Restart(slot);
        UpdateButtons();
        return;
    }
    setup_->ClearProblems();
    LineOptions options;
    std::vector<std::string> ports;
    PlanProblem problem;
    if (!setup_->Read(options, ports, problem)) {
        setup_->ShowProblem(problem);
        return;
    }
    if (std::optional<PlanProblem> refused = veltra::production::CheckPlan(options, ports)) {
        setup_->ShowProblem(*refused);
        return;
    }
    // The settings are saved only once the setup has been read and its plan accepted.
    setup_->Save(settings_);
    // The old session, if any, is handed off before the new one opens, so session_ stays empty
    // while opening_ is pending.
    Retire();
    message_->setText(tr("Starting..."));
    // The records and the database may take their time to answer.
    opening_ = std::async(std::launch::async, [options, ports] {
        Opened opened;
        opened.session = StationSession::Open(options, ports, opened.problem);
        return opened;
    });
    timer_->start();
    UpdateButtons();
}

void StationWindow::StopLines() {
    if (session_) session_->StopAll();
    UpdateButtons();
}

// The session moves into a shared_ptr held by the task, so it lives until FinishRecords returns;
// session_ is null afterwards, and the returned text is what Poll shows.
void StationWindow::Retire() {
    if (!session_) return;
    std::shared_ptr<StationSession> ended(std::move(session_));
    retiring_.push_back(std::async(std::launch::async, [ended] { return ended->FinishRecords(); }));
}

void StationWindow::SessionOpened(Opened opened) {
    // A failed open shows its problem beside its field and leaves no session.
    if (!opened.session) {
        message_->clear();
        setup_->ShowProblem(opened.problem);
        UpdateButtons();
        return;
    }
    session_ = std::move(opened.session);
    // The shift starts only with the first session that opens, and the counters are never reset,
    // so totals and rate cover every session since the window opened.
    if (shiftStart_ == std::chrono::steady_clock::time_point{}) shiftStart_ = std::chrono::steady_clock::now();
    message_->clear();
    // The tiles exist before the lines start, so the first Poll after Start has a tile for every
    // slot.
    MakeTiles();
    session_->Start();
    UpdateButtons();
}

void StationWindow::MakeTiles() {
    for (PortTile* tile : tiles_) delete tile;
    tiles_.clear();
    // All-ones versions differ from any version a view reports at first, so the first Poll draws
    // every tile.
    drawn_.assign(session_->Size(), ~std::uint64_t{0});
    const std::vector<veltra::PortEntry> entries = veltra::ListPorts();
    for (std::size_t slot = 0; slot < session_->Size(); ++slot) {
        const std::string& port = session_->Port(slot);
        auto* tile = new PortTile(QString::fromStdString(port), AdapterOf(port, entries));
        tile->setObjectName(QStringLiteral("tile%1").arg(slot));
        // The slot is captured by value; the null check covers a click arriving after the session
        // was retired.
        connect(tile->StopButton(), &QPushButton::clicked, this, [this, slot] {
            if (session_) session_->Stop(slot);
        });
        connect(tile->StartButton(), &QPushButton::clicked, this, [this, slot] {
            if (session_) session_->Restart(slot);
        });
        const int index = static_cast<int>(slot);
        tilesGrid_->addWidget(tile, index / kTileColumns, index % kTileColumns);
        tiles_.push_back(tile);
    }
}

void StationWindow::Poll() {
    // A zero wait only asks whether the start has finished, so Poll never blocks on it.
    if (opening_ && opening_->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Opened opened = opening_->get();
        opening_.reset();
        SessionOpened(std::move(opened));
    }
    for (auto retiring = retiring_.begin(); retiring != retiring_.end();) {
        if (retiring->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++retiring;
            continue;
        }
        // An empty text means the retired session had nothing left to report.
        if (const std::string left = retiring->get(); !left.empty()) message_->setText(QString::fromStdString(left));
        // erase returns the next element, so the loop goes on without skipping one.
        retiring = retiring_.erase(retiring);
    }
    if (session_) {
        const auto now = std::chrono::steady_clock::now();
        const QDateTime when = QDateTime::currentDateTime();
        for (std::size_t slot = 0; slot < session_->Size(); ++slot) {
            veltra::production::LineView& view = session_->View(slot);
            // TakeEnds hands each finished device over once, so it is counted and listed only
            // once.
            for (const DeviceEnd& end : view.TakeEnds()) {
                devices_->Add(when, QString::fromStdString(session_->Port(slot)), end);
                ++deviceCount_;
                // Only Succeeded counts as success; any other verdict is a failure and rings the
                // bell when the box is checked.
                if (end.verdict == Verdict::Succeeded) {
                    ++succeeded_;
                } else {
                    ++failed_;
                    if (bell_->isChecked()) dialogs_.Bell();
                }
            }
            const LineShown shown = view.Shown();
            // A port that has gone counts its seconds down without news.
            if (shown.version == drawn_[slot] && !shown.until) continue;
            drawn_[slot] = shown.version;
            tiles_[slot]->Show(shown, !shown.over, now);
        }
        ShowTotals();
    }
    UpdateButtons();
    // Once every line is over after a confirmed close, close() enters closeEvent again, which now
    // saves the settings and accepts.
    if (closing_ && !Running()) {
        close();
        return;
    }
    // With nothing running and no retirement pending, the timer stops until the next Start or
    // close.
    if (!Running() && retiring_.empty()) timer_->stop();
}

void StationWindow::ShowTotals() {
    QString perHour = QStringLiteral("-");
    // A rate from the first seconds of a shift would say nothing.
    const auto shift = std::chrono::steady_clock::now() - shiftStart_;
    // A worked rate: 10 devices after 90 seconds is 10 / 0.025 h = 400, plus 0.5 then truncated,
    // so 400; before the first device or the first minute it shows "-".
    if (deviceCount_ > 0 && shift >= kRateAfter) {
        const double hours = std::chrono::duration<double, std::ratio<3600>>(shift).count();
        perHour = QString::number(static_cast<long long>(deviceCount_ / hours + 0.5));
    }
    totals_->setText(tr("Devices %1   Succeeded %2   Failed %3   Yield %4   Devices per hour %5")
                         .arg(deviceCount_)
                         .arg(succeeded_)
                         .arg(failed_)
                         .arg(QString::fromStdString(veltra::production::YieldText(succeeded_, failed_)))
                         .arg(perHour));
    const std::optional<veltra::database::SendingState> sending =
        session_ ? session_->Sending() : std::optional<veltra::database::SendingState>{};
    // The records line is hidden without a session or when the session reports no sending state.
    if (!sending) {
        records_->hide();
        return;
    }
    QString text = tr("Records sent %1, waiting %2").arg(sending->sent).arg(sending->waiting);
    if (!sending->problem.empty()) {
        text += (sending->reachable ? tr(" (database refused: %1)") : tr(" (database unreachable: %1)"))
                    .arg(QString::fromStdString(sending->problem));
    }
    records_->setText(text);
    records_->show();
}

void StationWindow::UpdateButtons() {
    const bool running = Running();
    bool anyEnded = false;
    if (session_) {
        for (std::size_t slot = 0; slot < session_->Size(); ++slot) {
            anyEnded = anyEnded || session_->View(slot).Shown().over;
        }
    }
    // Start stays enabled while lines run only when some line has ended, as Start then restarts
    // the ended ones.
    start_->setEnabled(!opening_ && !closing_ && (!running || anyEnded));
    stop_->setEnabled(session_ != nullptr && running);
    // The setup is locked while anything runs, so what is shown matches the lines that run.
    setup_->setEnabled(!running);
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (Running()) {
        // The question is asked once; declined or already closing, the close is ignored and the
        // window stays.
        if (!closing_ &&
            dialogs_.Confirm(this, windowTitle(),
                             tr("Lines are running. Stop each after its current device, then close?"))) {
            closing_ = true;
            StopLines();
            timer_->start();
        }
        event->ignore();
        return;
    }
    setup_->Save(settings_);
    settings_.setValue(QStringLiteral("bell"), bell_->isChecked());
    event->accept();
}

void StationWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only the first URL is looked at, and only a local file is taken while nothing runs.
    if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty() &&
        event->mimeData()->urls().front().isLocalFile() && !Running()) {
        event->acceptProposedAction();
    }
}

void StationWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // The drop checks again, since lines may have started between the drag and the drop.
    if (urls.isEmpty() || !urls.front().isLocalFile() || Running()) return;
    setup_->SetFile(urls.front().toLocalFile());
    event->acceptProposedAction();
}
