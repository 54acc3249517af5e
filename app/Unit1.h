#pragma once

#include "Memo.h"
#include "Modules.h"
#include "SQLQuery.h"

#include <QPushButton>
#include <span>

struct UpgradeStep;

namespace Ui {
class TForm1;
}

// The program's one window: a button that runs the upgrade script and the log of what failed.
class TForm1 : public TForm {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    TSQLQuery* SQLQuery1;
    QPushButton* SpeedButton1;
    TMemo* Memo1;
    QObject* XPManifest1;

    // Runs every upgrade step in order, logging each that fails.
    void SpeedButton1Click(QObject* Sender);

private:
    enum class Outcome { Done, AlreadyPresent, Failed };
    struct StepResult {
        Outcome outcome;
        QString reason;            // why it failed, on one line
        bool lockConflict = false; // another transaction holds the data
    };

    StepResult Execute(const UpgradeStep& step);
    // Logs a step's result; returns whether it counts as a failure of the run.
    bool Log(const UpgradeStep& step, const StepResult& result);
    // The silent delete and the inserts that refill its table, as one transaction.
    int RunRefill(std::span<const UpgradeStep> steps);
    // Rolls the refill back and logs `line`, or the truthful failure of the rollback; returns
    // the failures this adds to the run.
    int UndoRefill(const QString& line, int failuresIfUndone);

    std::unique_ptr<Ui::TForm1> ui_;
};

extern TForm1* Form1;
