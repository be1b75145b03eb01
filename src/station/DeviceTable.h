#pragma once
// The last devices of the shift, newest on top: time, port, number, result,
// bytes, seconds, chip ID, serial number, and why a device failed. Failed rows are marked; the rows
// chosen are copied with Ctrl+C, a line each, the columns tab-separated.
#include <QDateTime>
#include <QTableWidget>

#include "production/DeviceEnd.h"

class DeviceTable : public QTableWidget {
    Q_OBJECT

public:
    explicit DeviceTable(QWidget* parent = nullptr);

    void Add(const QDateTime& when, const QString& port, const veltra::production::DeviceEnd& end);
    // The chosen rows as copied: a line each, the columns tab-separated.
    QString ChosenText() const;
    void CopyChosen() const;

private:
    static constexpr int kRowsKept = 1000;
};
