/*
 * Keeps a registry of the forms and data modules that currently exist, in the order they were
 * built, and finds them and their components by name without regard to case. Each module adds
 * itself in its constructor and removes itself in its destructor, so a lookup only ever returns a
 * live object. A data module's creation handler runs from AfterConstruction, and any
 * std::exception it throws is routed to the error box. A form centres itself on the primary screen
 * the first time it is shown.
 */
#include "Modules.h"

#include "Application.h"

#include <QGuiApplication>
#include <QScreen>
#include <exception>
#include <vector>

namespace {

// A function-local static exists before the first module's constructor uses it, whatever order
// static objects are initialised in.
std::vector<QObject*>& LiveModules() {
    static std::vector<QObject*> modules;
    return modules;
}

void Unregister(QObject* module) {
    auto& modules = LiveModules();
    // Removes every occurrence of the pointer, so a module destroyed twice over leaves no stale
    // entry.
    std::erase(modules, module);
}

QObject* FindChildByName(QObject* parent, const QString& name) {
    // findChildren searches recursively by default, so a component nested at any depth matches;
    // the first match in Qt's order wins.
    for (QObject* child : parent->findChildren<QObject*>())
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

} // namespace

// With two live modules of the same name, the one created earlier is found.
QObject* FindGlobalComponent(const QString& name) {
    for (QObject* module : LiveModules())
        if (module->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return module;
    return nullptr;
}

QObject* ResolveComponentReference(const QString& reference) {
    // The split is at the first dot: "A.B.C" looks for module "A" and then a child named "B.C"; no
    // dot at all gives nullptr.
    const auto dot = reference.indexOf('.');
    if (dot < 0)
        return nullptr;
    QObject* module = FindGlobalComponent(reference.left(dot));
    return module ? FindChildByName(module, reference.mid(dot + 1)) : nullptr;
}

TDataModule::TDataModule(const QString& name) {
    setObjectName(name);
    LiveModules().push_back(this);
}

TDataModule::~TDataModule() {
    Unregister(this);
}

void TDataModule::AfterConstruction() {
    if (!OnCreate)
        return;
    // Only std::exception is caught; anything else still escapes AfterConstruction.
    try {
        OnCreate(this);
    } catch (const std::exception& error) {
        Application->HandleException(error);
    }
}

TForm::TForm(const QString& name) {
    setObjectName(name);
    LiveModules().push_back(this);
}

TForm::~TForm() {
    Unregister(this);
}

void TForm::showEvent(QShowEvent* event) {
    // Centred on the desktop the first time it is shown.
    if (!centred_) {
        // Set before the screen check, so a form shown while no screen exists is never centred
        // later.
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}
