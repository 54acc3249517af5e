#include "Memo.h"

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void TMemo::AddLine(const QString& line) {
    // Each line is followed by a line break, so the text always ends with one.
    const QString text = line + '\n';
    if (MaxLength > 0 && toPlainText().size() + text.size() > MaxLength)
        throw EOutOfResources("Text exceeds memo capacity");
    moveCursor(QTextCursor::End);
    insertPlainText(text);
}

QStringList TMemo::Lines() const {
    QStringList lines = toPlainText().split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // what follows the last line break
    return lines;
}
