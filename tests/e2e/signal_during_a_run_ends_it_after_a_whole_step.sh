#!/bin/bash
# A signal in the middle of a run, against a database on a Firebird server of the test's own
# reached through a proxy that delays every byte by 5 ms each way (so that a step takes a few
# round trips): the program ends, by that signal, after the step in progress. The database holds
# whole steps, COM its old rows or its three new names, and a new run completes the upgrade.
# Signal points: SIGTERM after 40 steps, SIGINT right before the refill of COM (step 220), where
# the signal lands on or after the refill's one transaction.
#   signal_during_a_run_ends_it_after_a_whole_step.sh PROGRAM DRIVER_LIBRARY UPGRADE_STATE DELAY_PROXY
source "$(dirname "$0")/lib.sh"
STATE=${3:?usage: $0 PROGRAM DRIVER_LIBRARY UPGRADE_STATE DELAY_PROXY}
PROXY=${4:?usage: $0 PROGRAM DRIVER_LIBRARY UPGRADE_STATE DELAY_PROXY}
E2E_TIMEOUT_S=60

e2e_begin
server=$E2E_TMP/server
start_private_server "$server"

setsid "$PROXY" --delay-ms 5 --target "$(<"$server/port")" >"$E2E_TMP/proxy.txt" </dev/null &
E2E_PIDS+=($!)
poll grep -q '^port ' "$E2E_TMP/proxy.txt" || fail "the delaying proxy did not start"
proxy_port=$(sed -n 's/^port //p' "$E2E_TMP/proxy.txt")
app=$(new_app_dir app)
write_connection_files "$app" unused

# use_database NAME: points the program's connection file at NAME, through the proxy.
use_database() {
    cat >"$app/dbxconnections.ini" <<INI
[DravoConnection]
DriverName=Interbase
Database=127.0.0.1/$proxy_port:$server/data/$1
User_Name=SYSDBA
Password=$(<"$server/password")
SQLDialect=3
ServerCharSet=WIN1252
WaitOnLocks=True
INI
}

state() {
    "$STATE" "$1" "$server" "${@:2}"
}

state create fresh.fdb
for point in TERM:40 INT:219; do
    signal=${point%:*} after=${point#*:} db=signalled-${point#*:}.fdb
    state create "$db"
    use_database "$db"
    start_to_main_window "$app"
    press_key "$MAIN_WID" alt+a
    reached() {
        local applied
        applied=$(state applied "$db" fresh.fdb) || fail "a step is half applied in $db"
        ((applied >= after))
    }
    poll reached || fail "the run on $db did not get past step $after"
    kill -s "$signal" "$PROGRAM_PID"
    started=${EPOCHREALTIME//[!0-9]/}
    wait_exit "$PROGRAM_PID" 10
    elapsed_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
    ((EXIT_CODE == 128 + $(kill -l "$signal"))) ||
        fail "after SIG$signal in a run the exit code is $EXIT_CODE"

    expect_whole_steps "$STATE" "$server" "$db" "SIG$signal"
    ok "SIG$signal after step $after ended the program $elapsed_ms ms later, after step $APPLIED; COM holds $COM"

    start_to_main_window "$app"
    press_key "$MAIN_WID" alt+a
    wait_exit "$PROGRAM_PID" 120
    ((EXIT_CODE == 0)) || fail "the run after SIG$signal ended with exit code $EXIT_CODE"
    state upgraded "$db" || fail "after a new run $db is not upgraded"
    [[ $(state com "$db") == COD-PEN,SERIAL,TCP/IP ]] || fail "after a new run COM is not refilled"
    ok "a new run on $db completes the upgrade"
done
