#include "Memo.h"

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void TMemo::AddLine(const QString& line) {
    if (MaxLength > 0) {
        // Each line is followed by a line break: the text grows by the line and one character.
        const qsizetype length = document()->isEmpty() ? 0 : toPlainText().size() + 1;
        if (length + line.size() + 1 > MaxLength)
            throw EOutOfResources("Text exceeds memo capacity");
    }
    appendPlainText(line);
}

QStringList TMemo::Lines() const {
    return document()->isEmpty() ? QStringList() : toPlainText().split('\n');
}
