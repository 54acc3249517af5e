#!/bin/bash
# The program connects through a client library that words the refusal of a column that is
# there already as another server version does (tests/support/RewordingClient.cpp; WORDING is
# 2.5 or next, the next major version). A first run of the older database, which meets columns
# that their own table's creation made, and a rerun, which meets every one, both end by
# themselves with exit code 0, and leave the upgraded schema.
#   first_run_and_rerun_end_under_other_servers_wording.sh PROGRAM DRIVER_LIBRARY \
#       REWORDING_CLIENT UPGRADED_SCHEMA WORDING
source "$(dirname "$0")/lib.sh"
REWORDING_CLIENT=${3:?usage: $0 PROGRAM DRIVER_LIBRARY REWORDING_CLIENT UPGRADED_SCHEMA WORDING}
UPGRADED_SCHEMA=${4:?usage: $0 PROGRAM DRIVER_LIBRARY REWORDING_CLIENT UPGRADED_SCHEMA WORDING}
WORDING=${5:?usage: $0 PROGRAM DRIVER_LIBRARY REWORDING_CLIENT UPGRADED_SCHEMA WORDING}
e2e_begin

app=$(new_app_dir app)
use_sample_database "$app" "$E2E_DIR/../fixtures/older-database.sql"
sed -i "s|^VendorLib=.*|VendorLib=$REWORDING_CLIENT|" "$app/dbxdrivers.ini"
reworded=$E2E_TMP/reworded.log

for run in "first run" rerun; do
    : >"$reworded"
    # The error box would mean that the connection failed: then the main window never shows.
    start_program "$app" KORVANTA_TEST_REWORD="$WORDING" KORVANTA_TEST_REWORD_LOG="$reworded"
    MAIN_WID=$(wait_window "$PROGRAM_PID" "$MAIN_CAPTION")
    press_key "$MAIN_WID" alt+a
    # A run that logs a failure keeps its window open and never ends by itself.
    E2E_TIMEOUT_S=90 poll exited "$PROGRAM_PID" ||
        fail "the $run under the $WORDING wording did not end by itself: a step was logged as failed"
    wait_exit "$PROGRAM_PID"
    [[ $EXIT_CODE == 0 ]] || fail "the $run ended with exit code $EXIT_CODE"
    count=$(wc -l <"$reworded")
    ((count > 0)) || fail "no refusal of the $run went through the $WORDING wording"
    "$UPGRADED_SCHEMA" "$app/dados.fdb" ||
        fail "after the $run the database does not hold the upgraded schema"
    ok "the $run, with $count refusals in the $WORDING wording, ended by itself and left the upgraded schema"
done
