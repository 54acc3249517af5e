/*
 * Defines the data module that holds the single database connection: the constructor fills in
 * design-time driver settings and binds OnCreate to DataModuleCreate, which swaps those settings
 * for the named connection read from the file in the program's folder and then opens it.
 */
#include "Unit2.h"

#include "ProgramFile.h"

TDM* DM = nullptr;

TDM::TDM() : TDataModule("DM"), SQLConnection1(new TSQLConnection(this)) {
    // The connection's design-time settings. These parameters never reach a connection:
    // DataModuleCreate clears them first, and the credentials come from the connection file only.
    SQLConnection1->setObjectName("SQLConnection1");
    SQLConnection1->SetConnectionName("DravoConnection");
    SQLConnection1->DriverName = "Interbase";
    SQLConnection1->LibraryName = "libdbxfb.so";
    SQLConnection1->VendorLib = "libfbclient.so.2";
    SQLConnection1->GetDriverFunc = "getSQLDriverINTERBASE";
    SQLConnection1->LoadParamsOnConnect = true;
    SQLConnection1->LoginPrompt = false;
    SQLConnection1->Params = {
        "DriverName=Interbase",
        "Database=DADOS/dados.fdb",
        "User_Name=sysdba",
        "Password=",
        "RoleName=RoleName",
        "ServerCharSet=",
        "SQLDialect=3",
        "ErrorResourceFile=",
        "LocaleCode=0000",
        "BlobSize=-1",
        "CommitRetain=False",
        "WaitOnLocks=True",
        "Interbase TransIsolation=ReadCommited",
        "Trim Char=False",
    };
    OnCreate = [this](QObject* Sender) { DataModuleCreate(Sender); };
}

void TDM::DataModuleCreate(QObject*) {
    SQLConnection1->Close();
    SQLConnection1->LoadParamsOnConnect = true;
    // ClearParams drops the design-time list, so the only parameters left are those loaded from
    // the file's section for the connection name set on the next line.
    SQLConnection1->ClearParams();
    SQLConnection1->SetConnectionName("DravoConnection");
    // The file is looked for beside the program, not in the working directory.
    const std::string path = ProgramFolder() + "/" + "dbxconnections.ini";
    SQLConnection1->LoadParamsFromIniFile(path);
    SQLConnection1->Open();
}
