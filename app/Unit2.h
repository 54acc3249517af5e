#pragma once

#include "Modules.h"
#include "SQLConnection.h"

// The data module: owns the program's one database connection.
class TDM : public TDataModule {
    Q_OBJECT
public:
    TDM();

    TSQLConnection* SQLConnection1;

    // Takes the connection's parameters from the connection file beside the program, then
    // opens it. Errors are left to the caller (the application shows them in the error box).
    void DataModuleCreate(QObject* Sender);
};

extern TDM* DM;
