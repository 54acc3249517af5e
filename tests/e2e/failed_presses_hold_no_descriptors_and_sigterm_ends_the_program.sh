#!/bin/bash
# The connection names a server port where nothing listens: every press of the button tries one
# opening, which fails at once. 20 such presses add at most 2 open descriptors to the process
# (counted after the first and after the 20th), since the Firebird client is loaded once. After
# them SIGTERM ends the program by that signal (not by a crash in a handler the client left
# behind), and a new copy starts: the guard is free.
source "$(dirname "$0")/lib.sh"
e2e_begin

closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
app=$(new_app_dir app)
write_connection_files "$app" "127.0.0.1/$closed_port:/nowhere/dados.fdb"
start_to_main_window "$app"

copied=$E2E_TMP/log.txt
# log_lines_are N: the log, copied from the window, holds N lines.
log_lines_are() {
    xdotool key --window "$MAIN_WID" ctrl+a ctrl+c
    timeout 5 xclip -o -selection clipboard >"$copied" 2>/dev/null || return 1
    [[ $(wc -l <"$copied") == "$1" ]]
}

# press_and_wait N: the Nth press, and its run of 320 failed steps and one last line.
press_and_wait() {
    press_key "$MAIN_WID" alt+a
    poll log_lines_are $(($1 * 321)) || fail "the log does not show run $1 ended"
}

descriptors() {
    find "/proc/$PROGRAM_PID/fd" -mindepth 1 -maxdepth 1 | wc -l
}

press_and_wait 1
grep -q "Unable to complete network request" "$copied" || fail "the run does not give the refused opening as its reason"
first=$(descriptors)
for press in $(seq 2 20); do
    press_and_wait "$press"
done
last=$(descriptors)
((last - first <= 2)) || fail "20 failed presses took the process from $first to $last descriptors"
ok "20 failed presses: $first descriptors after the first, $last after the 20th"

kill -TERM "$PROGRAM_PID"
wait_exit "$PROGRAM_PID" 5
((EXIT_CODE == 128 + 15)) || fail "after SIGTERM the exit code is $EXIT_CODE, expected 143"
ok "SIGTERM after failed openings ends the program by that signal"

start_to_main_window "$app"
ok "a new copy starts"
