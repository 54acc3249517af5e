#pragma once

#include <string>
#include <string_view>

// Test-side reading of the upgrade script: what each statement does.

enum class StepKind { CreateTable, AddColumn, Delete, Insert, Unknown };

struct ParsedStep {
    StepKind kind = StepKind::Unknown;
    std::string table;
    std::string column; // CreateTable, AddColumn
    std::string value;  // Insert: the NOME it inserts
};

// Recognises exactly the statement forms that the script uses, with single blanks, and the column
// types INTEGER, FLOAT, DATE, TIME, CHAR(n) and VARCHAR(n), the character types optionally with
// "character set OCTETS" or "character set NONE", and a column's name quoted where it is in upper
// case (the column then is the name without its quotes); anything else (a stray blank, a semicolon,
// an unknown type, a clause on another type) is Unknown.
ParsedStep ParseStep(std::string_view statement);
