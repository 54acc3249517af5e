#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

// Forms and data modules register themselves by name while they exist, so that a stored
// reference such as "DM.SQLConnection1" can be resolved when another module is created.

// Finds an existing form or data module by name, without regard to case.
QObject* FindGlobalComponent(const QString& name);

// Resolves "Module.Component": the module by name, then its component by name (both without
// regard to case). Returns nullptr when either is missing.
QObject* ResolveComponentReference(const QString& reference);

// A non-visual container of components. Its creation handler runs once the module and all its
// components exist; an error raised there goes to the application's error box, and creation
// still completes.
class TDataModule : public QObject {
    Q_OBJECT
public:
    explicit TDataModule(const QString& name);
    ~TDataModule() override;

    // Called by the application object right after construction.
    void AfterConstruction();

protected:
    std::function<void(QObject* Sender)> OnCreate;
};

// A top-level window, found by its name while it exists and centred on the desktop when first
// shown.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(const QString& name);
    ~TForm() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool centred_ = false;
};
