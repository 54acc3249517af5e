#pragma once

#include "Memo.h"
#include "Modules.h"
#include "SQLQuery.h"

#include <QPushButton>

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

    // Runs every upgrade step in order, logging each that fails; ends the program when none did,
    // or when a signal stopped the run.
    void SpeedButton1Click(QObject* Sender);

private:
    std::unique_ptr<Ui::TForm1> ui_;
};

extern TForm1* Form1;
