#!/bin/bash
# When the lock file cannot be created (its folder lies under a regular file), the program starts
# without a guard: a first copy and a second one both come up with their main windows.
source "$(dirname "$0")/lib.sh"
e2e_begin

: >"$E2E_TMP/not-a-folder"
unusable=(XDG_RUNTIME_DIR="$E2E_TMP/not-a-folder/runtime" TMPDIR="$E2E_TMP/not-a-folder/tmp")
app=$(new_app_dir app)
start_to_main_window "$app" "${unusable[@]}"
first=$PROGRAM_PID
ok "with no place for the lock file, the program starts and shows its main window"

start_to_main_window "$app" "${unusable[@]}"
expect_running "$first" "the first copy"
ok "without a guard, a second copy starts as well"
