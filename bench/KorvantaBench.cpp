// The benchmark's view of the program from inside, for scripts/bench.
//
//   korvanta_bench statements [--one-transaction]
//       prints the upgrade's statements as an isql script, each followed by a COMMIT; with
//       --one-transaction, all in one transaction (SET AUTODDL OFF) and one COMMIT at the end
//   korvanta_bench run [--client-timing LIBRARY] [--log FILE]
//       creates the data module and the window as the program does (on the offscreen platform
//       unless another is chosen), connecting through the connection files beside this
//       executable; shows the window, presses the button and prints how long the run took, from
//       the click until the handler returned: "run SECONDS LINES COMPLETED". With
//       --client-timing, LIBRARY is the timing client library that dbxdrivers.ini names as
//       VendorLib, and its totals for the run follow, one "client ..." line per method.
//       --log writes the window's log to FILE, one line each.
#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UpgradeScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>

namespace {

int PrintStatements(bool oneTransaction) {
    if (oneTransaction)
        std::printf("SET AUTODDL OFF;\n");
    for (const UpgradeStep& step : UpgradeScript())
        std::printf(oneTransaction ? "%s;\n" : "%s;\nCOMMIT;\n", step.statement);
    if (oneTransaction)
        std::printf("COMMIT;\n");
    return 0;
}

using ClientReport = void (*)(void (*line)(const char*));
using ClientReset = void (*)();

// The counters of the timing client library that the driver loaded for the connection.
struct ClientTiming {
    ClientReset reset = nullptr;
    ClientReport report = nullptr;

    explicit ClientTiming(const char* library) {
        if (!library)
            return;
        // Already loaded by the driver: this only finds it.
        void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return;
        reset = reinterpret_cast<ClientReset>(dlsym(handle, "timing_reset"));
        report = reinterpret_cast<ClientReport>(dlsym(handle, "timing_report"));
    }
};

int Run(const char* clientTiming, const char* logFile) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int argc = 1;
    char name[] = "korvanta_bench";
    char* argv[] = {name, nullptr};
    TApplication application(argc, argv);

    // A box at start-up means the connection did not open: close it and give up.
    QStringList boxes;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->close();
        }
    });
    boxCloser.start(5);

    application.Initialize();
    application.SetTitle(QStringLiteral("Brenvik - Korvanta"));
    application.CreateForm(DM);
    application.CreateForm(Form1);
    boxCloser.stop();
    if (!boxes.isEmpty() || !DM->SQLConnection1->Connected()) {
        std::fprintf(stderr, "korvanta_bench: the connection did not open: %s\n",
                     qPrintable(boxes.join(" / ")));
        return 1;
    }

    // As on screen: the window is shown before anybody can press its button.
    Form1->show();
    while (!Form1->windowHandle() || !Form1->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();

    ClientTiming timing(clientTiming);
    if (clientTiming && (!timing.reset || !timing.report)) {
        std::fprintf(stderr, "korvanta_bench: %s is not loaded as the client library\n",
                     clientTiming);
        return 1;
    }
    if (timing.reset)
        timing.reset();
    const auto start = std::chrono::steady_clock::now();
    Form1->SpeedButton1->click();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    const QStringList log = Form1->Memo1->Lines();
    std::printf("run %.6f %lld %d\n", seconds.count(), static_cast<long long>(log.size()),
                application.Terminated() ? 1 : 0);
    if (timing.report)
        timing.report([](const char* line) { std::printf("client %s\n", line); });
    if (logFile) {
        std::ofstream out(logFile);
        for (const QString& line : log)
            out << line.toStdString() << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && argc <= 3 && !std::strcmp(argv[1], "statements") &&
        (argc == 2 || !std::strcmp(argv[2], "--one-transaction")))
        return PrintStatements(argc == 3);
    if (argc >= 2 && argc % 2 == 0 && !std::strcmp(argv[1], "run")) {
        const char* clientTiming = nullptr;
        const char* logFile = nullptr;
        bool known = true;
        for (int i = 2; i < argc; i += 2) {
            if (!std::strcmp(argv[i], "--client-timing"))
                clientTiming = argv[i + 1];
            else if (!std::strcmp(argv[i], "--log"))
                logFile = argv[i + 1];
            else
                known = false;
        }
        if (known)
            return Run(clientTiming, logFile);
    }
    std::fprintf(stderr, "usage: korvanta_bench statements [--one-transaction]\n"
                         "       korvanta_bench run [--client-timing LIBRARY] [--log FILE]\n");
    return 2;
}
