#include "Unit1.h"

#include "Application.h"
#include "QueryExecutor.h"
#include "TerminationSignals.h"
#include "UpgradeRunner.h"
#include "UpgradeScript.h"
#include "WrenchPicture.h"
#include "ui_Unit1.h"

#include <QBitmap>

TForm1* Form1 = nullptr;

namespace {

QPixmap ButtonGlyph() {
    // The glyph's background is drawn transparent: the colour of its lower-left pixel.
    const QImage picture =
        DrawWrench(32, QColor(0xD3, 0xE6, 0xEA)).convertToFormat(QImage::Format_RGB888);
    QPixmap glyph = QPixmap::fromImage(picture);
    glyph.setMask(glyph.createMaskFromColor(picture.pixelColor(0, picture.height() - 1)));
    return glyph;
}

} // namespace

TForm1::TForm1() : TForm("Form1"), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(285, 275);

    SpeedButton1 = ui_->SpeedButton1;
    SpeedButton1->setIcon(ButtonGlyph());

    Memo1 = ui_->Memo1;
    QPalette grey = Memo1->palette();
    grey.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
    Memo1->setPalette(grey);

    SQLQuery1 = new TSQLQuery(this);
    SQLQuery1->setObjectName("SQLQuery1");
    SQLQuery1->MaxBlobSize = -1;
    SQLQuery1->SetSQLConnection(
        qobject_cast<TSQLConnection*>(ResolveComponentReference("DM.SQLConnection1")));

    // Stands for the themed look of the controls; it has no behaviour of its own.
    XPManifest1 = new QObject(this);
    XPManifest1->setObjectName("XPManifest1");

    BindClick(SpeedButton1, [this](QObject* Sender) {
        // Whatever a person did while the run lasted is dropped, also when the run is cut short,
        // unless the program is ending anyway.
        struct DropInputAfterRun {
            ~DropInputAfterRun() {
                if (!Application->Terminated())
                    DiscardQueuedInput();
            }
        } drop;
        SpeedButton1Click(Sender);
    });
}

TForm1::~TForm1() = default;

void TForm1::SpeedButton1Click(QObject*) {
    QueryExecutor executor(*SQLQuery1);
    // A signal asking the program to end stops the run after the step in progress.
    UpgradeRunner runner(
        executor, [this](const std::string& line) { Memo1->AddLine(QString::fromStdString(line)); },
        TerminationRequested);
    // After a failure the window stays open so that the log can be read.
    if (runner.Run(UpgradeScript()) || runner.Stopped())
        Application->Terminate();
}
