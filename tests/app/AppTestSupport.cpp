/*
 * Helpers for tests that run the program's data module and window in-process: they write the two
 * connection files beside the test program, build the module and window in the program's order,
 * catch modal boxes and check whether a run ended the message loop.
 */
#include "AppTestSupport.h"

#include "Application.h"
#include "ProgramFile.h"
#include "UpgradeFixtures.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace apptest {

const char* const CompletionLine = "Atualização Concluída com êxito !!!";
const char* const RefillNotDonePrefix =
    "Recarga da tabela COM não feita, as linhas anteriores foram mantidas: ";

namespace {

std::string BesideProgram(const char* name) {
    return ProgramFolder() + "/" + name;
}

} // namespace

void WriteConnectionFiles(const std::string& database, const std::string& user,
                          const std::string& password, const std::string& extra) {
    // Each temporary stream is flushed and closed at the end of its statement; `extra` lands right
    // after the section header.
    std::ofstream(BesideProgram("dbxconnections.ini")) << "[DravoConnection]\n"
                                                       << extra << "DriverName=Interbase\n"
                                                       << "Database=" << database << "\n"
                                                       << "User_Name=" << user << "\n"
                                                       << "Password=" << password << "\n"
                                                       << "SQLDialect=3\n"
                                                       << "ServerCharSet=WIN1252\n"
                                                       << "BlobSize=-1\n"
                                                       << "CommitRetain=False\n"
                                                       << "WaitOnLocks=True\n"
                                                       << "Interbase TransIsolation=ReadCommited\n"
                                                       << "Trim Char=False\n";
    std::ofstream(BesideProgram("dbxdrivers.ini")) << "[Interbase]\n"
                                                   << "LibraryName=" << DRIVER_LIBRARY << "\n"
                                                   << "VendorLib=libfbclient.so.2\n"
                                                   << "GetDriverFunc=getSQLDriverINTERBASE\n";
}

void SetConnectionParameter(const std::string& key, const std::string& value) {
    const std::string path = BesideProgram("dbxconnections.ini");
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::string out, line;
    // rfind at position 0 is a prefix test: every line starting exactly with "key=" is replaced,
    // "Key=" or "key =" is not, and a missing key is never added.
    while (std::getline(text, line))
        out += (line.rfind(key + "=", 0) == 0 ? key + "=" + value : line) + "\n";
    std::ofstream(path) << out;
}

void RemoveConnectionFiles() {
    std::remove(BesideProgram("dbxconnections.ini").c_str());
    std::remove(BesideProgram("dbxdrivers.ini").c_str());
}

Program::Program() {
    // DM is set before AfterConstruction so the creation handler can reach the module through it;
    // that handler runs before the window exists.
    module_ = std::make_unique<TDM>();
    DM = module_.get();
    module_->AfterConstruction();
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
}

Program::~Program() {
    // Freed in reverse of creation, each global cleared right after its object goes.
    form_.reset();
    Form1 = nullptr;
    module_.reset();
    DM = nullptr;
}

QStringList Program::Press() {
    // click() emits the signal synchronously, so the handler has finished when the log is read.
    form_->SpeedButton1->click();
    return Log();
}

// The timer only fires while an event loop runs, such as a modal box's own loop; it polls every 5
// ms.
BoxWatcher::BoxWatcher() : timer_(new QTimer) {
    QObject::connect(timer_, &QTimer::timeout, [this] {
        // Only a QMessageBox is caught; closing it ends its loop so the code that showed it goes
        // on.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + "|" + box->text();
            box->close();
        }
    });
    timer_->start(5);
}

BoxWatcher::~BoxWatcher() {
    delete timer_;
}

QStringList AllAlreadyPresentMessages() {
    QStringList messages;
    for (const std::string& line : fixtures::RerunLog())
        messages << QString::fromStdString(line);
    return messages;
}

bool EndsItsMessageLoop(const std::function<void()>& run) {
    // A request left by an earlier run is handled here, while no loop runs, and ends nothing.
    QCoreApplication::sendPostedEvents();
    run();
    bool ended = true;
    // If `run` left a request to end, exec returns before the one-second timer fires and `ended`
    // stays true; otherwise the timer ends the loop and marks it false.
    QTimer wait;
    wait.setSingleShot(true);
    QObject::connect(&wait, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit();
    });
    wait.start(1000);
    QCoreApplication::exec();
    return ended;
}

QString ErrorsLine(int failures) {
    // A count of 2 gives "... 2 passo(s) falharam".
    return QStringLiteral("Atualização concluída com erros: %1 passo(s) falharam").arg(failures);
}

// The statement is read as UTF-8 and wrapped in double quotes.
QString FailurePrefix(const char* statement) {
    return QStringLiteral("Falha ao executar \"%1\": ").arg(QString::fromUtf8(statement));
}

} // namespace apptest
