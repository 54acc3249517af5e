#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <vector>

// The application object: title, creation and ownership of the program's modules, the message
// loop, the error box. Exactly one exists; `Application` points to it.
class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication(); // frees the owned modules, the last created first

    void Initialize() {}
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    // Creates a module of class T owned by the application. `reference` is set before T's
    // constructor runs and back to nullptr when the constructor throws (the error goes on). The
    // first window created becomes the main window.
    template <class T> void CreateForm(T*& reference);

    QWidget* MainForm() const { return mainForm_; }

    // Shows the main window and runs the message loop until Terminate; does neither once the
    // program has been asked to end.
    void Run();
    // Asks the message loop to end once the current event has been handled.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The error box: caption the title, error icon, OK; waits until it is closed. Not shown once
    // a signal has asked the program to end.
    void HandleException(const std::exception& error);
    void ShowException(const QString& message);

private:
    QString title_;
    std::unique_ptr<QApplication> toolkit_;
    std::vector<std::function<void()>> owned_;
    QWidget* mainForm_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;

template <class T> void TApplication::CreateForm(T*& reference) {
    void* memory = ::operator new(sizeof(T));
    reference = static_cast<T*>(memory);
    T* instance;
    try {
        instance = new (memory) T();
    } catch (...) {
        reference = nullptr;
        ::operator delete(memory);
        throw;
    }
    owned_.push_back([instance] { delete instance; });
    if constexpr (std::is_base_of_v<QWidget, T>) {
        if (!mainForm_)
            mainForm_ = instance;
    }
    if constexpr (requires { instance->AfterConstruction(); })
        instance->AfterConstruction();
}

// The program's entry: creates the application object, runs the main block and ends with exit
// code 0. An error that escapes the main block is shown in a box and ends it with exit code 1.
// SIGTERM, SIGINT and SIGHUP end every message loop (TerminationSignals.h); once the modules are
// freed, the process ends by that signal.
int RunProgram(int& argc, char** argv, void (*mainBlock)());

// The simple message box: the text, the application's title as caption, no icon, one OK button
// that Enter and Esc both press. Not shown once a signal has asked the program to end.
void ShowMessage(const QString& text);

// Connects a button's click to a handler; an error escaping the handler goes to the error box
// and the window stays as it is.
void BindClick(class QAbstractButton* button, std::function<void(QObject* Sender)> handler);

// Drops the mouse and keyboard input (and close requests) that queued up while the program was
// busy, so that nothing a person did during a long handler is acted on afterwards.
void DiscardQueuedInput();
