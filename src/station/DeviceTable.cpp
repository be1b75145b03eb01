/*
 * Keeps a table of the shift's finished devices, newest on top and capped at kRowsKept rows, and
 * copies the selected rows as tab-separated text. Add turns one device's end into nine cell texts.
 * ChosenText gathers the selection into lines, and CopyChosen puts that text on the clipboard when
 * the Ctrl+C shortcut fires.
 */
#include "station/DeviceTable.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QShortcut>
#include <set>

#include "production/Words.h"

using veltra::production::DeviceEnd;
using veltra::production::Verdict;

// The nine columns must match the nine cells that Add builds, in the same order.
DeviceTable::DeviceTable(QWidget* parent) : QTableWidget(0, 9, parent) {
    setObjectName(QStringLiteral("devices"));
    setAccessibleName(tr("The last devices"));
    setHorizontalHeaderLabels(
        {tr("Time"), tr("Port"), tr("Device"), tr("Result"), tr("Bytes"), tr("Seconds"), tr("Chip ID"), tr("Serial"),
         tr("Reason")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    auto* copy = new QShortcut(QKeySequence::Copy, this);
    // Ctrl+C fires while the table or any of its children has focus, not across the whole window.
    copy->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QShortcut::activated, this, [this] { CopyChosen(); });
}

void DeviceTable::Add(const QDateTime& when, const QString& port, const DeviceEnd& end) {
    const bool failed = end.verdict != Verdict::Succeeded;
    const QString result = failed ? tr("FAILED") : tr("Succeeded");
    const QString reason = failed ? QString::fromStdString(veltra::production::OneLine(end.closing)) : QString();
    // Empty when no ID was asked for, the hex bytes when there are any, otherwise the text of why
    // there are none, such as a refused read.
    const QString chipId = QString::fromStdString(end.chipId.answer == veltra::rom::ChipIdReading::Answer::NotAsked
                                                      ? std::string{}
                                                      : veltra::production::ChipIdHex(end.chipId).empty()
                                                            ? veltra::production::ChipIdReason(end.chipId)
                                                            : veltra::production::ChipIdHex(end.chipId));
    const QString serial = end.serial ? QString::number(end.serial->number) : QString();
    // Seconds to one decimal place: an elapsed 12.34 s shows as "12.3".
    const QStringList cells = {when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                               port,
                               QString::number(end.number),
                               result,
                               QString::number(end.bytes),
                               QString::number(std::chrono::duration<double>(end.elapsed).count(), 'f', 1),
                               chipId,
                               serial,
                               reason};
    // Row 0 is the newest. Once the table holds kRowsKept + 1 rows the bottom, oldest row is
    // dropped, so the 1001st device pushes out the first.
    insertRow(0);
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        if (failed) {
            item->setBackground(QColor(0xff, 0xcd, 0xd2));
            item->setForeground(QColor(0x8b, 0x00, 0x00));
        }
        setItem(0, column, item);
    }
    if (rowCount() > kRowsKept) removeRow(rowCount() - 1);
}

QString DeviceTable::ChosenText() const {
    std::set<int> rows;
    // The selection lists every selected cell, so the set folds them to one entry per row and
    // sorts the rows top to bottom.
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.insert(index.row());
    QString text;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < columnCount(); ++column) {
            const QTableWidgetItem* cell = item(row, column);
            // A missing item still yields an empty field, so every line keeps the same number of
            // tabs.
            cells << (cell != nullptr ? cell->text() : QString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void DeviceTable::CopyChosen() const {
    // An empty selection leaves the clipboard as it was.
    if (const QString text = ChosenText(); !text.isEmpty()) QApplication::clipboard()->setText(text);
}
