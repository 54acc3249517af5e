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
#include <optional>
#include <set>
#include <span>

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

// Where a test's database lives: a file that the embedded engine opens, or a database that the
// Firebird 3 server on 127.0.0.1:3050 or the Firebird 4 server on 127.0.0.1:3064 serves.
enum class Where { Embedded, Server, Firebird4Server };

const std::pair<Where, const char*> EveryPlace[] = {{Where::Embedded, "embedded"},
                                                    {Where::Server, "server"},
                                                    {Where::Firebird4Server, "firebird 4 server"}};
// The places of the Firebird 3 tests.
const std::span<const std::pair<Where, const char*>> Firebird3Places(EveryPlace, 2);

// A test's database in the given place, with the login that reaches it; gone with the object.
class PlacedDatabase {
public:
    PlacedDatabase(Where where, const std::string& file) {
        switch (where) {
        case Where::Embedded:
            name = dir_.file(file);
            login = fbtest::EmbeddedLogin();
            break;
        case Where::Server:
            dir_.allowServer();
            name = "localhost:" + dir_.file(file);
            login = fbtest::ServerLogin();
            break;
        case Where::Firebird4Server:
            name = firebird4_.emplace(file).name();
            login = fbtest::Firebird4Login();
            break;
        }
    }

    std::string name;
    fbtest::Login login;

private:
    testsupport::TempDir dir_;
    std::optional<fbtest::Firebird4Database> firebird4_;
};

// A COM whose rows a foreign key keeps, so that the refill's delete is refused; for an empty COM.
const char* const ComReferenced = R"(
ALTER TABLE COM ALTER NOME SET NOT NULL;
ALTER TABLE COM ADD CONSTRAINT COM_NOME UNIQUE (NOME);
INSERT INTO COM (NOME) VALUES ('SERIAL');
INSERT INTO COM (NOME) VALUES ('ANTIGO');
CREATE TABLE USO_COM (NOME VARCHAR(20) REFERENCES COM (NOME));
INSERT INTO USO_COM (NOME) VALUES ('SERIAL');
)";

// The other user attachments of the database, and how many transactions they have open.
const char* const OtherAttachmentsAndTransactions =
    "SELECT (SELECT COUNT(*) FROM MON$ATTACHMENTS A WHERE A.MON$SYSTEM_FLAG = 0 "
    "AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION), "
    "(SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
    "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE A.MON$SYSTEM_FLAG = 0 "
    "AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION) FROM RDB$DATABASE";

} // namespace

Q_DECLARE_METATYPE(Where)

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
    // The same runs on a database file opened through the embedded engine and on databases that
    // the Firebird 3 and Firebird 4 servers serve.
    void olderDatabaseIsUpgradedAndARerunFindsEverythingPresent_data() {
        QTest::addColumn<Where>("where");
        for (const auto& [where, name] : EveryPlace)
            QTest::newRow(name) << where;
    }

    void olderDatabaseIsUpgradedAndARerunFindsEverythingPresent() {
        QFETCH(Where, where);
        const PlacedDatabase placed(where, "older.fdb");
        const std::string& database = placed.name;
        const fbtest::Login& login = placed.login;
        fbtest::CreateDatabase(database, OlderDatabase, login);

        QStringList first;
        QVERIFY(EndsItsMessageLoop([&] { first = RunOnce(database, login); }));
        QCOMPARE(first, OlderDatabaseRunLog);
        QCOMPARE(SchemaDifferences(database, login), QString());
        QCOMPARE(ComNames(database, login), RefilledComNames());
        QCOMPARE(Strings(fbtest::Select(database, "SELECT NOME FROM FUNCIONARIO", login)),
                 QStringList{"ANA"});

        QStringList rerun;
        QVERIFY(EndsItsMessageLoop([&] { rerun = RunOnce(database, login); }));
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
        for (const Case c : {Case{"CONFIG", 114}, Case{"USUARIOS", 39}, Case{"COM", 1}}) {
            const std::string database = dir_.file(std::string("without-") + c.table + ".fdb");
            fbtest::CreateDatabase(database,
                                   std::string(OlderDatabase) + "DROP TABLE " + c.table + ";\n");
            const QStringList log = RunOnce(database);
            const QStringList failed =
                log.filter(QRegularExpression("^(Falha ao executar |Recarga da tabela COM)"));
            QCOMPARE(failed.size(), c.failures);
            for (const QString& line : failed) {
                QVERIFY2(line.contains(QStringLiteral(" %1 ADD ").arg(c.table)) ||
                             line.startsWith(RefillNotDonePrefix),
                         qPrintable(line));
                QVERIFY2(line.contains(QStringLiteral("Table %1 does not exist").arg(c.table)) ||
                             line.contains("Table unknown - " + QString(c.table)),
                         qPrintable(line));
            }
            QCOMPARE(log.back(), ErrorsLine(c.failures));
            QVERIFY(log.contains("Campo CODIGO (EQUIP) já existe"));
        }
    }

    // A DDL trigger records each changed object under a unique key, so the second change of a
    // table is refused inside the trigger. Those refusals are failures with their reason; every
    // "já existe" line names a table or column that is really there.
    void refusalInsideADdlTriggerIsNeverTakenForAnObjectAlreadyThere() {
        const std::string database = dir_.file("ddl-log.fdb");
        fbtest::CreateDatabase(database, std::string(OlderDatabase) + R"(
CREATE TABLE DDL_LOG (OBJETO VARCHAR(63) NOT NULL PRIMARY KEY);
CREATE TRIGGER LOG_DDL AFTER ANY DDL STATEMENT AS BEGIN INSERT INTO DDL_LOG VALUES (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME')); END;
)");
        const QStringList log = RunOnce(database);
        const QStringList onIp = log.filter(FailurePrefix("ALTER TABLE EQUIP ADD IP VARCHAR(15)"));
        QCOMPARE(onIp.size(), 1);
        QVERIFY2(onIp.front().contains("violation of PRIMARY or UNIQUE KEY constraint") &&
                     onIp.front().contains("DDL_LOG"),
                 qPrintable(onIp.front()));
        const QRegularExpression present("^(?:Tabela (\\S+)|Campo (\\S+) \\((\\S+)\\)) já existe$");
        const auto tables = TablesIn(database);
        int checked = 0;
        for (const QString& line : log) {
            const QRegularExpressionMatch match = present.match(line);
            if (!match.hasMatch())
                continue;
            const bool isTable = !match.captured(1).isEmpty();
            const auto table =
                tables.find((isTable ? match.captured(1) : match.captured(3)).toStdString());
            QVERIFY2(table != tables.end() &&
                         (isTable || table->second.contains(match.captured(2).toStdString())),
                     qPrintable(line));
            ++checked;
        }
        QCOMPARE(checked, 3); // the three CODIGO columns that their table's creation made
        QVERIFY(log.back().startsWith("Atualização concluída com erros: "));
    }

    void refusalsFromInsideDdlTriggersAreFailuresWithTheWholeReport_data() {
        QTest::addColumn<Where>("where");
        for (const auto& [where, name] : Firebird3Places)
            QTest::newRow(name) << where;
    }

    // CREATE TABLE EQUIP is refused because its triggers' nested creates find AUD_HIST_EQUIP; and
    // the ADD of EQUIP.IP is refused for that very column, but by the trigger that repeats it.
    // Neither is the step's own object already there: each is a failure with the database's
    // whole report, trigger places included, and what the step makes is not there afterwards.
    void refusalsFromInsideDdlTriggersAreFailuresWithTheWholeReport() {
        QFETCH(Where, where);
        struct Case {
            const char* triggers;
            const char* statement;
            const char* message;
            QStringList report;
        };
        const Case cases[] = {
            {fixtures::NestedCreateTableTriggers,
             "CREATE TABLE EQUIP (CODIGO INTEGER)",
             "Tabela EQUIP já existe",
             {"CREATE TABLE EQUIP failed - CREATE TABLE HIST_EQUIP failed - CREATE TABLE "
              "AUD_HIST_EQUIP failed - Table AUD_HIST_EQUIP already exists - At trigger 'TRG_AUD'",
              "At trigger 'TRG_HIST'"}},
            {fixtures::AddIpAgainTrigger,
             "ALTER TABLE EQUIP ADD IP VARCHAR(15)",
             "Campo IP (EQUIP) já existe",
             {"ALTER TABLE EQUIP failed - ALTER TABLE EQUIP failed", "RDB$INDEX_15",
              "(\"RDB$FIELD_NAME\" = 'IP', \"RDB$RELATION_NAME\" = 'EQUIP')",
              "At trigger 'TRG_AGAIN'"}},
        };
        for (const Case& c : cases) {
            const PlacedDatabase placed(where, "t.fdb");
            const std::string& database = placed.name;
            const fbtest::Login& login = placed.login;
            fbtest::CreateDatabase(database, OlderDatabase + c.triggers, login);

            QStringList log;
            QVERIFY(!EndsItsMessageLoop([&] { log = RunOnce(database, login); }));
            QVERIFY2(!log.contains(c.message), c.message);
            const QStringList failed = log.filter(FailurePrefix(c.statement));
            QCOMPARE(failed.size(), 1);
            for (const QString& part : c.report)
                QVERIFY2(failed.front().contains(part), qPrintable(failed.front()));
            QVERIFY2(!failed.front().contains("<Missing arg"), qPrintable(failed.front()));
            const ParsedStep step = ParseStep(c.statement);
            const auto tables = fbtest::Select(
                database,
                "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" +
                    step.table + "' AND RDB$FIELD_NAME = '" + step.column + "'",
                login);
            QCOMPARE(tables.at(0).at(0), std::string("0"));
        }
    }

    // In SQL dialect 1 double quotes delimit a string: step 104 adds LOCAL by its bare name there,
    // as Firebird 3 accepts it, and a rerun finds it. The steps that dialect 1 cannot run fail
    // with the database's reason.
    void dialect1ConnectionAddsLocalByItsBareName() {
        const std::string database = dir_.file("dialect1.fdb");
        fbtest::CreateDatabase(database, OlderDatabase, fbtest::EmbeddedLogin(), "WIN1252", 1);
        QCOMPARE(fbtest::Select(database, "SELECT MON$SQL_DIALECT FROM MON$DATABASE").at(0).at(0),
                 std::string("1"));
        WriteConnectionFiles(database, "SYSDBA", {}, "SQLDialect=1\n");
        const auto run = [&] {
            BoxWatcher watcher;
            Program program;
            return program.Press();
        };
        const QStringList first = run();
        QVERIFY(first.filter("LOCAL").isEmpty());
        QVERIFY(TablesIn(database)["USUARIOS"].contains("LOCAL"));
        const QStringList time = first.filter(FailurePrefix("ALTER TABLE AGENDAR ADD HORA TIME"));
        QCOMPARE(time.size(), 1);
        QVERIFY2(time.front().contains("Client SQL dialect 1 does not support reference to TIME "
                                       "datatype"),
                 qPrintable(time.front()));
        QVERIFY(first.back().startsWith("Atualização concluída com erros: "));

        QVERIFY(run().contains("Campo LOCAL (USUARIOS) já existe"));
    }

    // COM shapes whose refill the database refuses after or at the delete: every time, COM keeps
    // exactly its old rows, the log says so in one line, and the window stays open.
    void refillRefusedKeepsTheOldRowsAndSaysSoOnce_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<Where>("where");
        // Each leaves COM with the rows ANTIGO and SERIAL.
        const char* const referenced = ComReferenced;
        const char* const guarded = R"(
INSERT INTO COM (NOME) VALUES ('SERIAL');
INSERT INTO COM (NOME) VALUES ('ANTIGO');
CREATE EXCEPTION COM_FIXA 'COM rows stay';
CREATE TRIGGER COM_NO_DELETE FOR COM BEFORE DELETE AS BEGIN EXCEPTION COM_FIXA; END;
)";
        // A code column that the three new rows all leave at its default: the second collides.
        const char* const colliding = R"(
ALTER TABLE COM ADD TIPO INTEGER DEFAULT 0 NOT NULL;
ALTER TABLE COM ADD CONSTRAINT COM_TIPO UNIQUE (TIPO);
INSERT INTO COM (NOME, TIPO) VALUES ('SERIAL', 1);
INSERT INTO COM (NOME, TIPO) VALUES ('ANTIGO', 2);
)";
        for (const auto& [where, name] : EveryPlace) {
            QTest::addRow("foreign key, %s", name) << referenced << "FOREIGN KEY" << where;
            QTest::addRow("trigger, %s", name) << guarded << "COM rows stay" << where;
            QTest::addRow("unique after the delete, %s", name)
                << colliding << "UNIQUE KEY constraint \"COM_TIPO\"" << where;
        }
    }

    void refillRefusedKeepsTheOldRowsAndSaysSoOnce() {
        QFETCH(QString, shape);
        QFETCH(QString, reason);
        QFETCH(Where, where);
        const PlacedDatabase placed(where, "com.fdb");
        const std::string& database = placed.name;
        const fbtest::Login& login = placed.login;
        fbtest::CreateDatabase(
            database, std::string(OlderDatabase) + "DELETE FROM COM;\n" + shape.toStdString(),
            login);

        for (int run = 1; run <= 2; ++run) {
            const QStringList log = RunOnce(database, login);
            const QStringList refill = log.filter(QRegularExpression("^(Falha|Recarga)"));
            QCOMPARE(refill.size(), 1);
            QVERIFY2(refill.front().startsWith(RefillNotDonePrefix), qPrintable(refill.front()));
            QVERIFY2(refill.front().contains(reason), qPrintable(refill.front()));
            QVERIFY2(!refill.front().contains('\n'), qPrintable(refill.front()));
            QCOMPARE(log.back(), ErrorsLine(1));
            QCOMPARE(ComNames(database, login), QStringList({"ANTIGO", "SERIAL"}));
        }
    }

    // Between runs the open connection holds no transaction, also after a run whose last step
    // was refused as already there (a rerun) and whose refill was refused: another attachment
    // sees the program's attachment and none of its transactions while the window stays open.
    void connectionHoldsNoTransactionBetweenRuns_data() {
        QTest::addColumn<Where>("where");
        for (const auto& [where, name] : Firebird3Places)
            QTest::newRow(name) << where;
    }

    void connectionHoldsNoTransactionBetweenRuns() {
        QFETCH(Where, where);
        const PlacedDatabase placed(where, "kept.fdb");
        const std::string& database = placed.name;
        const fbtest::Login& login = placed.login;
        fbtest::CreateDatabase(
            database, std::string(OlderDatabase) + "DELETE FROM COM;\n" + ComReferenced, login);
        WriteConnectionFiles(database, login.user, login.password);
        BoxWatcher watcher;
        Program program;
        for (const char* run : {"first run", "rerun"}) {
            program.window().Memo1->clear();
            const QStringList log = program.Press();
            QVERIFY2(log.back() == ErrorsLine(1), run);
            const auto seen = fbtest::Select(database, OtherAttachmentsAndTransactions, login);
            QVERIFY2(seen.at(0).at(0) == "1", run);
            QVERIFY2(seen.at(0).at(1) == "0", run);
        }
        QVERIFY(program.Log().contains("Campo QUANT (DEPARTAMENTO) já existe"));
    }

    // The connection file appears while a run lasts: that run has tried its one opening already,
    // so every step fails with the reason it gave; the next press opens the connection.
    void connectionThatBecomesAvailableMidRunServesTheNextPress() {
        const std::string database = dir_.file("late.fdb");
        fbtest::CreateDatabase(database, OlderDatabase);
        RemoveConnectionFiles();
        BoxWatcher watcher;
        Program program;
        connect(program.window().Memo1, &QPlainTextEdit::textChanged, this, [&] {
            if (program.Log().size() == 5)
                WriteConnectionFiles(database);
        });
        const QStringList first = program.Press();
        QCOMPARE(first.size(), 320 + 1);
        for (const QString& line : first.mid(0, 320))
            QVERIFY2(line.contains("Driver/Connection Registry File '"), qPrintable(line));
        QCOMPARE(first.back(), ErrorsLine(320));

        program.window().Memo1->clear();
        QCOMPARE(program.Press(),
                 QStringList({"Campo CODIGO (AGENDAR) já existe", "Campo CODIGO (ROTA) já existe",
                              "Campo CODIGO (EQUIP) já existe", CompletionLine}));
        QCOMPARE(ComNames(database), RefilledComNames());
    }
};

int main(int argc, char** argv) {
    return apptest::RunTests<UpgradeRunTest>(argc, argv);
}

#include "UpgradeRunTest.moc"
