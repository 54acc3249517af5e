#include "Application.h"

#include "ProgramFile.h"
#include "TerminationSignals.h"
#include "Titles.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

TApplication* Application = nullptr;

namespace {

// Errors are C++ exceptions; the toolkit must never see one unwind through it.
class Toolkit : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            Application->HandleException(error);
        }
        return false;
    }
};

// Swallows input while queued events are drained.
class InputSink : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::Close: // the close box; the application closing its windows passes
            return event->spontaneous();
        default:
            return false;
        }
    }
};

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : title_(DefaultTitle(QString::fromLocal8Bit(ProgramFilePath()))),
      toolkit_(std::make_unique<Toolkit>(argc, argv)) {
    Application = this;
}

TApplication::~TApplication() {
    for (auto free = owned_.rbegin(); free != owned_.rend(); ++free)
        (*free)();
    Application = nullptr;
}

void TApplication::Run() {
    if (terminated_ || TerminationRequested())
        return;
    if (mainForm_)
        mainForm_->show();
    QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QMetaObject::invokeMethod(toolkit_.get(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Error texts are UTF-8 throughout the program, the database's messages included.
void TApplication::HandleException(const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
}

void TApplication::ShowException(const QString& message) {
    if (TerminationRequested())
        return; // nobody is left to read it
    QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok);
    box.exec();
}

int RunProgram(int& argc, char** argv, void (*mainBlock)()) {
    int exitCode = 0;
    {
        TApplication application(argc, argv);
        try {
            // Every message loop ends, a box's included, and Run starts none afterwards.
            InstallTerminationSignals([&application] {
                application.Terminate();
                QCoreApplication::exit(0);
            });
            mainBlock();
        } catch (const std::exception& error) {
            application.HandleException(error);
            exitCode = 1;
        }
    }
    EndByTerminationSignal();
    return exitCode;
}

void ShowMessage(const QString& text) {
    if (TerminationRequested())
        return;
    QMessageBox box(QMessageBox::NoIcon, Application->Title(), text);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void BindClick(QAbstractButton* button, std::function<void(QObject* Sender)> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button, [button, handler] {
        try {
            handler(button);
        } catch (const std::exception& error) {
            Application->HandleException(error);
        }
    });
}

void DiscardQueuedInput() {
    InputSink sink;
    qApp->installEventFilter(&sink);
    // Fetches everything the window system has sent so far, and delivers it (to the sink).
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&sink);
}
