#pragma once
// The station window's dialogs and its bell behind one seam, so that the
// window tests answer them without a box ever opening.
#include <QString>

class QWidget;

class StationDialogs {
public:
    virtual ~StationDialogs() = default;

    // The file-open dialog; an empty name when the operator cancelled it.
    virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) = 0;
    // A Yes / No question; true for Yes.
    virtual bool Confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // The system's bell, for a device that failed.
    virtual void Bell() = 0;
};

// The real ones.
class QtStationDialogs final : public StationDialogs {
public:
    QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) override;
    bool Confirm(QWidget* parent, const QString& title, const QString& text) override;
    void Bell() override;
};
