#!/bin/bash
# When steps fail for a real cause (here: no database to connect to), Alt+A runs the upgrade and
# the window stays open with the log to read, instead of ending as if all went well.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
write_connection_files "$app" "$app/missing.fdb"
start_to_main_window "$app"
press_key "$MAIN_WID" alt+a
# The run takes well under a second without a database; give it ample time to end.
sleep 3
expect_running "$PROGRAM_PID" "after a run whose steps failed"
expect_only_window "$PROGRAM_PID" "$MAIN_WID"
ok "after a run with failed steps the main window stays open"
