#pragma once

// Runs the program's own data module and window in-process, against connection files written
// beside the test program, the way the program finds them beside itself.
#include "Unit1.h"
#include "Unit2.h"

#include "Application.h"

#include <QStringList>
#include <QtTest/QtTest>
#include <functional>
#include <memory>
#include <string>

namespace apptest {

// Writes dbxconnections.ini (section DravoConnection) and dbxdrivers.ini beside the test program.
// `extra` lines come first in the connection section, so that a key there takes the place of the
// default written below it.
void WriteConnectionFiles(const std::string& database, const std::string& user = "SYSDBA",
                          const std::string& password = {}, const std::string& extra = {});
void RemoveConnectionFiles();
// Sets a key of the connection file beside the test program.
void SetConnectionParameter(const std::string& key, const std::string& value);

// The data module and the window, created as the program creates them and freed in reverse.
class Program {
public:
    Program();
    ~Program();

    TForm1& window() { return *form_; }
    TDM& module() { return *module_; }

    // Presses the button once and returns the log's lines.
    QStringList Press();
    QStringList Log() const { return form_->Memo1->Lines(); }

private:
    std::unique_ptr<TDM> module_;
    std::unique_ptr<TForm1> form_;
};

// Closes every modal box as soon as it shows, remembering "caption|text" of each.
class BoxWatcher {
public:
    BoxWatcher();
    ~BoxWatcher();
    QStringList boxes;

private:
    class QTimer* timer_;
};

// The lines a run logs when every create and add step finds its object already present
// (tests/fixtures/rerun-log.txt), without the completion line.
QStringList AllAlreadyPresentMessages();

// Whether the program asked the application to end while `run` lasted, as it does after a run
// in which nothing failed: the message loop, started afterwards, then ends by itself at once.
bool EndsItsMessageLoop(const std::function<void()>& run);

extern const char* const CompletionLine;
extern const char* const RefillNotDonePrefix;
QString ErrorsLine(int failures);
// A truthful failure line's start for a statement.
QString FailurePrefix(const char* statement);

// Runs a Qt Test class on the offscreen platform, under the program's application object.
template <class Test> int RunTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.SetTitle("Brenvik - Korvanta");
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace apptest
