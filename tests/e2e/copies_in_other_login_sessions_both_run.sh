#!/bin/bash
# The guard holds within one login session: a copy started in another session of the same user
# starts and shows its main window, while one in the same session shows the already-running box.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
start_to_main_window "$app" XDG_SESSION_ID=3
first=$PROGRAM_PID
[[ -e $XDG_RUNTIME_DIR/session-3/OneCopyMutex ]] || fail "no lock in the folder of session 3"
ok "a copy in session 3 shows its main window"

start_program "$app" XDG_SESSION_ID=3
dismiss_already_running_box "$PROGRAM_PID" Return
ok "a second copy in session 3 shows the already-running box"

start_to_main_window "$app" XDG_SESSION_ID=4
expect_running "$first" "the copy in session 3"
ok "a copy in session 4 starts as well, and the copy in session 3 still runs"
