#pragma once

#include <string>

// The running program's own file, as the system knows it (symbolic links resolved).
std::string ProgramFilePath();
// The folder of the program file, without a trailing "/".
std::string ProgramFolder();
