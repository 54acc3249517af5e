#pragma once

#include <QString>

// The application's title before the program sets one: the program file's name without its
// folder, cut before its first ".", first character unchanged and the rest in lower case
// ("UPDATE.V2.EXE" gives "Update").
QString DefaultTitle(const QString& programFilePath);

// The text of the error box: the message, with a "." appended when it is not empty and its
// last character sorts after "." (a letter or a digit gets one; ".", "!", "'", ")" or a blank
// gets none).
QString ErrorBoxText(const QString& message);
