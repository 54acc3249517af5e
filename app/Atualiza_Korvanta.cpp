// The program's entry: refuses to run beside another copy, then creates the data module and the
// window and runs the message loop.
#include "Application.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WrenchPicture.h"

namespace {

void MainBlock() {
    QApplication::setWindowIcon(MainIcon());
    if (AcquireSingleInstanceLock("OneCopyMutex") == SingleInstanceLock::HeldElsewhere) {
        ShowMessage(QStringLiteral("   ***ATENÇÃO***   Sistema Korvanta está em Execução !!!"));
        return;
    }
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Brenvik - Korvanta"));
    Application->CreateForm(DM);
    Application->CreateForm(Form1);
    Application->Run();
}

} // namespace

int main(int argc, char* argv[]) {
    return RunProgram(argc, argv, MainBlock);
}
