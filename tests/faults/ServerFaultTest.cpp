// Upgrade runs through the window's button, in-process, against a Firebird server of the test's
// own on loopback, while something goes wrong: the server dies in the middle of the run, another
// connection holds a change on a COM row, or the user has no rights on the tables. Whatever
// happens, the log tells the truth, nothing is lost, and no password shows anywhere.
#include "AppTestSupport.h"
#include "ComNames.h"
#include "FaultSupport.h"
#include "StepParser.h"
#include "UpgradeFixtures.h"

#include "UpgradeScript.h"

#include <QElapsedTimer>
#include <QtTest/QtTest>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using namespace apptest;
using faults::PrivateServer;

namespace {

const QString MensPresent = QStringLiteral("Tabela MENS já existe");

// Every password the tests hand out, to be looked for wherever the program could show text.
QStringList& Secrets() {
    static QStringList secrets;
    return secrets;
}

void ExpectNoSecretIn(const QStringList& texts) {
    for (const QString& secret : Secrets())
        for (const QString& text : texts)
            QVERIFY2(!text.contains(secret), "a password shows in the program's text");
}

// The steps of the script, from `first` on, that log a line of their own when they fail; the
// refill of COM logs one line for all its steps, and stands here as its delete.
std::vector<const UpgradeStep*> LoggingStepsFrom(size_t first) {
    std::vector<const UpgradeStep*> steps;
    for (const UpgradeStep& step : UpgradeScript().subspan(first))
        if (!step.refillsCom || !step.message)
            steps.push_back(&step);
    return steps;
}

// How the failure line of such a step starts.
QString LinePrefix(const UpgradeStep& step) {
    return step.refillsCom ? QString(RefillNotDonePrefix) : FailurePrefix(step.statement);
}

size_t StepIndex(const char* statement) {
    const auto script = UpgradeScript();
    for (size_t i = 0; i < script.size(); ++i)
        if (std::string_view(script[i].statement) == statement)
            return i;
    throw std::out_of_range(statement);
}

QString ReasonOf(const QString& line, const UpgradeStep& step) {
    return line.mid(LinePrefix(step).size());
}

} // namespace

class ServerFaultTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateServer> server_;
    std::unique_ptr<BoxWatcher> boxes_;

    std::string NewDatabase(const std::string& name) {
        const std::string database = server_->database(name);
        fbtest::CreateDatabase(database, faults::OlderDatabase(), server_->sysdba());
        return database;
    }

    QStringList RunOnce(const std::string& database, const fbtest::Login& login) {
        WriteConnectionFiles(database, login.user, login.password);
        Program program;
        return program.Press();
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<PrivateServer>();
        Secrets() << QString::fromStdString(server_->sysdba().password);
    }

    void init() { boxes_ = std::make_unique<BoxWatcher>(); }

    void cleanup() {
        ExpectNoSecretIn(boxes_->boxes);
        boxes_.reset();
    }

    void userWithoutRightsGetsARightsFailureForEveryStepAndChangesNothing() {
        const fbtest::Login sysdba = server_->sysdba();
        const std::string database = NewDatabase("no-rights.fdb");
        const fbtest::Login user{"KV_SEM_DIREITOS", "Kv-SemDir-" + std::to_string(getpid())};
        Secrets() << QString::fromStdString(user.password);
        fbtest::Execute(database, "CREATE USER " + user.user + " PASSWORD '" + user.password + "'",
                        sysdba);
        const std::vector<std::string> schema = faults::Schema(database, sysdba);
        QSet<QString> schemaTables;
        for (const std::string& column : schema)
            schemaTables << QString::fromStdString(column.substr(0, column.find(' ')));

        const QStringList log = RunOnce(database, user);
        // Each step says what the database said: no right to create a table, no right to alter a
        // table that is there or to empty COM, and, for a table whose creation was refused, that
        // it does not exist.
        const auto steps = LoggingStepsFrom(0);
        QCOMPARE(log.size(), qsizetype(steps.size()) + 1);
        for (size_t i = 0; i < steps.size(); ++i) {
            const ParsedStep step = ParseStep(steps[i]->statement);
            const QString table = QString::fromStdString(step.table);
            QString reason;
            if (steps[i]->refillsCom)
                reason = "no permission for DELETE access to TABLE COM";
            else if (step.kind == StepKind::CreateTable)
                reason =
                    "CREATE TABLE " + table + " failed - There is no privilege for this operation";
            else if (schemaTables.contains(table))
                reason = "no permission for ALTER access to TABLE " + table;
            else
                reason = "Table " + table + " does not exist";
            QVERIFY2(log[qsizetype(i)].startsWith(LinePrefix(*steps[i])) &&
                         log[qsizetype(i)].endsWith(reason),
                     qPrintable(log[qsizetype(i)]));
        }
        QCOMPARE(log.back(), ErrorsLine(320));
        QVERIFY(!Application->Terminated());
        ExpectNoSecretIn(log);
        QCOMPARE(faults::Schema(database, sysdba), schema);
        QCOMPARE(faults::ComNames(database, sysdba), (std::vector<std::string>{"ANTIGO", "MODEM"}));
    }

    void serverKilledMidRunFailsTheRestOfTheRunAndTheNextPressCompletesIt() {
        const fbtest::Login sysdba = server_->sysdba();
        const std::string reference = NewDatabase("reference.fdb");
        const std::string database = NewDatabase("interrupted.fdb");
        const std::set<std::string> before = faults::ScriptObjects(database, sysdba);

        QStringList log, again;
        {
            WriteConnectionFiles(database, sysdba.user, sysdba.password);
            Program program;
            // The server dies right after the step that finds MENS present has logged its line.
            bool killed = false;
            connect(program.window().Memo1, &QPlainTextEdit::textChanged, this, [&] {
                if (!killed && program.Log().contains(MensPresent)) {
                    server_->kill();
                    killed = true;
                }
            });
            QElapsedTimer clock;
            clock.start();
            log = program.Press();
            qInfo() << "run with the server killed:" << clock.elapsed() << "ms";
            QVERIFY(killed);
            QVERIFY(!Application->Terminated()); // the window stays open with the log
            QVERIFY(program.window().SpeedButton1->isEnabled());

            // Only whole steps reached the database, and COM kept its rows.
            server_->restart();
            const std::set<std::string> afterKill = faults::ScriptObjects(database, sysdba);
            QVERIFY(faults::StepsApplied(before, afterKill).has_value());
            QCOMPARE(faults::ComNames(database, sysdba),
                     (std::vector<std::string>{"ANTIGO", "MODEM"}));

            // The same window, pressed again now that the server is back.
            again = program.Press().mid(log.size());
        }
        // The step that met the dead server says so; the layer closed the lost connection, and
        // the one attempt to open it again failed: every later step gives that reason.
        const qsizetype killedAt = log.indexOf(MensPresent);
        const auto later = LoggingStepsFrom(StepIndex("CREATE TABLE MENS (CODIGO INTEGER)") + 1);
        QCOMPARE(log.size(), killedAt + 1 + qsizetype(later.size()) + 1);
        QCOMPARE(ReasonOf(log[killedAt + 1], *later[0]),
                 QString("Error writing data to the connection."));
        const QString reopening = ReasonOf(log[killedAt + 2], *later[1]);
        QVERIFY2(reopening.contains("Unable to complete network request"), qPrintable(reopening));
        for (size_t i = 0; i < later.size(); ++i) {
            const QString& line = log[killedAt + 1 + qsizetype(i)];
            QVERIFY2(line.startsWith(LinePrefix(*later[i])), qPrintable(line));
            if (i > 0)
                QCOMPARE(ReasonOf(line, *later[i]), reopening);
        }
        QCOMPARE(log.back(), ErrorsLine(int(later.size())));
        ExpectNoSecretIn(log);
        ExpectNoSecretIn(again);

        // The next press opened the connection anew and completed the upgrade.
        QCOMPARE(again.back(), QString(CompletionLine));
        QCOMPARE(faults::ComNames(database, sysdba), SortedComNames());

        // Before the kill, the run went as one without a fault goes.
        const QStringList uninterrupted = RunOnce(reference, sysdba);
        QCOMPARE(uninterrupted.back(), QString(CompletionLine));
        QCOMPARE(QString::fromStdString(fixtures::UpgradedSchemaDifferences(reference, sysdba)),
                 QString());
        QCOMPARE(log.mid(0, killedAt + 1), uninterrupted.mid(0, killedAt + 1));

        QCOMPARE(faults::Schema(database, sysdba), faults::Schema(reference, sysdba));
    }

    // The per-user settings name another connection file, on another database: the parameters
    // come from the file beside the program, the driver name from the other file. The server dies
    // in the middle of a run and is back at once: the connection that the layer closed opens again
    // on the same database, and the other database is never touched.
    void lostConnectionOpensAgainOnTheSameDatabase() {
        const fbtest::Login sysdba = server_->sysdba();
        const std::string database = NewDatabase("same.fdb");
        const std::string other = NewDatabase("other.fdb");
        const std::vector<std::string> otherSchema = faults::Schema(other, sysdba);
        testsupport::TempDir config;
        std::ofstream(config.file("other.ini"))
            << "[DravoConnection]\nDriverName=Interbase\nDatabase=" << other
            << "\nUser_Name=SYSDBA\nPassword=" << sysdba.password << "\n";
        std::ofstream(config.file("korvanta-dataaccess.ini"))
            << "[DataAccess]\nConnectionFile=" << config.file("other.ini") << "\n";
        struct RestoreConfigHome {
            const bool set = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
            const QByteArray value = qgetenv("XDG_CONFIG_HOME");
            ~RestoreConfigHome() {
                set ? qputenv("XDG_CONFIG_HOME", value) : qunsetenv("XDG_CONFIG_HOME");
            }
        } restore;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        WriteConnectionFiles(database, sysdba.user, sysdba.password);

        QStringList log;
        {
            Program program;
            bool killed = false;
            connect(program.window().Memo1, &QPlainTextEdit::textChanged, this, [&] {
                if (!killed && program.Log().contains(MensPresent)) {
                    server_->kill();
                    server_->restart();
                    killed = true;
                }
            });
            log = program.Press();
            QVERIFY(killed);
        }

        // The step that met the dead server failed; every later one ran on the reopened connection.
        const qsizetype killedAt = log.indexOf(MensPresent);
        const auto later = LoggingStepsFrom(StepIndex("CREATE TABLE MENS (CODIGO INTEGER)") + 1);
        QCOMPARE(log.filter(QRegularExpression("^(Falha|Recarga)")).size(), 1);
        QCOMPARE(ReasonOf(log[killedAt + 1], *later[0]),
                 QString("Error writing data to the connection."));
        QCOMPARE(log.back(), ErrorsLine(1));
        QCOMPARE(faults::ComNames(database, sysdba), SortedComNames());
        QCOMPARE(faults::Schema(other, sysdba), otherSchema);
        QCOMPARE(faults::ComNames(other, sysdba), (std::vector<std::string>{"ANTIGO", "MODEM"}));
        ExpectNoSecretIn(log);
    }

    // On an upgraded database another connection holds an uncommitted update of a COM row while
    // the program runs again. With WaitOnLocks the silent delete waits for that transaction: when
    // it is rolled back the refill carries on as usual; when it is committed the delete is
    // refused. Without WaitOnLocks it is refused at once. A refused delete leaves the refill
    // undone, says why, and COM keeps exactly its rows.
    void lockedComRowIsWaitedForOrRefusedAtOnce_data() {
        QTest::addColumn<bool>("waitOnLocks");
        QTest::addColumn<bool>("holderCommits");
        QTest::addColumn<bool>("refused");
        QTest::newRow("waits, the other rolls back") << true << false << false;
        QTest::newRow("waits, the other commits") << true << true << true;
        QTest::newRow("no wait") << false << false << true;
    }

    void lockedComRowIsWaitedForOrRefusedAtOnce() {
        QFETCH(bool, waitOnLocks);
        QFETCH(bool, holderCommits);
        QFETCH(bool, refused);
        const fbtest::Login sysdba = server_->sysdba();
        const std::string database = NewDatabase(
            "locked-" + std::to_string(std::hash<std::string>()(QTest::currentDataTag())) + ".fdb");
        QCOMPARE(RunOnce(database, sysdba).back(), QString(CompletionLine));

        faults::HeldChange holder(database, sysdba,
                                  "UPDATE COM SET NOME = NOME WHERE NOME = 'SERIAL'");
        WriteConnectionFiles(database, sysdba.user, sysdba.password);
        SetConnectionParameter("WaitOnLocks", waitOnLocks ? "True" : "False");
        Program program;
        // When the lines logged right before and right after the refill arrive. The other
        // transaction ends 1 s after the first of them; 5 s when the delete should not wait, so
        // that a wait would show.
        const QString beforeRefill = "Campo CRACHA (ACESSOS) já existe";
        const QString afterRefill = "Campo Q_FUNC_ANTERIOR (EQUIP) já existe";
        const auto hold = std::chrono::seconds(waitOnLocks ? 1 : 5);
        QElapsedTimer clock;
        std::map<QString, qint64> loggedAt;
        std::thread ender;
        std::atomic<qint64> endedAt = -1;
        connect(program.window().Memo1, &QPlainTextEdit::textChanged, this, [&] {
            const QString line = program.Log().back();
            loggedAt[line] = clock.elapsed();
            if (line == beforeRefill)
                ender = std::thread([&] {
                    std::this_thread::sleep_for(hold);
                    holderCommits ? holder.commit() : holder.rollback();
                    endedAt = clock.elapsed();
                });
        });
        clock.start();
        const QStringList log = program.Press();
        const qint64 endedBeforeRunEnd = endedAt;
        QVERIFY(ender.joinable());
        ender.join();

        const qint64 refill = loggedAt[afterRefill] - loggedAt[beforeRefill];
        qInfo() << "refill took" << refill << "ms";
        if (waitOnLocks) {
            QVERIFY(refill >= 1000);
            QVERIFY(endedAt <= loggedAt[afterRefill]);
        } else {
            QCOMPARE(endedBeforeRunEnd, qint64(-1)); // refused while the other still held it
            QVERIFY(refill < 1000);
        }
        if (refused) {
            QStringList expected = AllAlreadyPresentMessages();
            const auto refill = log.indexOf(afterRefill) - 1;
            QVERIFY2(refill > 0 && log[refill].startsWith("Recarga da tabela COM não feita, as "
                                                          "linhas anteriores foram mantidas: "),
                     qPrintable(log.join('\n')));
            QVERIFY2(log[refill].contains("conflict"), qPrintable(log[refill]));
            expected.insert(expected.indexOf(afterRefill), log[refill]);
            QCOMPARE(log, expected << ErrorsLine(1));
        } else {
            QCOMPARE(log, AllAlreadyPresentMessages() << CompletionLine);
        }
        QCOMPARE(faults::ComNames(database, sysdba), SortedComNames());
        ExpectNoSecretIn(log);
    }

    void cleanupTestCase() { server_.reset(); }
};

namespace {

// Passes everything the process writes to standard output and error on to where it went
// before, keeping a copy, so that the run's whole output can be searched afterwards.
class OutputTee {
public:
    OutputTee() {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe");
        std::fflush(stdout);
        std::fflush(stderr);
        original_ = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        reader_ = std::thread([this, in = ends[0]] {
            char buffer[4096];
            for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
                copy_.append(buffer, n);
                for (ssize_t done = 0; done < n;)
                    done += std::max<ssize_t>(write(original_, buffer + done, n - done), 1);
            }
            close(in);
        });
    }

    // Ends the copy and returns it.
    std::string finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(original_, STDOUT_FILENO);
        dup2(original_, STDERR_FILENO);
        reader_.join();
        return copy_;
    }

private:
    int original_;
    std::string copy_;
    std::thread reader_;
};

} // namespace

int main(int argc, char** argv) {
    OutputTee output;
    int result = apptest::RunTests<ServerFaultTest>(argc, argv);
    const QString printed = QString::fromStdString(output.finish());
    for (const QString& secret : Secrets())
        if (printed.contains(secret)) {
            std::fprintf(stderr, "FAIL: a password shows in the test program's output\n");
            result = 1;
        }
    return result;
}

#include "ServerFaultTest.moc"
