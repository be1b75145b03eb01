/*
 * Answers the dialogs seam with Qt's standard boxes: a file-open dialog from the default folder, a
 * Yes / No question with No as its default button, and the application's beep.
 */
#include "station/StationDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

QString QtStationDialogs::OpenFileName(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

bool QtStationDialogs::Confirm(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtStationDialogs::Bell() { QApplication::beep(); }
