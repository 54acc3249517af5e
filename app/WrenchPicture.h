#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

// A wrench lying diagonally: its open silver head at the upper left, its orange handle at the
// lower right, on a flat background of the given colour.
QImage DrawWrench(int size, const QColor& background);

// The program's icon, at 16, 24, 32 and 48 pixels, on a transparent background.
QIcon MainIcon();
