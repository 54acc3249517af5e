#include "Unit1.h"

#include "Application.h"
#include "DatabaseError.h"
#include "UpgradeScript.h"
#include "WrenchPicture.h"
#include "ui_Unit1.h"

#include <QBitmap>
#include <cstring>

TForm1* Form1 = nullptr;

namespace {

const QString CompletionLine = QStringLiteral("Atualização Concluída com êxito !!!");

QString ErrorsLine(int failures) {
    return QStringLiteral("Atualização concluída com erros: %1 passo(s) falharam").arg(failures);
}

QString FailureLine(const char* statement, const QString& reason) {
    return QStringLiteral("Falha ao executar \"%1\": %2").arg(QString::fromUtf8(statement), reason);
}

const QString RefillUndoneLine =
    QStringLiteral("Recarga da tabela COM desfeita: as linhas anteriores foram mantidas");

const QString RefillNotDoneLine =
    QStringLiteral("Recarga da tabela COM não feita, as linhas anteriores foram mantidas: %1");

// An error's text on one line: its lines joined with " - ".
QString OneLine(const char* text) {
    QStringList lines = QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(" - ");
}

QPixmap ButtonGlyph() {
    // The glyph's background is drawn transparent: the colour of its lower-left pixel.
    const QImage picture =
        DrawWrench(32, QColor(0xD3, 0xE6, 0xEA)).convertToFormat(QImage::Format_RGB888);
    QPixmap glyph = QPixmap::fromImage(picture);
    glyph.setMask(glyph.createMaskFromColor(picture.pixelColor(0, picture.height() - 1)));
    return glyph;
}

// The steps that refill the lookup table: the silent delete and the inserts right after it.
std::span<const UpgradeStep> RefillSteps(std::span<const UpgradeStep> script) {
    for (size_t first = 0; first < script.size(); ++first) {
        if (script[first].message)
            continue;
        size_t end = first + 1;
        while (end < script.size() && std::strncmp(script[end].statement, "INSERT INTO ", 12) == 0)
            ++end;
        return script.subspan(first, end - first);
    }
    return {};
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

TForm1::StepResult TForm1::Execute(const UpgradeStep& step) {
    try {
        SQLQuery1->Close();
        SQLQuery1->SQL().Clear();
        SQLQuery1->SQL().Add(step.statement);
        SQLQuery1->ExecSQL(false);
        return {Outcome::Done, {}};
    } catch (const EDatabaseError& error) {
        if (error.alreadyPresent())
            return {Outcome::AlreadyPresent, {}};
        return {Outcome::Failed, OneLine(error.what()), error.lockConflict()};
    } catch (const std::exception& error) {
        return {Outcome::Failed, OneLine(error.what())};
    }
}

bool TForm1::Log(const UpgradeStep& step, const StepResult& result) {
    if (!step.message || result.outcome == Outcome::Done)
        return false; // the silent step stays silent whatever happens
    if (result.outcome == Outcome::AlreadyPresent) {
        Memo1->AddLine(QString::fromUtf8(step.message));
        return false;
    }
    Memo1->AddLine(FailureLine(step.statement, result.reason));
    return true;
}

int TForm1::RunRefill(std::span<const UpgradeStep> steps) {
    TSQLConnection* connection = SQLQuery1->SQLConnection();
    int failures = 0;
    try {
        if (!connection)
            throw EDatabaseError("Missing SQLConnection property");
        connection->StartTransaction();
    } catch (const std::exception& error) {
        // Without a transaction of their own the steps could empty the table for good: skip them.
        for (const UpgradeStep& step : steps)
            failures += Log(step, {Outcome::Failed, OneLine(error.what())});
        return failures;
    }
    // Whatever escapes from here (a log line that cannot be added) must not leave the table's
    // rows hanging in an open transaction.
    struct RollbackUnlessEnded {
        TSQLConnection* connection;
        ~RollbackUnlessEnded() {
            if (connection->InTransaction()) {
                try {
                    connection->Rollback();
                } catch (const std::exception&) {
                }
            }
        }
    } guard{connection};

    const StepResult deletion = Execute(steps.front());
    Log(steps.front(), deletion);
    if (deletion.lockConflict) {
        // Rows that another transaction holds cannot be emptied now; refilling beside them would
        // give the table every name twice.
        return UndoRefill(RefillNotDoneLine.arg(deletion.reason), 1);
    }
    bool insertFailed = false;
    for (const UpgradeStep& step : steps.subspan(1)) {
        const StepResult insertion = Execute(step);
        insertFailed |= insertion.outcome != Outcome::Done;
        failures += Log(step, insertion);
    }

    if (deletion.outcome == Outcome::Done && insertFailed)
        return failures + UndoRefill(RefillUndoneLine, 0);
    try {
        connection->Commit();
    } catch (const EDatabaseError& error) {
        Memo1->AddLine(QStringLiteral("Falha ao confirmar a recarga da tabela COM: %1")
                           .arg(OneLine(error.what())));
        ++failures;
    }
    return failures;
}

int TForm1::UndoRefill(const QString& line, int failuresIfUndone) {
    try {
        SQLQuery1->SQLConnection()->Rollback();
    } catch (const EDatabaseError& error) {
        Memo1->AddLine(QStringLiteral("Falha ao desfazer a recarga da tabela COM: %1")
                           .arg(OneLine(error.what())));
        return 1;
    }
    Memo1->AddLine(line);
    return failuresIfUndone;
}

void TForm1::SpeedButton1Click(QObject*) {
    const std::span<const UpgradeStep> script = UpgradeScript();
    const std::span<const UpgradeStep> refill = RefillSteps(script);
    int failures = 0;
    for (auto step = script.begin(); step != script.end(); ++step) {
        if (!refill.empty() && &*step == &refill.front()) {
            failures += RunRefill(refill);
            step += static_cast<std::ptrdiff_t>(refill.size()) - 1;
            continue;
        }
        failures += Log(*step, Execute(*step));
    }
    if (failures > 0) {
        // The window stays open so that the log can be read.
        Memo1->AddLine(ErrorsLine(failures));
        return;
    }
    Memo1->AddLine(CompletionLine);
    Application->Terminate();
}
