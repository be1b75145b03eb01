#pragma once
// How a line is set up: the firmware file, the operation and its options,
// the ports, the record file and the database. It reads the fields into the
// line's options, shows a refusal beside the field it belongs to, and keeps
// everything in the settings between starts.
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "production/LineOptions.h"
#include "production/StationPlan.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSettings;
class StationDialogs;

class SetupPanel : public QWidget {
    Q_OBJECT

public:
    SetupPanel(StationDialogs& dialogs, QWidget* parent = nullptr);

    // The fields as the line's options and its ports; false, with the
    // problem, when a field cannot be read.
    bool Read(veltra::production::LineOptions& options, std::vector<std::string>& ports,
              veltra::production::PlanProblem& problem) const;
    // The reason beside its field; every other reason cleared.
    void ShowProblem(const veltra::production::PlanProblem& problem);
    void ClearProblems();
    // The firmware file, as Open File or a drop sets it.
    void SetFile(const QString& path);
    // The ports the system has now, those chosen kept chosen.
    void RefreshPorts();
    // Adds a port by name (a link, a pseudo-terminal), chosen.
    void AddPort(const QString& name);

    void Load(QSettings& settings);
    void Save(QSettings& settings) const;

private:
    QLabel* ReasonLabel(veltra::production::PlanField field, const QString& name);
    void OperationChanged();
    std::vector<std::string> ChosenPorts() const;

    StationDialogs& dialogs_;
    QLineEdit* file_;
    QComboBox* operation_;
    QWidget* romOptions_;
    QCheckBox* verify_;
    QCheckBox* eeprom_;
    QCheckBox* keepEeprom_;
    QLineEdit* backupDir_;
    QLineEdit* chipId_;
    QComboBox* baud_;
    QListWidget* ports_;
    QCheckBox* byAdapter_;
    QLineEdit* addPort_;
    QLineEdit* log_;
    QLineEdit* db_;
    QLineEdit* station_;
    QLineEdit* pool_;
    QLineEdit* serialAt_;
    QComboBox* serialFormat_;
    std::map<veltra::production::PlanField, QLabel*> reasons_;
};
