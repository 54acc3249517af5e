// Connection files that are broken on purpose or by accident, met at start-up by the program's own
// data module and window: each gives one clear message in the error box, and the window comes up.
#include "AppTestSupport.h"

#include "ProgramFile.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <fstream>

using namespace apptest;

namespace {

const QByteArray Section = "[DravoConnection]\nDriverName=Interbase\n";
const QByteArray Megabytes(4 * 1024 * 1024, 'x');

// Text that may hold NUL bytes.
template <size_t N> QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

void WriteConnectionFile(const QByteArray& text) {
    std::ofstream(ProgramFolder() + "/dbxconnections.ini", std::ios::binary)
        .write(text.constData(), text.size());
}

} // namespace

class HostileConnectionFileTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { RemoveConnectionFiles(); }

    // $DIR stands for an empty folder of the test's own. The messages are the box's whole text,
    // up to "..." where the system's reason follows: the client library gives an errno there
    // that is not always the one of the failed call.
    void givesOneClearMessageAndTheWindowComesUp_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");

        QTest::newRow("megabytes of driver name")
            << "[DravoConnection]\nDriverName=" + Megabytes + "\nDatabase=x.fdb\n"
            << "SQLConnection1: DLL/Shared Library Name not Set.";
        QTest::newRow("megabytes of a line without =")
            << Section + Megabytes + "\n" + Megabytes + "\n"
            << "Missing Database property.";
        QTest::newRow("NUL inside the dialect") << Section + Bytes("Database=x.fdb\nSQLDialect=3\0"
                                                                   "1\n")
                                                << "'3\u24001' is not a valid integer value.";
        QTest::newRow("NUL inside the database") << Section + Bytes("Database=$DIR/a.fdb\0"
                                                                    ".bak\n")
                                                 << "The value of Database holds a NUL byte.";
        QTest::newRow("NUL inside the password") << Section + Bytes("Database=x.fdb\nPassword=se\0"
                                                                    "cret\n")
                                                 << "The value of Password holds a NUL byte.";
        QTest::newRow("control bytes around lines and values")
            << QByteArray("\x01\x02[DravoConnection]\x1b\r\n\x03\tDriverName=Interbase\x1f\r\n"
                          "Database=x.fdb\r\n\x04SQLDialect=\x05three\x06\r\n")
            << "'three' is not a valid integer value.";
        QTest::newRow("section header without ]")
            << "[DravoConnection\nDriverName=Interbase\nDatabase=x.fdb\n" + Megabytes
            << "Missing DriverName property.";
        QTest::newRow("= with nothing around it") << Section + "=\n = \n==\nDatabase =\n"
                                                  << "Missing Database property.";
        QTest::newRow("dialect of 99999999999")
            << Section + "Database=x.fdb\nSQLDialect=99999999999\n"
            << "'99999999999' is not a valid integer value.";
        // The client library's own words, about the file that was named and nothing else.
        QTest::newRow("database naming a folder")
            << Section + "Database=$DIR\n"
            << "I/O error during \"read\" operation for file \"$DIR\"\n"
               "Error while trying to read from file\nIs a directory.";
        QTest::newRow("database naming /dev/null")
            << Section + "Database=/dev/null\n"
            << "I/O error during \"read_retry\" operation for file \"/dev/null\"\n"
               "Error while trying to read from file\n...";
        QTest::newRow("database naming /dev/zero")
            << Section + "Database=/dev/zero\n"
            << "I/O error during \"open\" operation for file \"/dev/zero\"\n"
               "Error while trying to open file\n...";
        QTest::newRow("megabytes of database path")
            << Section + "Database=$DIR/" + Megabytes + "\n"
            << "Firebird::string - length exceeds predefined limit.";
    }

    void givesOneClearMessageAndTheWindowComesUp() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        StartUpWith(file.replace("$DIR", folder_.path().toUtf8()));
        message = "Brenvik - Korvanta|" + message.replace("$DIR", folder_.path());
        QCOMPARE(boxes_.size(), 1);
        if (message.endsWith("..."))
            QVERIFY2(boxes_.front().startsWith(message.chopped(3)), qPrintable(boxes_.front()));
        else
            QCOMPARE(boxes_.front(), message);
    }

private:
    // Starts the data module and the window as the program does, with this connection file and
    // a good driver file beside the test program, then shows the window.
    void StartUpWith(const QByteArray& connectionFile) {
        WriteConnectionFiles("unused");
        WriteConnectionFile(connectionFile);
        BoxWatcher watcher;
        Program program;
        boxes_ = watcher.boxes;
        QVERIFY(Form1 == &program.window());
        QVERIFY(!program.module().SQLConnection1->Connected());
        program.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&program.window()));
        QVERIFY(program.Log().isEmpty());
    }

    QTemporaryDir folder_;
    QStringList boxes_;
};

int main(int argc, char** argv) {
    return apptest::RunTests<HostileConnectionFileTest>(argc, argv);
}

#include "HostileConnectionFileTest.moc"
