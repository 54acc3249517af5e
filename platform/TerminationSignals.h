#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP end the program as they end any program, but never in the middle of
// its work: the action installed here only notes the signal. The message loop hears of it through
// a pipe that the action writes to; work that runs outside the loop asks TerminationRequested
// between its steps. A signal ignored when the program started (nohup, a background job) stays
// ignored.
//
// The Firebird client sets actions of its own for SIGINT and SIGTERM when it is loaded and
// attaches; the driver sets back the ones it found, so these stay in force.

// Installs the actions; `onSignal` runs on the message loop (a box's loop included) once a signal
// has come. Needs the toolkit's application object.
void InstallTerminationSignals(std::function<void()> onSignal);

// A signal has asked the program to end.
bool TerminationRequested();

// After the program has freed what it holds: ends the process by the signal that asked it to end,
// with that signal's default action, so that whoever started it (a shell, a service manager) sees
// it ended by that signal. Returns when no signal came.
void EndByTerminationSignal();
