// The application object and the small pieces of the component library, in-process.
#include "Application.h"
#include "Memo.h"
#include "Modules.h"
#include "Titles.h"

#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(DefaultTitle, IsTheFileNameCutAtItsFirstDotWithTheRestLowerCased) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/korvanta/Atualiza_Korvanta", "Atualiza_korvanta"},
        {"C:/programas/UPDATE.V2.EXE", "Update"},
        {"/x/update.exe", "update"},
        {"/x/.hidden", ""},
        {"/x/ÇÃO.bin", "Ção"},
        {"Plain", "Plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

TEST(ErrorBoxText, GetsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Missing Database property", "Missing Database property."},
        {"Unable to Load libdbxfb.so", "Unable to Load libdbxfb.so."},
        {"Error 42", "Error 42."},
        {"Already ends.", "Already ends."},
        {"Shout!", "Shout!"},
        {"Quoted 'x'", "Quoted 'x'"},
        {"(paren)", "(paren)"},
        {"blank ", "blank "},
        {"slash/", "slash/."},
        {"", ""},
        {"Execução", "Execução."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

class Module : public TDataModule {
public:
    Module() : TDataModule("DM") {
        auto* connection = new QObject(this);
        connection->setObjectName("SQLConnection1");
        OnCreate = [](QObject*) { throw std::runtime_error("no connection"); };
    }
};

struct Window : TForm {
    static inline Window** seenReference = nullptr;
    static inline Window* referenceDuringConstruction = nullptr;
    Window() : TForm("Form1") { referenceDuringConstruction = *seenReference; }
};

struct Failing : TForm {
    static inline bool throwIt = true;
    Failing() : TForm("Failing") {
        if (throwIt)
            throw std::runtime_error("cannot be created");
    }
};

TEST(ModuleLookup, FindsModulesAndTheirComponentsWithoutRegardToCase) {
    Module module;
    EXPECT_EQ(FindGlobalComponent("dm"), &module);
    QObject* connection = ResolveComponentReference("Dm.sqlconnection1");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->objectName(), "SQLConnection1");
    EXPECT_EQ(ResolveComponentReference("DM.Nothing"), nullptr);
    EXPECT_EQ(ResolveComponentReference("Other.SQLConnection1"), nullptr);
    EXPECT_EQ(ResolveComponentReference("DM"), nullptr);
}

TEST(ModuleLookup, ForgetsAModuleOnceItIsGone) {
    { Module module; }
    EXPECT_EQ(FindGlobalComponent("DM"), nullptr);
}

TEST(CreateForm, SetsTheReferenceBeforeTheConstructorAndClearsItWhenItThrows) {
    Window* window = nullptr;
    Window::seenReference = &window;
    Application->CreateForm(window);
    EXPECT_EQ(Window::referenceDuringConstruction, window);
    EXPECT_EQ(Application->MainForm(), window);

    Failing* failing = reinterpret_cast<Failing*>(0x1);
    EXPECT_THROW(Application->CreateForm(failing), std::runtime_error);
    EXPECT_EQ(failing, nullptr);
}

TEST(CreateForm, ShowsAnErrorOfTheCreationHandlerAndKeepsTheModule) {
    QString shown;
    QTimer::singleShot(0, [&shown] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        shown = box->windowTitle() + "|" + box->findChild<QLabel*>("qt_msgbox_label")->text();
        box->close();
    });
    Module* module = nullptr;
    Application->SetTitle("Brenvik - Korvanta");
    Application->CreateForm(module);
    EXPECT_EQ(shown, "Brenvik - Korvanta|no connection.");
    EXPECT_EQ(FindGlobalComponent("DM"), module);
}

TEST(Memo, AppendsLinesUntilItIsFull) {
    TMemo memo;
    EXPECT_TRUE(memo.Lines().isEmpty());
    memo.AddLine("first");
    memo.AddLine("");
    memo.AddLine("já existe");
    EXPECT_EQ(memo.Lines(), QStringList({"first", "", "já existe"}));
    EXPECT_EQ(memo.toPlainText(), "first\n\njá existe\n"); // every line ends with a line break

    TMemo full;
    full.MaxLength = 12; // "abcde\n" + "fghij\n"
    full.AddLine("abcde");
    full.AddLine("fghij");
    EXPECT_THROW(full.AddLine("k"), EOutOfResources);
    EXPECT_EQ(full.Lines(), QStringList({"abcde", "fghij"}));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
