#!/bin/bash
# When steps fail for a real cause (here: the driver library named in dbxdrivers.ini is not
# there, so no step can connect), Alt+A runs the upgrade and the window stays open with the log
# to read, instead of ending as if all went well.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
use_sample_database "$app"
sed -i 's/^LibraryName=.*/LibraryName=libdbxfb_missing.so/' "$app/dbxdrivers.ini"
start_to_main_window "$app"
log_has_text "$MAIN_WID" && fail "the log shows text before any run"
press_key "$MAIN_WID" alt+a
# The window repaints once the run is over: then the log shows its lines.
poll log_has_text "$MAIN_WID" || fail "the log shows no text after Alt+A"
sleep 1
expect_running "$PROGRAM_PID" "after a run whose steps failed"
expect_only_window "$PROGRAM_PID" "$MAIN_WID"
ok "after a run with failed steps the main window stays open with its log"
