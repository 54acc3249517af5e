# shellcheck shell=bash
# Helpers for the end-to-end tests, which run the built program as a person would: on a virtual X
# server of their own, finding its windows by caption and pressing keys in them. Every test is a
# bash script run as `test.sh PROGRAM DRIVER_LIBRARY`; it sources this file, then calls e2e_begin.
#
# Each test has its own X server, temporary folder and runtime folder (the one that holds the
# single-instance lock), so tests run in parallel without seeing each other. Every process a test
# starts runs in a session of its own and is ended with SIGKILL when the test ends, whatever the
# outcome, so that nothing a failed test started stays behind; the X server last, with SIGTERM,
# so that it leaves no lock file or socket behind.
set -euo pipefail
shopt -s inherit_errexit

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$E2E_DIR/../../scripts/lib.sh"

E2E_PROGRAM=${1:?usage: $0 PROGRAM DRIVER_LIBRARY}
E2E_DRIVER=${2:?usage: $0 PROGRAM DRIVER_LIBRARY}
MAIN_CAPTION="Atualiza Korvanta "
ERROR_BOX_CAPTION="Brenvik - Korvanta"
# The already-running box carries the default title made from the program's file name.
ALREADY_RUNNING_CAPTION="Atualiza_korvanta"
E2E_TIMEOUT_S=15
E2E_PIDS=()

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

ok() {
    echo "ok: $*"
}

kill_all() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    for pid in "${E2E_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    [[ -z ${XVFB_PID:-} ]] || stop_xvfb "$XVFB_PID"
    if [[ -n ${E2E_TMP:-} ]]; then
        chmod -R u+rwX "$E2E_TMP" 2>/dev/null || true
        rm -rf "$E2E_TMP"
    fi
}

# Starts the test's X server and gives the test a private environment: runtime folder (mode
# 0700), configuration and cache folders, so no setting or lock of the person running the tests
# takes part. No login session is named, so the lock is $XDG_RUNTIME_DIR/OneCopyMutex unless a
# test names one.
e2e_begin() {
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-e2e.XXXXXX")
    trap kill_all EXIT
    start_xvfb "$E2E_TMP"
    mkdir -m 0700 "$E2E_TMP/runtime"
    mkdir "$E2E_TMP/config" "$E2E_TMP/cache"
    unset WAYLAND_DISPLAY XDG_SESSION_ID
    export DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$E2E_TMP/runtime \
        XDG_CONFIG_HOME=$E2E_TMP/config XDG_CACHE_HOME=$E2E_TMP/cache
}

# start_private_server DIR: starts a Firebird server of the test's own in DIR
# (tests/faults/private-firebird-server), killed when the test ends. Call after e2e_begin.
start_private_server() {
    local script=$E2E_DIR/../faults/private-firebird-server
    mkdir "$1"
    # shellcheck disable=SC2064 # the folder is fixed now
    trap "$(printf '%q kill %q 2>/dev/null || true; kill_all' "$script" "$1")" EXIT
    "$script" start "$1" $$ >/dev/null
}

# expect_whole_steps UPGRADE_STATE SERVER DB WHEN: after WHEN (a kill, a signal), the database DB
# on the private server in SERVER holds whole steps only, compared with its fresh.fdb, and COM
# its old rows or its three new names. Sets APPLIED (the steps applied) and COM.
expect_whole_steps() {
    local tool=$1 server=$2 db=$3 when=$4
    APPLIED=$("$tool" applied "$server" "$db" fresh.fdb) ||
        fail "after $when a step is half applied in $db"
    COM=$("$tool" com "$server" "$db")
    [[ $COM == ANTIGO,MODEM || $COM == COD-PEN,SERIAL,TCP/IP ]] || fail "after $when COM holds '$COM'"
}

# new_app_dir NAME: a folder holding a copy of the program and its driver library, as it is
# shipped, where the test can put its own INI files. Prints the folder.
new_app_dir() {
    local dir=$E2E_TMP/$1
    mkdir -p "$dir"
    cp "$E2E_PROGRAM" "$E2E_DRIVER" "$dir/"
    echo "$dir"
}

# use_sample_database DIR [SQL_FILE]: creates DIR/dados.fdb from SQL_FILE (the sample database
# when not given) and the two INI files in DIR that connect the program to it.
use_sample_database() {
    local dir=$1 sql=${2:-$E2E_DIR/../fixtures/sample-database.sql}
    create_database "$dir/dados.fdb" "$sql"
    write_connection_files "$dir" "$dir/dados.fdb"
}

# start_program DIR [NAME=VALUE...]: starts DIR's copy of the program, with the given
# environment changes, and sets PROGRAM_PID. SIGINT is not ignored, as for a program started from
# a terminal (this shell's background jobs would start with it ignored).
start_program() {
    local dir=$1
    shift
    setsid env --default-signal=INT "$@" "$dir/$(basename "$E2E_PROGRAM")" </dev/null {E2E_PAUSE_FD}<&- &
    PROGRAM_PID=$!
    E2E_PIDS+=("$PROGRAM_PID")
}

# poll COMMAND...: runs COMMAND every 50 ms until it succeeds (true) or E2E_TIMEOUT_S seconds
# have passed (false). The pause is a read with a time-out on a pipe that never gets data, so
# polling starts no process of its own.
exec {E2E_PAUSE_FD}<> <(:)
poll() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + E2E_TIMEOUT_S * 1000000))
    until "$@"; do
        ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
        read -r -t 0.05 -u "$E2E_PAUSE_FD" || true
    done
}

# wait_exit PID [SECONDS]: waits for PID to end and sets EXIT_CODE to its exit code; fails after
# SECONDS (E2E_TIMEOUT_S unless given: give more to a process that does real work first, such as
# an upgrade run, which a loaded machine slows down a lot). Not in a command substitution: only
# the shell that started PID can collect its code.
wait_exit() {
    local seconds=${2:-$E2E_TIMEOUT_S}
    E2E_TIMEOUT_S=$seconds poll exited "$1" || fail "process $1 still runs after $seconds s"
    EXIT_CODE=0
    wait "$1" 2>/dev/null || EXIT_CODE=$?
}

expect_running() {
    exited "$1" && fail "process $1 ended, expected it to run ($2)"
    return 0
}

window_name() {
    xdotool getwindowname "$1"
}

# visible_windows PID: the ids of the mapped windows of PID, one a line. Qt's own unmapped
# helper windows are left out.
visible_windows() {
    xdotool search --all --onlyvisible --pid "$1" --name '' 2>/dev/null || true
}

# wait_window_by_name PID REGEX: waits for a visible window of PID whose name matches the
# case-insensitive extended REGEX and prints its id; fails after the time-out or when PID ends.
wait_window_by_name() {
    local pid=$1 regex=$2 wid=
    window_shown() {
        wid=$(xdotool search --all --onlyvisible --pid "$pid" --name "$regex" 2>/dev/null |
            head -n 1 || true)
        [[ -n $wid ]] || exited "$pid"
    }
    poll window_shown || fail "no window named /$regex/ of process $pid within ${E2E_TIMEOUT_S} s"
    [[ -n $wid ]] || fail "process $pid ended before showing a window named /$regex/"
    echo "$wid"
}

# wait_window PID CAPTION: waits for the visible window of PID captioned exactly CAPTION (blanks
# included) and prints its id.
wait_window() {
    local pid=$1 caption=$2 wid name
    wid=$(wait_window_by_name "$pid" "^$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$caption")\$")
    name=$(window_name "$wid")
    [[ $name == "$caption" ]] || fail "window $wid is captioned '$name', expected '$caption'"
    echo "$wid"
}

only_window() {
    [[ $(visible_windows "$1") == "$2" ]]
}

# expect_only_window PID WID: WID is the one visible window of PID.
expect_only_window() {
    only_window "$1" "$2" ||
        fail "process $1 shows windows [$(visible_windows "$1" | tr '\n' ' ')], expected only $2"
}

# press_key WID KEY: gives WID the keyboard focus and presses KEY (xdotool's key names, such as
# Return, Escape, alt+a). The key is sent to the focused window, not to WID directly: a window
# that closes on the press would otherwise lose the release and leave the key held down.
press_key() {
    timeout 5 xdotool windowfocus --sync "$1" || fail "could not focus window $1"
    xdotool key "$2"
    xdotool keyup Return Escape alt+a
}

# start_to_main_window DIR [NAME=VALUE...]: starts the program and waits for its main window,
# closing the error box with Return if the connection fails first. Sets PROGRAM_PID and MAIN_WID.
start_to_main_window() {
    local box
    start_program "$@"
    box=$(wait_window_by_name "$PROGRAM_PID" "^(Atualiza Korvanta |Brenvik - Korvanta)\$")
    if [[ $(window_name "$box") == "$ERROR_BOX_CAPTION" ]]; then
        press_key "$box" Return
    fi
    MAIN_WID=$(wait_window "$PROGRAM_PID" "$MAIN_CAPTION")
}

# dismiss_already_running_box PID KEY: PID shows the already-running box and nothing else; KEY
# closes it and the process ends with exit code 0.
dismiss_already_running_box() {
    local pid=$1 key=$2 box
    box=$(wait_window "$pid" "$ALREADY_RUNNING_CAPTION")
    expect_only_window "$pid" "$box"
    press_key "$box" "$key"
    wait_exit "$pid"
    [[ $EXIT_CODE == 0 ]] || fail "after $key on the already-running box the exit code is $EXIT_CODE"
}

# sql_rows DB QUERY: the rows of QUERY in the embedded database DB, one a line, blanks around
# them trimmed. The program must not hold DB open (embedded access is exclusive).
sql_rows() {
    printf 'SET HEADING OFF;\n%s;\n' "$2" | isql-fb -q -b -user SYSDBA "$1" |
        sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d'
}

# log_ink WID: how much of the log area of the main window WID is drawn over (0 blank, 1 full),
# from a screenshot. The window repaints only between runs, so ink means a run has ended.
log_ink() {
    import -window "$1" png:- 2>/dev/null |
        /usr/bin/convert png:- -crop 273x186+6+80 -colorspace Gray -format '%[fx:1-mean]' info:
}

log_has_text() {
    local ink
    ink=$(log_ink "$1") || return 1
    awk -v ink="$ink" 'BEGIN { exit !(ink > 0.02) }'
}
