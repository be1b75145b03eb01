/*
 * Builds the setup form as one grid in which every field takes two rows, the second holding a
 * hidden red label that ShowProblem fills for that field's PlanField. Read turns the fields into
 * LineOptions and the chosen ports, stopping at the first field it cannot parse and naming that
 * field in the problem. The port list is rebuilt from the system by RefreshPorts; each entry keeps
 * its port name under kNameRole, which carries the checked state through refreshes and settings,
 * and its adapter name under kAdapterRole, which ChosenPorts may give instead. Load and Save carry
 * every field through QSettings, the database string only in its masked form.
 */
#include "station/SetupPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "database/Connection.h"
#include "firmware/SerialStamp.h"
#include "serial/PortList.h"
#include "station/StationDialogs.h"

using veltra::production::LineOptions;
using veltra::production::Operation;
using veltra::production::PlanField;
using veltra::production::PlanProblem;

namespace {

// Item data roles: the port's name as the system or the operator gives it, and the adapter name
// from AdapterName, which entries added by hand never get.
constexpr int kNameRole = Qt::UserRole;
constexpr int kAdapterRole = Qt::UserRole + 1;

// A field holding only spaces reads as empty, which Read treats as a field left unset.
std::string Text(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

// "usb:A1B2C3D4", or "usb-path:1-1.2" when the serial number is not the
// adapter's alone; empty for a port that is no USB adapter.
QString AdapterName(const veltra::PortEntry& entry) {
    // A serial number marked as shared would name more than one adapter, so the USB path names it
    // then; with neither, the empty name makes ChosenPorts fall back to the port's name.
    if (!entry.usbSerial.empty() && !entry.sharedSerial) return QString::fromStdString("usb:" + entry.usbSerial);
    if (!entry.usbPath.empty()) return QString::fromStdString("usb-path:" + entry.usbPath);
    return {};
}

// Each part after the name is added only when the entry has it, so a port with no USB data shows
// just its name and description.
QString EntryText(const veltra::PortEntry& entry) {
    QString text = QString::fromStdString(entry.name);
    if (!entry.description.empty()) text += QStringLiteral("  \u2014  ") + QString::fromStdString(entry.description);
    if (!entry.usbSerial.empty()) text += QStringLiteral("  serial ") + QString::fromStdString(entry.usbSerial);
    if (!entry.usbPath.empty()) text += QStringLiteral("  USB ") + QString::fromStdString(entry.usbPath);
    return text;
}

// The object name and the accessible name are both the given name, so tests and screen readers
// find the field by it; the placeholder shows only while the field is empty.
QLineEdit* Edit(const QString& name, const QString& placeholder = {}) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setAccessibleName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Unlike a line edit, a box is found by its own object name but read out by its visible text.
QCheckBox* Check(const QString& text, const QString& name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setAccessibleName(text);
    return box;
}

}  // namespace

SetupPanel::SetupPanel(StationDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Each field takes two grid rows, caption and field, then its reason label under the field, so
    // row steps by 2; setBuddy lets the caption's & shortcut move the focus to the field.
    const auto addRow = [&](const QString& label, QWidget* field, PlanField reasonOf, const QString& reasonName) {
        auto* caption = new QLabel(label);
        caption->setBuddy(field);
        grid->addWidget(caption, row, 0, Qt::AlignTop);
        grid->addWidget(field, row, 1);
        grid->addWidget(ReasonLabel(reasonOf, reasonName), row + 1, 1);
        row += 2;
    };

    // The firmware file.
    file_ = Edit(QStringLiteral("Firmware file"));
    auto* open = new QPushButton(tr("Open File"));
    open->setObjectName(QStringLiteral("openFile"));
    open->setAccessibleName(tr("Open File"));
    // A cancelled dialog gives an empty path, which leaves the file as it was.
    connect(open, &QPushButton::clicked, this, [this] {
        const QString path = dialogs_.OpenFileName(this, tr("Open File"), tr("Firmware (*.bin *.hex);;All Files (*)"));
        if (!path.isEmpty()) SetFile(path);
    });
    auto* fileRow = new QWidget;
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->addWidget(file_, 1);
    fileLayout->addWidget(open);
    addRow(tr("&Firmware file"), fileRow, PlanField::File, QStringLiteral("fileReason"));

    // The operation and the ROM bootloader's options.
    operation_ = new QComboBox;
    operation_->setObjectName(QStringLiteral("operation"));
    operation_->setAccessibleName(tr("Operation"));
    // Item order is relied on: OperationChanged, Read and Load all take index 1 as the ROM
    // bootloader and any other index as the device's loader.
    operation_->addItem(tr("The device's loader"));
    operation_->addItem(tr("The ROM bootloader"));
    romOptions_ = new QWidget;
    auto* rom = new QGridLayout(romOptions_);
    rom->setContentsMargins(0, 0, 0, 0);
    verify_ = Check(tr("Verify"), QStringLiteral("verify"));
    eeprom_ = Check(tr("Write the EEPROM"), QStringLiteral("eeprom"));
    keepEeprom_ = Check(tr("Keep the calibration (EEPROM)"), QStringLiteral("keepEeprom"));
    backupDir_ = Edit(QStringLiteral("Backup folder"), tr("backup folder (the working folder when empty)"));
    chipId_ = Edit(QStringLiteral("Chip ID"), tr("chip ID ADDR:LEN, such as 0x48CD:12"));
    baud_ = new QComboBox;
    baud_->setObjectName(QStringLiteral("baud"));
    baud_->setAccessibleName(tr("Baud"));
    // The baud choices come from kRomBauds; setCurrentText on this non-editable box selects 19200
    // only if the list holds it, and otherwise leaves the first choice selected.
    for (const int baud : veltra::production::kRomBauds) baud_->addItem(QString::number(baud));
    baud_->setCurrentText(QStringLiteral("19200"));
    rom->addWidget(verify_, 0, 0);
    rom->addWidget(eeprom_, 0, 1);
    rom->addWidget(keepEeprom_, 1, 0);
    rom->addWidget(backupDir_, 1, 1);
    rom->addWidget(chipId_, 2, 0);
    rom->addWidget(baud_, 2, 1);
    auto* operationBox = new QWidget;
    auto* operationLayout = new QVBoxLayout(operationBox);
    operationLayout->setContentsMargins(0, 0, 0, 0);
    operationLayout->addWidget(operation_);
    operationLayout->addWidget(romOptions_);
    // The ROM options are enabled only while the ROM bootloader is chosen; they stay visible
    // either way.
    connect(operation_, &QComboBox::currentIndexChanged, this, [this] { OperationChanged(); });
    addRow(tr("&Operation"), operationBox, PlanField::Operation, QStringLiteral("operationReason"));

    // The ports.
    ports_ = new QListWidget;
    ports_->setObjectName(QStringLiteral("ports"));
    ports_->setAccessibleName(tr("Ports"));
    byAdapter_ = Check(tr("Name the ports by their USB adapter"), QStringLiteral("byAdapter"));
    addPort_ = Edit(QStringLiteral("Add a port"), tr("a port by name, such as /dev/serial/by-id/..."));
    auto* add = new QPushButton(tr("Add"));
    add->setObjectName(QStringLiteral("addPort"));
    add->setAccessibleName(tr("Add the port"));
    connect(add, &QPushButton::clicked, this, [this] {
        // A blank entry adds nothing, but the field is cleared in both cases.
        if (!addPort_->text().trimmed().isEmpty()) AddPort(addPort_->text().trimmed());
        addPort_->clear();
    });
    // Enter in the field acts as a click on Add.
    connect(addPort_, &QLineEdit::returnPressed, add, &QPushButton::click);
    auto* refresh = new QPushButton(tr("Refresh"));
    refresh->setObjectName(QStringLiteral("refreshPorts"));
    refresh->setAccessibleName(tr("Refresh the ports"));
    connect(refresh, &QPushButton::clicked, this, [this] { RefreshPorts(); });
    auto* portsBox = new QWidget;
    auto* portsLayout = new QGridLayout(portsBox);
    portsLayout->setContentsMargins(0, 0, 0, 0);
    portsLayout->addWidget(ports_, 0, 0, 1, 3);
    portsLayout->addWidget(byAdapter_, 1, 0, 1, 3);
    portsLayout->addWidget(addPort_, 2, 0);
    portsLayout->addWidget(add, 2, 1);
    portsLayout->addWidget(refresh, 2, 2);
    addRow(tr("&Ports"), portsBox, PlanField::Ports, QStringLiteral("portsReason"));

    // The records.
    log_ = Edit(QStringLiteral("Record file"), tr("the record file (none when empty)"));
    addRow(tr("&Record file"), log_, PlanField::Records, QStringLiteral("recordsReason"));
    db_ = Edit(QStringLiteral("Database"), tr("host=... dbname=... (none when empty)"));
    station_ = Edit(QStringLiteral("Station name"), tr("the station's name (the host's name when empty)"));
    auto* dbBox = new QWidget;
    auto* dbLayout = new QHBoxLayout(dbBox);
    dbLayout->setContentsMargins(0, 0, 0, 0);
    dbLayout->addWidget(db_, 2);
    dbLayout->addWidget(station_, 1);
    addRow(tr("&Database"), dbBox, PlanField::Database, QStringLiteral("databaseReason"));
    pool_ = Edit(QStringLiteral("Serial number pool"), tr("pool (no numbers when empty)"));
    serialAt_ = Edit(QStringLiteral("Serial number address"), tr("at, such as 0x1F0"));
    serialFormat_ = new QComboBox;
    serialFormat_->setObjectName(QStringLiteral("serialFormat"));
    serialFormat_->setAccessibleName(tr("Serial number format"));
    // Editable, so a format outside the list can be typed; Read parses whatever text stands there
    // and refuses one it cannot read.
    serialFormat_->setEditable(true);
    serialFormat_->addItems({QStringLiteral("u32le"), QStringLiteral("u32be"), QStringLiteral("u64le"),
                             QStringLiteral("u64be"), QStringLiteral("ascii:8")});
    auto* serialBox = new QWidget;
    auto* serialLayout = new QHBoxLayout(serialBox);
    serialLayout->setContentsMargins(0, 0, 0, 0);
    serialLayout->addWidget(pool_, 2);
    serialLayout->addWidget(serialAt_, 1);
    serialLayout->addWidget(serialFormat_, 1);
    addRow(tr("&Serial numbers"), serialBox, PlanField::Serial, QStringLiteral("serialReason"));
    // The stretch goes to the empty row after the last reason, keeping the fields packed at the
    // top.
    grid->setRowStretch(row, 1);

    // The list is filled before the window calls Load, so Load's AddPort finds and checks ports
    // that exist instead of adding them twice; OperationChanged sets the first enabled state, as
    // the signal fires only on a change.
    RefreshPorts();
    OperationChanged();
}

// Registers the label under its field in reasons_; ShowProblem's at() throws std::out_of_range for
// a field that no row registered.
QLabel* SetupPanel::ReasonLabel(PlanField field, const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAccessibleName(tr("Why it cannot start"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    label->hide();
    reasons_[field] = label;
    return label;
}

void SetupPanel::OperationChanged() { romOptions_->setEnabled(operation_->currentIndex() == 1); }

void SetupPanel::SetFile(const QString& path) { file_->setText(path); }

// The checked names are gathered before the list is cleared and re-checked through AddPort
// afterwards: a port still present has its new entry checked, and one that has gone returns as a
// hand-added entry, so a refresh never drops a choice.
void SetupPanel::RefreshPorts() {
    std::vector<std::string> chosen;
    for (int i = 0; i < ports_->count(); ++i) {
        if (ports_->item(i)->checkState() == Qt::Checked) {
            chosen.push_back(ports_->item(i)->data(kNameRole).toString().toStdString());
        }
    }
    ports_->clear();
    for (const veltra::PortEntry& entry : veltra::ListPorts()) {
        auto* item = new QListWidgetItem(EntryText(entry), ports_);
        item->setData(kNameRole, QString::fromStdString(entry.name));
        item->setData(kAdapterRole, AdapterName(entry));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    for (const std::string& name : chosen) AddPort(QString::fromStdString(name));
}

// Matching is by exact name, so a name already listed is only checked, never listed twice; a new
// entry gets no kAdapterRole data, so ChosenPorts always gives it by its name.
void SetupPanel::AddPort(const QString& name) {
    for (int i = 0; i < ports_->count(); ++i) {
        if (ports_->item(i)->data(kNameRole).toString() == name) {
            ports_->item(i)->setCheckState(Qt::Checked);
            return;
        }
    }
    auto* item = new QListWidgetItem(name, ports_);
    item->setData(kNameRole, name);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
}

// With byAdapter checked, a port that has an adapter name is given as that name, such as
// "usb:A1B2C3D4", and any other port by its name; the order is the list's order.
std::vector<std::string> SetupPanel::ChosenPorts() const {
    std::vector<std::string> ports;
    for (int i = 0; i < ports_->count(); ++i) {
        const QListWidgetItem* item = ports_->item(i);
        if (item->checkState() != Qt::Checked) continue;
        const QString adapter = item->data(kAdapterRole).toString();
        ports.push_back((byAdapter_->isChecked() && !adapter.isEmpty() ? adapter : item->data(kNameRole).toString())
                            .toStdString());
    }
    return ports;
}

bool SetupPanel::Read(LineOptions& options, std::vector<std::string>& ports, PlanProblem& problem) const {
    // Reset first so nothing from an earlier read survives; the ROM fields are read only for the
    // ROM operation and otherwise keep their defaults.
    options = {};
    options.file = Text(file_);
    options.operation = operation_->currentIndex() == 1 ? Operation::Rom : Operation::Download;
    if (options.ThroughRom()) {
        options.verify = verify_->isChecked();
        options.eeprom = eeprom_->isChecked();
        options.keepEeprom = keepEeprom_->isChecked();
        options.backupDir = Text(backupDir_);
        options.baud = baud_->currentText().toInt();
        // An empty chip ID leaves the area unset; a non-empty one must parse, else the refusal is
        // shown beside the operation.
        if (const std::string chipId = Text(chipId_);
            !chipId.empty() && !veltra::production::ReadChipIdArea(chipId, options)) {
            problem = {PlanField::Operation, veltra::production::ChipIdAreaRefusal(chipId)};
            return false;
        }
    }
    options.log = Text(log_);
    options.db = Text(db_);
    // A password in the settings would lie on the disk for anyone to read.
    if (veltra::database::MaskedConninfo(options.db) != options.db) {
        problem = {PlanField::Database,
                   "Give the password in ~/.pgpass or PGPASSWORD, not in the connection string: the window keeps "
                   "the string in its settings"};
        return false;
    }
    options.station = Text(station_);
    options.serialPool = Text(pool_);
    // The address and format are read only when a pool gives serial numbers; without a pool, text
    // in those fields that cannot be parsed is ignored.
    if (options.GivesSerials()) {
        const std::string at = Text(serialAt_);
        const std::optional<std::uint64_t> address = veltra::ParseSerialAddress(at);
        if (!address) {
            problem = {PlanField::Serial, veltra::production::SerialAtRefusal(at)};
            return false;
        }
        options.serialAt = *address;
        const std::string format = serialFormat_->currentText().trimmed().toStdString();
        const std::optional<veltra::SerialEncoding> encoding = veltra::ParseSerialFormat(format);
        if (!encoding) {
            problem = {PlanField::Serial, veltra::production::SerialFormatRefusal(format)};
            return false;
        }
        options.serialFormat = *encoding;
    }
    // ports is assigned only on success, while options may be half filled when Read returns false.
    ports = ChosenPorts();
    return true;
}

void SetupPanel::ShowProblem(const PlanProblem& problem) {
    // Clearing first keeps at most one reason shown at a time.
    ClearProblems();
    QLabel* label = reasons_.at(problem.field);
    label->setText(QString::fromStdString(problem.reason));
    label->show();
}

void SetupPanel::ClearProblems() {
    for (auto& [field, label] : reasons_) {
        label->clear();
        label->hide();
    }
}

void SetupPanel::Load(QSettings& settings) {
    file_->setText(settings.value(QStringLiteral("file")).toString());
    // A stored operation other than 1, or none, selects the device's loader.
    operation_->setCurrentIndex(settings.value(QStringLiteral("operation"), 0).toInt() == 1 ? 1 : 0);
    verify_->setChecked(settings.value(QStringLiteral("verify"), false).toBool());
    eeprom_->setChecked(settings.value(QStringLiteral("eeprom"), false).toBool());
    keepEeprom_->setChecked(settings.value(QStringLiteral("keepEeprom"), false).toBool());
    backupDir_->setText(settings.value(QStringLiteral("backupDir")).toString());
    chipId_->setText(settings.value(QStringLiteral("chipId")).toString());
    // A stored baud missing from the list leaves the selection as the constructor set it.
    baud_->setCurrentText(settings.value(QStringLiteral("baud"), QStringLiteral("19200")).toString());
    byAdapter_->setChecked(settings.value(QStringLiteral("byAdapter"), false).toBool());
    // Each saved port goes through AddPort, so it comes back checked, and one absent from the
    // system now reappears as a hand-added entry.
    for (const QString& name : settings.value(QStringLiteral("ports")).toStringList()) AddPort(name);
    log_->setText(settings.value(QStringLiteral("log")).toString());
    db_->setText(settings.value(QStringLiteral("db")).toString());
    station_->setText(settings.value(QStringLiteral("station")).toString());
    pool_->setText(settings.value(QStringLiteral("pool")).toString());
    serialAt_->setText(settings.value(QStringLiteral("serialAt")).toString());
    serialFormat_->setCurrentText(settings.value(QStringLiteral("serialFormat"), QStringLiteral("u32le")).toString());
}

void SetupPanel::Save(QSettings& settings) const {
    settings.setValue(QStringLiteral("file"), file_->text());
    settings.setValue(QStringLiteral("operation"), operation_->currentIndex());
    settings.setValue(QStringLiteral("verify"), verify_->isChecked());
    settings.setValue(QStringLiteral("eeprom"), eeprom_->isChecked());
    settings.setValue(QStringLiteral("keepEeprom"), keepEeprom_->isChecked());
    settings.setValue(QStringLiteral("backupDir"), backupDir_->text());
    settings.setValue(QStringLiteral("chipId"), chipId_->text());
    settings.setValue(QStringLiteral("baud"), baud_->currentText());
    settings.setValue(QStringLiteral("byAdapter"), byAdapter_->isChecked());
    // Only checked ports are kept, by their kNameRole name rather than the adapter name, which is
    // the name Load and AddPort match on.
    QStringList chosen;
    for (int i = 0; i < ports_->count(); ++i) {
        if (ports_->item(i)->checkState() == Qt::Checked) chosen << ports_->item(i)->data(kNameRole).toString();
    }
    settings.setValue(QStringLiteral("ports"), chosen);
    settings.setValue(QStringLiteral("log"), log_->text());
    // Never with a password: Read refuses a string that holds one.
    settings.setValue(QStringLiteral("db"), QString::fromStdString(veltra::database::MaskedConninfo(Text(db_))));
    settings.setValue(QStringLiteral("station"), station_->text());
    settings.setValue(QStringLiteral("pool"), pool_->text());
    settings.setValue(QStringLiteral("serialAt"), serialAt_->text());
    settings.setValue(QStringLiteral("serialFormat"), serialFormat_->currentText());
}
