#!/bin/bash
# Any program that holds the lock "OneCopyMutex" makes the program believe it is already running;
# once that program ends, the program starts normally.
source "$(dirname "$0")/lib.sh"
e2e_begin

lock=$XDG_RUNTIME_DIR/OneCopyMutex
setsid flock "$lock" sleep 60 </dev/null &
holder=$!
E2E_PIDS+=("$holder")
lock_taken() {
    ! flock -n "$lock" true
}
poll lock_taken || fail "flock did not take the lock"

app=$(new_app_dir app)
start_program "$app"
dismiss_already_running_box "$PROGRAM_PID" Return
ok "with the lock held by another program, the program shows the already-running box and ends, exit code 0"

kill -KILL -- "-$holder"
wait "$holder" 2>/dev/null || true
start_to_main_window "$app"
ok "once that program has ended, the program starts and shows its main window"
