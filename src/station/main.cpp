/*
 * Starts the station program: sets the organization and application names that the default
 * QSettings constructor uses to find its store, then shows the window until the event loop ends.
 */
#include <QApplication>
#include <QSettings>

#include "console/ProgramIcon.h"
#include "station/StationDialogs.h"
#include "station/StationWindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Boot Loader Veltra"));
    QApplication::setApplicationName(QStringLiteral("Station"));
    QApplication::setWindowIcon(ProgramIcon());
    QSettings settings;
    QtStationDialogs dialogs;
    StationWindow window(dialogs, settings);
    window.show();
    return app.exec();
}
