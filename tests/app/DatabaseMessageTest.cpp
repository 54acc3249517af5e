// The database's own accented messages as a person reads them, in the window's log and in the
// start-up error box, with the connection file naming WIN1252 as the connection's character set
// (the setting the README documents).
#include "AppTestSupport.h"
#include "FirebirdTestSupport.h"
#include "TempDir.h"
#include "UpgradeFixtures.h"

#include <QtTest/QtTest>

using namespace apptest;

class DatabaseMessageTest : public QObject {
    Q_OBJECT

    testsupport::TempDir dir_;

    // The boxes that start-up shows ("caption|text" each) when the connection names database.
    static QStringList StartUpBoxes(const std::string& database) {
        WriteConnectionFiles(database);
        BoxWatcher watcher;
        Program program;
        return watcher.boxes;
    }

private slots:
    void refusalOfTheRefillIsLoggedInItsOwnLetters() {
        const std::string database = dir_.file("refusing.fdb");
        fbtest::CreateDatabase(database, fixtures::OlderDatabase() + R"(
CREATE EXCEPTION E_RECUSA 'Código não permitido';
CREATE TRIGGER COM_RECUSA FOR COM BEFORE INSERT AS BEGIN EXCEPTION E_RECUSA; END;
)");
        WriteConnectionFiles(database);
        BoxWatcher watcher;
        Program program;
        QCOMPARE(program.Press().filter(RefillNotDonePrefix),
                 QStringList{RefillNotDonePrefix +
                             QString("exception 1 - E_RECUSA - Código não permitido - "
                                     "At trigger 'COM_RECUSA' line: 1, col: 58")});
        QCOMPARE(watcher.boxes, QStringList());
    }

    void onConnectRefusalIsShownInItsOwnLetters() {
        const std::string database = dir_.file("closed.fdb");
        fbtest::CreateDatabase(database, R"(
CREATE EXCEPTION E_CONEXAO 'Conexão recusada';
CREATE TRIGGER T_CONEXAO ON CONNECT AS BEGIN EXCEPTION E_CONEXAO; END;
)");
        QCOMPARE(StartUpBoxes(database),
                 QStringList{"Brenvik - Korvanta|exception 1\nE_CONEXAO\nConexão recusada\n"
                             "At trigger 'T_CONEXAO' line: 1, col: 46."});
    }

    // The client quotes a file name as the system writes it, in UTF-8, whatever the connection's
    // character set.
    void missingDatabaseIsNamedAsWritten() {
        const std::string database = dir_.file("Configurações/dados.fdb");
        QCOMPARE(
            StartUpBoxes(database),
            QStringList{QString::fromStdString(
                "Brenvik - Korvanta|I/O error during \"open\" operation for file \"" + database +
                "\"\nError while trying to open file\nNo such file or directory.")});
    }
};

int main(int argc, char** argv) {
    return apptest::RunTests<DatabaseMessageTest>(argc, argv);
}

#include "DatabaseMessageTest.moc"
