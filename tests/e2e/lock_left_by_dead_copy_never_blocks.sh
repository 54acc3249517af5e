#!/bin/bash
# A copy killed outright leaves its lock file behind; the next copy starts normally all the same,
# and from then on guards against further copies itself.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
start_to_main_window "$app"
first=$PROGRAM_PID
kill -KILL "$first"
wait_exit "$first"
[[ -e $XDG_RUNTIME_DIR/OneCopyMutex ]] || fail "the killed copy left no lock file behind"
ok "a copy killed with SIGKILL leaves its lock file"

start_to_main_window "$app"
ok "the next copy starts and shows its main window"

start_program "$app"
dismiss_already_running_box "$PROGRAM_PID" Return
ok "that copy now holds the lock: a further copy shows the already-running box"
