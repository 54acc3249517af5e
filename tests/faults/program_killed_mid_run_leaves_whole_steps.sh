#!/bin/bash
# The program is killed (SIGKILL) in the middle of a run against a database on a Firebird server
# of the test's own: the database holds every step before the kill and none after, COM holds its
# three names or its old rows, and a new start of the program completes the upgrade to exactly
# what a run without a kill gives. Kill points: after 40 steps, after 150, and right before the
# refill of COM (step 220), where the kill lands on or after the refill's one transaction.
#   program_killed_mid_run_leaves_whole_steps.sh PROGRAM DRIVER_LIBRARY UPGRADE_STATE
source "$(dirname "$0")/../e2e/lib.sh"
STATE=${3:?usage: $0 PROGRAM DRIVER_LIBRARY UPGRADE_STATE}
E2E_TIMEOUT_S=60

e2e_begin
server=$E2E_TMP/server
start_private_server "$server"
port=$(<"$server/port")
password=$(<"$server/password")
app=$(new_app_dir app)

# use_database NAME: points the program's connection file at NAME on the private server.
use_database() {
    cat >"$app/dbxconnections.ini" <<INI
[DravoConnection]
DriverName=Interbase
Database=127.0.0.1/$port:$server/data/$1
User_Name=SYSDBA
Password=$password
SQLDialect=3
ServerCharSet=WIN1252
BlobSize=-1
CommitRetain=False
WaitOnLocks=True
Interbase TransIsolation=ReadCommited
Trim Char=False
INI
    [[ -e $app/dbxdrivers.ini ]] || write_connection_files "$app" unused
}

state() {
    "$STATE" "$1" "$server" "${@:2}"
}

runs=0
# start_run NAME: starts the program on NAME and presses Alt+A; its output goes to a file of its
# own.
start_run() {
    use_database "$1"
    runs=$((runs + 1))
    start_to_main_window "$app" >"$E2E_TMP/output-$runs.txt" 2>&1
    press_key "$MAIN_WID" alt+a
}

# run_to_success NAME: a whole run on NAME, after which the program ends with exit code 0.
run_to_success() {
    start_run "$1"
    wait_exit "$PROGRAM_PID"
    [[ $EXIT_CODE == 0 ]] || fail "the run on $1 ended with exit code $EXIT_CODE"
}

state create fresh.fdb
state create reference.fdb
started=${EPOCHREALTIME//[!0-9]/}
run_to_success reference.fdb
ok "uninterrupted run, from start to exit: $(((${EPOCHREALTIME//[!0-9]/} - started) / 1000)) ms"
[[ $(state com reference.fdb) == COD-PEN,SERIAL,TCP/IP ]] || fail "COM after a whole run"
state upgraded reference.fdb || fail "after a whole run the schema is not the upgraded one"

for kill_after in 40 150 219; do
    db=killed-$kill_after.fdb
    state create "$db"
    start_run "$db"
    reached() {
        local applied
        applied=$(state applied "$db" fresh.fdb) || fail "a step is half applied in $db"
        ((applied >= kill_after))
    }
    poll reached || fail "the run on $db did not get past step $kill_after"
    kill -KILL "$PROGRAM_PID"
    wait_exit "$PROGRAM_PID"

    expect_whole_steps "$STATE" "$server" "$db" "the kill"
    ok "killed after step $APPLIED (asked for $kill_after): whole steps only, COM holds $COM"

    run_to_success "$db"
    state same "$db" reference.fdb || fail "after a new run $db differs from the reference"
    ok "a new run on $db completes the upgrade like an uninterrupted one"
done

for output in "$E2E_TMP"/output-*.txt; do
    if grep -qF -- "$password" "$output"; then
        fail "the password shows in the program's output ($output)"
    fi
done
ok "the password shows in none of the $runs runs' output"
