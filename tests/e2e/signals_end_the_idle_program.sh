#!/bin/bash
# SIGTERM, SIGINT and SIGHUP end the program within a few seconds, as they end any program: with
# its window idle and the connection open, embedded and through a server, and while the start-up
# error box is up. The process ends by the signal itself (no crash), and a new copy starts: the
# guard is free.
#   signals_end_the_idle_program.sh PROGRAM DRIVER_LIBRARY
source "$(dirname "$0")/lib.sh"
e2e_begin
server=$E2E_TMP/server
start_private_server "$server"
port=$(<"$server/port")

embedded=$(new_app_dir embedded)
use_sample_database "$embedded"
served=$(new_app_dir served)
create_database "$server/data/served.fdb" "$E2E_DIR/../fixtures/sample-database.sql"
write_connection_files "$served" "127.0.0.1/$port:$server/data/served.fdb"
sed -i "s/^Password=.*/Password=$(<"$server/password")/" "$served/dbxconnections.ini"
no_file=$(new_app_dir no-connection-file)

# expect_ended_by PID SIGNAL WHAT: PID ends within 5 s, ended by SIGNAL (exit code 128 + its
# number as the shell gives it).
expect_ended_by() {
    local started=${EPOCHREALTIME//[!0-9]/} expected
    wait_exit "$1" 5
    expected=$((128 + $(kill -l "$2")))
    [[ $EXIT_CODE == "$expected" ]] ||
        fail "after SIG$2 $3: exit code $EXIT_CODE, expected $expected"
    ok "SIG$2 $3: ended by it after $(((${EPOCHREALTIME//[!0-9]/} - started) / 1000)) ms"
}

for signal in TERM INT HUP; do
    for app in "$embedded" "$served"; do
        start_program "$app"
        wid=$(wait_window_by_name "$PROGRAM_PID" "^(Atualiza Korvanta |Brenvik - Korvanta)\$")
        [[ $(window_name "$wid") == "$MAIN_CAPTION" ]] ||
            fail "the connection to $(basename "$app") did not open at start-up"
        kill -s "$signal" "$PROGRAM_PID"
        expect_ended_by "$PROGRAM_PID" "$signal" "with the window idle ($(basename "$app"))"
    done

    start_program "$no_file"
    wait_window "$PROGRAM_PID" "$ERROR_BOX_CAPTION" >/dev/null
    kill -s "$signal" "$PROGRAM_PID"
    expect_ended_by "$PROGRAM_PID" "$signal" "with the start-up error box up"
done

# Every copy ended the same way; the embedded database is free again, so no copy holds it.
[[ $(sql_rows "$embedded/dados.fdb" "SELECT COUNT(*) FROM COM") =~ ^[0-9]+$ ]] ||
    fail "the embedded database cannot be opened after the copies ended"
start_to_main_window "$embedded"
ok "a new copy starts after them"
