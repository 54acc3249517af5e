#!/bin/bash
# Without dbxconnections.ini the program shows the error box "Brenvik - Korvanta" before any
# window; a second copy started meanwhile still sees the first one running; Return closes the
# error box and the main window comes up.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
start_program "$app"
first=$PROGRAM_PID
box=$(wait_window "$first" "$ERROR_BOX_CAPTION")
expect_only_window "$first" "$box"
ok "without a connection file, the error box comes first, with no main window yet"

start_program "$app"
dismiss_already_running_box "$PROGRAM_PID" Return
expect_only_window "$first" "$box"
ok "meanwhile a second copy shows the already-running box and ends, exit code 0"

press_key "$box" Return
main=$(wait_window "$first" "$MAIN_CAPTION")
poll only_window "$first" "$main" || true
expect_only_window "$first" "$main"
expect_running "$first" "the program after the error box"
ok "Return closes the error box and the main window comes up"
