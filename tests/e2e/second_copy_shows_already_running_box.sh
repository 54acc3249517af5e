#!/bin/bash
# While a copy runs, another copy, from the same folder or another, shows only the already-running
# box, captioned with the default title; Return or Escape closes it and that copy ends with exit
# code 0, leaving the first copy running with its main window.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
start_to_main_window "$app"
first=$PROGRAM_PID
first_window=$MAIN_WID
ok "the first copy shows its main window"

start_program "$app"
dismiss_already_running_box "$PROGRAM_PID" Return
ok "a second copy from the same folder shows only the already-running box; Return ends it, exit code 0"

other=$(new_app_dir other)
start_program "$other"
dismiss_already_running_box "$PROGRAM_PID" Escape
ok "a copy from another folder shows only the already-running box; Escape ends it, exit code 0"

expect_running "$first" "the first copy"
[[ $(visible_windows "$first") == "$first_window" ]] || fail "the first copy lost its main window"
ok "the first copy still runs, with its main window"
