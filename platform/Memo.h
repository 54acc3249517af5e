#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <stdexcept>

// Raised when the system runs short of what a control needs, such as a memo that is full.
class EOutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A multi-line text box whose text is a list of lines. Appending a line that would take the text
// past MaxLength characters (0: no limit) fails with EOutOfResources and leaves the text as it
// was.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    void AddLine(const QString& line);
    QStringList Lines() const;

    int MaxLength = 0;
};
