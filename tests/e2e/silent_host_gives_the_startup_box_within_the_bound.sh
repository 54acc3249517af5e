#!/bin/bash
# The Database names a host:port that accepts connections and never answers (a hung server, a
# firewall that swallows), and the connection file gives no "Connection Timeout": the start-up
# error box still shows within 30 s, bounded by the driver's own time-out. A copy that gets
# SIGTERM while it waits there, before its window or any box, ends by that signal once the wait
# is over, showing nothing.
source "$(dirname "$0")/lib.sh"
e2e_begin

# A listener that accepts every connection, keeps it and never sends a byte; it prints its port,
# then "accepted" at every connection.
setsid python3 -u -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1])
held = []
while True:
    held.append(s.accept()[0])
    print("accepted")
' >"$E2E_TMP/listener.txt" </dev/null &
E2E_PIDS+=($!)
poll test -s "$E2E_TMP/listener.txt" || fail "the listener did not start"
port=$(head -n 1 "$E2E_TMP/listener.txt")

app=$(new_app_dir app)
write_connection_files "$app" "127.0.0.1/$port:/srv/korvanta/dados.fdb"
grep -qi "Connection Timeout" "$app/dbxconnections.ini" && fail "the connection file names a time-out"

started=${EPOCHREALTIME//[!0-9]/}
start_program "$app"
box=$(E2E_TIMEOUT_S=30 wait_window "$PROGRAM_PID" "$ERROR_BOX_CAPTION")
elapsed_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
ok "the start-up error box showed after $elapsed_ms ms"
press_key "$box" Return
wait_window "$PROGRAM_PID" "$MAIN_CAPTION" >/dev/null
kill -TERM "$PROGRAM_PID"
wait_exit "$PROGRAM_PID" 5

accepted() {
    (($(grep -c accepted "$E2E_TMP/listener.txt") >= $1))
}
poll accepted 1 || fail "the listener saw no connection"
start_program "$app"
poll accepted 2 || fail "the second copy did not reach the listener"
kill -TERM "$PROGRAM_PID"
started=${EPOCHREALTIME//[!0-9]/}
# ended_without_a_window: true once the program has ended; fails the test if it shows a window.
ended_without_a_window() {
    [[ -z $(visible_windows "$PROGRAM_PID") ]] || fail "after SIGTERM the program shows a window"
    exited "$PROGRAM_PID"
}
E2E_TIMEOUT_S=30 poll ended_without_a_window || fail "the program still runs 30 s after SIGTERM"
wait_exit "$PROGRAM_PID"
elapsed_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
((EXIT_CODE == 128 + 15)) || fail "after SIGTERM during the start-up wait the exit code is $EXIT_CODE"
ok "SIGTERM during the start-up wait ended the program by it $elapsed_ms ms later"
