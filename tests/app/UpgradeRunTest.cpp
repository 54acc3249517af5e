// Whole upgrade runs through the window's button on real Firebird databases: what the log says,
// what the database holds afterwards, and what happens to the lookup table COM.
#include "AppTestSupport.h"
#include "ComNames.h"
#include "FirebirdTestSupport.h"
#include "StepParser.h"
#include "TempDir.h"
#include "UpgradeFixtures.h"

#include "Application.h"
#include "UpgradeScript.h"

#include <QtTest/QtTest>
#include <map>
#include <set>

using namespace apptest;

namespace {

const std::string OlderDatabase = fixtures::OlderDatabase();

// The log of a whole run on the older database: only the three steps that add the column with
// which their table's create made it are refused.
const QStringList OlderDatabaseRunLog = {"Campo CODIGO (AGENDAR) já existe",
                                         "Campo CODIGO (ROTA) já existe",
                                         "Campo CODIGO (EQUIP) já existe", CompletionLine};

QStringList Strings(const std::vector<std::vector<std::string>>& rows) {
    QStringList values;
    for (const auto& row : rows)
        values << QString::fromStdString(row.at(0));
    return values;
}

QStringList ComNames(const std::string& database,
                     const fbtest::Login& login = fbtest::EmbeddedLogin()) {
    return Strings(fbtest::Select(database, "SELECT NOME FROM COM ORDER BY 1", login));
}

// What ComNames gives after a refill of COM.
QStringList RefilledComNames() {
    QStringList names;
    for (const std::string& name : SortedComNames())
        names << QString::fromStdString(name);
    return names;
}

// Each user table of the database with the names of its columns.
std::map<std::string, std::set<std::string>> TablesIn(const std::string& database) {
    std::map<std::string, std::set<std::string>> tables;
    for (const auto& row :
         fbtest::Select(database, "SELECT TRIM(rf.RDB$RELATION_NAME), TRIM(rf.RDB$FIELD_NAME) "
                                  "FROM RDB$RELATION_FIELDS rf JOIN RDB$RELATIONS r "
                                  "ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
                                  "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0"))
        tables[row.at(0)].insert(row.at(1));
    return tables;
}

// The log a run gives where every statement can run: a step logs its message exactly when what
// it creates is present already, in the starting database or through an earlier step.
QStringList ExpectedLog(std::map<std::string, std::set<std::string>> present) {
    QStringList log;
    for (const UpgradeStep& step : UpgradeScript()) {
        const ParsedStep parsed = ParseStep(step.statement);
        const bool tableThere = present.contains(parsed.table);
        if (parsed.kind == StepKind::CreateTable) {
            if (tableThere)
                log << QString::fromUtf8(step.message);
            else
                present[parsed.table] = {parsed.column};
        } else if (parsed.kind == StepKind::AddColumn) {
            if (!present[parsed.table].insert(parsed.column).second)
                log << QString::fromUtf8(step.message);
        }
    }
    return log << CompletionLine;
}

// Where the database's tables differ from those a whole run must leave in the older database
// (tests/fixtures/upgraded-schema.txt); empty when they match.
QString SchemaDifferences(const std::string& database, const fbtest::Login& login) {
    return QString::fromStdString(fixtures::UpgradedSchemaDifferences(database, login));
}

int FailuresIn(const QStringList& log) {
    return static_cast<int>(log.filter(QRegularExpression("^Falha ao executar ")).size());
}

} // namespace

class UpgradeRunTest : public QObject {
    Q_OBJECT

    testsupport::TempDir dir_;

    // Runs the program once on the database and returns its log.
    QStringList RunOnce(const std::string& database,
                        const fbtest::Login& login = fbtest::EmbeddedLogin()) {
        WriteConnectionFiles(database, login.user, login.password);
        BoxWatcher watcher;
        Program program;
        if (!watcher.boxes.isEmpty())
            qWarning() << watcher.boxes;
        return program.Press();
    }

private slots:
    // The same runs on a database file opened through the embedded engine and on one that the
    // server on 127.0.0.1:3050 serves.
    void olderDatabaseIsUpgradedAndARerunFindsEverythingPresent_data() {
        QTest::addColumn<bool>("throughServer");
        QTest::newRow("embedded") << false;
        QTest::newRow("server") << true;
    }

    void olderDatabaseIsUpgradedAndARerunFindsEverythingPresent() {
        QFETCH(bool, throughServer);
        testsupport::TempDir serverDir;
        std::string database = dir_.file("older.fdb");
        fbtest::Login login = fbtest::EmbeddedLogin();
        if (throughServer) {
            serverDir.allowServer();
            database = "localhost:" + serverDir.file("served.fdb");
            login = fbtest::ServerLogin();
        }
        fbtest::CreateDatabase(database, OlderDatabase, login);

        QCOMPARE(RunOnce(database, login), OlderDatabaseRunLog);
        // Set by the first whole run of this test program, and never cleared.
        QVERIFY(Application->Terminated());
        QCOMPARE(SchemaDifferences(database, login), QString());
        QCOMPARE(ComNames(database, login), RefilledComNames());
        QCOMPARE(Strings(fbtest::Select(database, "SELECT NOME FROM FUNCIONARIO", login)),
                 QStringList{"ANA"});

        const QStringList rerun = RunOnce(database, login);
        QCOMPARE(rerun, AllAlreadyPresentMessages() << CompletionLine);
        QCOMPARE(rerun.size(), 319 + 1);
        QCOMPARE(rerun.front(), QString("Tabela EQUIP já existe"));
        QCOMPARE(rerun[rerun.size() - 2], QString("Campo QUANT (DEPARTAMENTO) já existe"));
        const auto cracha = rerun.indexOf("Campo CRACHA (ACESSOS) já existe");
        QCOMPARE(rerun[cracha + 1], QString("Campo Q_FUNC_ANTERIOR (EQUIP) já existe"));
        QCOMPARE(ComNames(database, login), RefilledComNames());
        QCOMPARE(SchemaDifferences(database, login), QString());
    }

    void partlyUpgradedDatabaseGetsOnlyWhatItLacks() {
        const std::string database = dir_.file("partly.fdb");
        fbtest::CreateDatabase(database, std::string(OlderDatabase) + R"(
DROP TABLE INTERVALO;
CREATE TABLE INTERVALO (CODIGO INTEGER, SEG1 INTEGER, SEG2 INTEGER, SEG3 INTEGER, SEG4 INTEGER);
CREATE TABLE AGENDAR (NOME VARCHAR(50) character set OCTETS, HAB INTEGER, DATA DATE, EQUIP VARCHAR(20) character set OCTETS);
CREATE TABLE ACESSOS (CODIGO INTEGER, DATA DATE, HORA TIME);
)");
        const auto present = TablesIn(database);
        const QStringList log = RunOnce(database);
        QCOMPARE(log, ExpectedLog(present));
        QVERIFY(log.contains("Tabela AGENDAR já existe"));
        QVERIFY(!log.contains("Campo CODIGO (AGENDAR) já existe")); // added, not reported
        QVERIFY(!log.contains("Campo HORA (AGENDAR) já existe"));
        QVERIFY(log.contains("Campo SEG4 (INTERVALO) já existe"));
        QVERIFY(!log.contains("Campo TER1 (INTERVALO) já existe"));

        const QStringList agendar =
            Strings(fbtest::Select(database, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                             "WHERE RDB$RELATION_NAME = 'AGENDAR' "
                                             "ORDER BY RDB$FIELD_POSITION"));
        QCOMPARE(agendar, QStringList({"NOME", "HAB", "DATA", "EQUIP", "CODIGO", "HORA"}));
    }

    void missingExpectedTablesGiveTruthfulLinesAndTheOthersAreUnaffected() {
        struct Case {
            const char* table;
            int failures;
        };
        for (const Case c : {Case{"CONFIG", 114}, Case{"USUARIOS", 39}, Case{"COM", 3}}) {
            const std::string database = dir_.file(std::string("without-") + c.table + ".fdb");
            fbtest::CreateDatabase(database,
                                   std::string(OlderDatabase) + "DROP TABLE " + c.table + ";\n");
            const QStringList log = RunOnce(database);
            const QString onTable = QStringLiteral(" %1").arg(c.table);
            for (const QString& line : log.filter(QRegularExpression("^Falha ao executar ")))
                QVERIFY2(line.contains(onTable + " ADD ") ||
                             line.contains("INTO " + QString(c.table)),
                         qPrintable(line));
            QCOMPARE(FailuresIn(log), c.failures);
            QCOMPARE(log.back(), ErrorsLine(c.failures));
            QVERIFY(log.contains("Campo CODIGO (EQUIP) já existe"));
            const QString sample = log.filter(QRegularExpression("^Falha ao executar ")).front();
            QVERIFY2(sample.contains(QStringLiteral("Table %1 does not exist").arg(c.table)) ||
                         sample.contains("Table unknown"),
                     qPrintable(sample));
        }
    }

    void refillWithTheDeleteRefusedKeepsOldRowsAndAddsTheMissingNames() {
        const std::string database = dir_.file("com-referenced.fdb");
        fbtest::CreateDatabase(database, std::string(OlderDatabase) + R"(
DELETE FROM COM;
ALTER TABLE COM ALTER NOME SET NOT NULL;
ALTER TABLE COM ADD CONSTRAINT COM_NOME UNIQUE (NOME);
INSERT INTO COM (NOME) VALUES ('SERIAL');
INSERT INTO COM (NOME) VALUES ('ANTIGO');
CREATE TABLE USO_COM (NOME VARCHAR(20) REFERENCES COM (NOME));
INSERT INTO USO_COM (NOME) VALUES ('SERIAL');
)");
        const QStringList log = RunOnce(database);
        QCOMPARE(log,
                 QStringList({"Campo CODIGO (AGENDAR) já existe", "Campo CODIGO (ROTA) já existe",
                              "Campo CODIGO (EQUIP) já existe", "Atributo SERIAL (COM) já existe",
                              CompletionLine}));
        QCOMPARE(ComNames(database), QStringList({"ANTIGO", "COD-PEN", "SERIAL", "TCP/IP"}));
    }

    void refillThatCannotInsertIsUndoneAndTheOldRowsStay() {
        const std::string database = dir_.file("com-required.fdb");
        fbtest::CreateDatabase(database, std::string(OlderDatabase) + R"(
DROP TABLE COM;
CREATE TABLE COM (NOME VARCHAR(20), TIPO INTEGER NOT NULL);
INSERT INTO COM (NOME, TIPO) VALUES ('ANTIGO', 1);
INSERT INTO COM (NOME, TIPO) VALUES ('MODEM', 2);
)");
        const QStringList log = RunOnce(database);
        QCOMPARE(FailuresIn(log), 3);
        for (const char* name : {"SERIAL", "TCP/IP", "COD-PEN"})
            QVERIFY(!log.filter(QStringLiteral("INSERT INTO COM(NOME) VALUES('%1')").arg(name))
                         .isEmpty());
        QVERIFY(
            log.contains("Recarga da tabela COM desfeita: as linhas anteriores foram mantidas"));
        QCOMPARE(log.back(), ErrorsLine(3));
        QCOMPARE(ComNames(database), QStringList({"ANTIGO", "MODEM"}));
    }

    void connectionThatBecomesAvailableMidRunIsUsedFromThenOn() {
        const std::string database = dir_.file("late.fdb");
        fbtest::CreateDatabase(database, OlderDatabase);
        RemoveConnectionFiles();
        BoxWatcher watcher;
        Program program;
        // The connection file appears once five steps have failed.
        connect(program.window().Memo1, &QPlainTextEdit::textChanged, this, [&] {
            if (program.Log().size() == 5)
                WriteConnectionFiles(database);
        });
        const QStringList log = program.Press();
        for (const QString& line : log.mid(0, 5))
            QVERIFY2(line.contains("Driver/Connection Registry File '"), qPrintable(line));
        // From step 6 on the steps ran against the database. EQUIP, whose creation was step 1,
        // is not there, and every later step on it says so; the rest of the upgrade went through.
        const QStringList later = log.mid(5, log.size() - 6);
        QCOMPARE(later.filter("já existe"), QStringList({"Campo CODIGO (AGENDAR) já existe",
                                                         "Campo CODIGO (ROTA) já existe"}));
        const QStringList onEquip = later.filter(QRegularExpression(
            "^Falha ao executar \"ALTER TABLE EQUIP ADD .*Table EQUIP does not exist$"));
        QCOMPARE(onEquip.size(), 6);
        QCOMPARE(later.size(), 6 + 2);
        QCOMPARE(log.back(), ErrorsLine(11));
    }
};

int main(int argc, char** argv) {
    return apptest::RunTests<UpgradeRunTest>(argc, argv);
}

#include "UpgradeRunTest.moc"
