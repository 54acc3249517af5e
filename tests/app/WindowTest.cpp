// The window as a person meets it: its controls, what starts a run and what doesn't, input that
// arrives during a run, and a log that cannot take another line.
#include "AppTestSupport.h"

#include "Application.h"
#include "UpgradeScript.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QtTest/QtTest>

using namespace apptest;

// Each slot builds a Program inside a BoxWatcher, which collects the message boxes shown as
// "title|text", and checks the window, the log lines that Press or Log return, and those boxes.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every slot: with no connection file the start-up box appears and every step of a
    // run fails, so each run's log is known in advance.
    void init() { RemoveConnectionFiles(); }

    void windowMatchesItsDescription() {
        BoxWatcher watcher;
        Program program;
        TForm1& window = program.window();
        window.show();

        // The expected title keeps its trailing space.
        QCOMPARE(window.windowTitle(), QString("Atualiza Korvanta "));
        QCOMPARE(window.size(), QSize(285, 275));
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(window.font().pointSize(), 8);

        QPushButton* button = window.SpeedButton1;
        QCOMPARE(button->geometry(), QRect(7, 17, 271, 49));
        QCOMPARE(button->text(), QString("&Atualizar Korvanta"));
        QVERIFY(!button->isFlat());
        QVERIFY(!button->isCheckable());
        QCOMPARE(button->iconSize(), QSize(32, 32));
        // The icon is drawn at 32×32 so single pixels can be checked: the corners must be fully
        // transparent and a point on the glyph fully opaque.
        const QImage glyph = button->icon().pixmap(32, 32).toImage();
        QCOMPARE(glyph.size(), QSize(32, 32));
        QCOMPARE(qAlpha(glyph.pixel(0, 31)), 0); // the background is see-through
        QCOMPARE(qAlpha(glyph.pixel(31, 0)), 0);
        QCOMPARE(qAlpha(glyph.pixel(10, 4)), 255); // the wrench's head is not

        TMemo* memo = window.Memo1;
        QCOMPARE(memo->geometry(), QRect(6, 80, 273, 186));
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->palette().color(QPalette::Text), QColor(0x80, 0x80, 0x80));
        QCOMPARE(memo->frameShadow(), QFrame::Sunken);
        QVERIFY(memo->Lines().isEmpty());

        // The log is the only control that takes the keyboard focus.
        for (QWidget* child : window.findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus && child != memo && !memo->isAncestorOf(child))
                QFAIL(qPrintable("takes focus: " + child->objectName()));
        // The log must still be reachable with Tab, even though it is read-only.
        QVERIFY(memo->focusPolicy() & Qt::TabFocus);

        // The window's query must use the data module's connection, the one the program opens at
        // start-up.
        QCOMPARE(window.SQLQuery1->SQLConnection(), program.module().SQLConnection1);
        QVERIFY(window.XPManifest1 != nullptr);
        QCOMPARE(window.XPManifest1->objectName(), QString("XPManifest1"));
    }

    void leftClickAndAltAStartARun_otherPressesDoNot() {
        BoxWatcher watcher; // no connection file: the start-up box, then every step fails
        {
            Program program;
            // A right click must not start a run, so the log stays empty.
            QTest::mouseClick(program.window().SpeedButton1, Qt::RightButton);
            QVERIFY(program.Log().isEmpty());

            // A left press released outside the button.
            QPushButton* button = program.window().SpeedButton1;
            // Pressed inside at (10, 10) and released at (-20, -20), outside the button: a push
            // button gives no click then, so no run starts.
            QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
            QVERIFY(program.Log().isEmpty());

            // Only a full left click starts a run; with no connection its failure lines fill the
            // log.
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(!program.Log().isEmpty());
        }
        {
            Program program;
            TForm1& window = program.window();
            window.show();
            window.activateWindow();
            // The key must go to the focused control of an active window, as typed keys do.
            QVERIFY(QTest::qWaitForWindowActive(&window));
            // As typed: the key goes to the focused control, the log.
            QCOMPARE(QApplication::focusWidget(), window.Memo1);
            // Alt+A matches the "&A" mnemonic in the button text, so it triggers the button from
            // the log.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
            // QTRY_VERIFY polls, giving the event loop time to run the shortcut.
            QTRY_VERIFY(!program.Log().isEmpty());
        }
    }

    void withNoConnectionEveryStepSaysWhyAndTheWindowStaysOpen() {
        BoxWatcher watcher;
        Program program;
        // Exactly one box appears at start-up: the failed opening of the connection.
        QCOMPARE(watcher.boxes.size(), 1);
        QVERIFY2(watcher.boxes.front().startsWith(
                     "Brenvik - Korvanta|Driver/Connection Registry File '"),
                 qPrintable(watcher.boxes.front()));

        // Each step says why, the refill of COM once, and every line ends with a line break.
        const QStringList log = program.Press();
        // 320 lines, one per failing step with the COM refill said once, plus the closing errors
        // line: 321 in all.
        QCOMPARE(log.size(), 320 + 1);
        int line = 0;
        for (const UpgradeStep& step : UpgradeScript()) {
            // A refill step that carries a message logs nothing of its own, so it takes no log
            // line and the index does not advance.
            if (step.refillsCom && step.message)
                continue; // the refill is said once, at its delete
            const QString expected =
                step.refillsCom ? RefillNotDonePrefix : FailurePrefix(step.statement);
            QVERIFY2(log[line].startsWith(expected), qPrintable(log[line]));
            QVERIFY2(log[line].contains("Driver/Connection Registry File '"),
                     qPrintable(log[line]));
            ++line;
        }
        QCOMPARE(log.back(), ErrorsLine(320));
        // The memo's text must end with a line break after its last line.
        QVERIFY(program.window().Memo1->toPlainText().endsWith(ErrorsLine(320) + "\n"));
        // The failures must not end the application.
        QVERIFY(!Application->Terminated());
    }

    void inputThatArrivesDuringARunIsDropped() {
        BoxWatcher watcher;
        Program program;
        TForm1& window = program.window();
        window.show();
        QPushButton* button = window.SpeedButton1;
        // The guard lets only the first text change post the input; without it each new log line
        // would queue more.
        bool queued = false;
        // While the run lasts, a click and Alt+A queue up as if a person pressed them.
        connect(window.Memo1, &QPlainTextEdit::textChanged, this, [&] {
            if (queued)
                return;
            queued = true;
            const QPointF centre = QRectF(button->rect()).center();
            // postEvent only queues, so these events reach the button and window when the event
            // loop runs, during or after the run.
            QCoreApplication::postEvent(button,
                                        new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                        button->mapToGlobal(centre), Qt::LeftButton,
                                                        Qt::LeftButton, {}));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                                button->mapToGlobal(centre),
                                                                Qt::LeftButton, {}, {}));
            QCoreApplication::postEvent(
                &window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier));
        });
        const int oneRun = program.Press().size();
        QCOMPARE(oneRun, 321);
        // Waiting lets any queued click or key be delivered; an unchanged log size shows they
        // started no run.
        QTest::qWait(300);
        QCOMPARE(program.Log().size(), oneRun);

        // The window takes input again once the run is over.
        QTest::mouseClick(button, Qt::LeftButton);
        // The log is not cleared between runs, so a second full run doubles its size: 2 × 321 =
        // 642.
        QCOMPARE(program.Log().size(), 2 * oneRun);
    }

    void aLogThatCannotTakeALineStopsTheRunAndANewPressStartsAgain() {
        BoxWatcher watcher;
        Program program;
        // Clears the start-up box so that only the capacity box is compared.
        watcher.boxes.clear();
        TMemo* memo = program.window().Memo1;
        memo->MaxLength = 400; // room for a couple of failure lines only
        const QStringList cut = program.Press();
        // The run stops early with no closing "Atualização" line, and the box gives the memo's
        // reason.
        QVERIFY(cut.size() >= 1 && cut.size() < 10);
        QCOMPARE(watcher.boxes, QStringList{"Brenvik - Korvanta|Text exceeds memo capacity."});
        QVERIFY(!cut.back().startsWith("Atualização"));
        QVERIFY(!Application->Terminated());

        // With the limit at 0 the next press runs to its end, 320 errors.
        memo->MaxLength = 0;
        const QStringList again = program.Press();
        QVERIFY(again.size() > cut.size());
        // The cut lines stay in the memo, so the new run's first line, at index cut.size(), starts
        // again from the first step.
        QVERIFY(again[cut.size()].startsWith(FailurePrefix(UpgradeScript()[0].statement)));
        QCOMPARE(again.back(), ErrorsLine(320));
    }
};

int main(int argc, char** argv) {
    return apptest::RunTests<WindowTest>(argc, argv);
}

#include "WindowTest.moc"
