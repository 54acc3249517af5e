/*
 * Derives the default title from the program file's name and appends a closing full stop to error
 * messages.
 */
#include "Titles.h"

QString DefaultTitle(const QString& programFilePath) {
    QString name = programFilePath.mid(programFilePath.lastIndexOf('/') + 1);
    // indexOf gives -1 without a dot, and left(-1) keeps the whole name.
    name = name.left(name.indexOf('.'));
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}
