# shellcheck shell=bash
# Shell helpers shared by scripts/run and the end-to-end tests (sourced, not run).

# create_database DB SQL_FILE [CHARSET]
# Creates the embedded Firebird database file DB (SQL dialect 3, default character set CHARSET,
# WIN1252 unless given, owner SYSDBA) and runs the UTF-8 script SQL_FILE in it with isql-fb,
# stopping at the first error. An existing file is never touched; a database whose script failed
# is removed, never left half-made.
create_database() {
    local db=$1 sql=$2 charset=${3:-WIN1252}
    if [[ -e $db ]]; then
        echo "$db already exists" >&2
        return 1
    fi
    if ! {
        printf "SET NAMES UTF8;\nSET SQL DIALECT 3;\n"
        printf "CREATE DATABASE '%s' USER 'SYSDBA' DEFAULT CHARACTER SET %s;\n" \
            "${db//\'/\'\'}" "$charset"
        cat "$sql"
        printf "\nCOMMIT;\n"
    } | isql-fb -q -b >/dev/null; then
        rm -f "$db"
        echo "could not create the database $db from $sql" >&2
        return 1
    fi
}

# write_connection_files DIR DATABASE
# Writes DIR/dbxconnections.ini, connecting as SYSDBA through the driver library to DATABASE
# (embedded access to a plain file path checks no password, so none is written), and
# DIR/dbxdrivers.ini naming that driver library and the Firebird client. A file that is already
# there is left as it is.
write_connection_files() {
    local dir=$1 database=$2
    if [[ ! -e $dir/dbxconnections.ini ]]; then
        cat >"$dir/dbxconnections.ini" <<EOF
[DravoConnection]
DriverName=Interbase
Database=$database
User_Name=SYSDBA
Password=
SQLDialect=3
ServerCharSet=WIN1252
RoleName=
LocaleCode=0000
BlobSize=-1
CommitRetain=False
WaitOnLocks=True
ErrorResourceFile=
Interbase TransIsolation=ReadCommited
Trim Char=False
EOF
    fi
    if [[ ! -e $dir/dbxdrivers.ini ]]; then
        cat >"$dir/dbxdrivers.ini" <<EOF
[Interbase]
LibraryName=libdbxfb.so
VendorLib=libfbclient.so.2
GetDriverFunc=getSQLDriverINTERBASE
EOF
    fi
}

# exited PID: true once PID has ended (a child that ended stays a zombie until it is waited for).
exited() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    stat=${stat##*) }
    [[ ${stat%% *} == Z ]]
}

# start_xvfb DIR
# Starts a virtual X server on a display it picks itself among the free ones, in a session of
# its own, logging to DIR/xvfb.log. Sets XVFB_PID and XVFB_DISPLAY (":N") once it accepts
# clients; fails after about 15 s.
start_xvfb() {
    local dir=$1 number
    : >"$dir/xvfb-display"
    setsid Xvfb -screen 0 1280x1024x24 -nolisten tcp -noreset -displayfd 3 \
        3>"$dir/xvfb-display" >"$dir/xvfb.log" 2>&1 </dev/null &
    XVFB_PID=$!
    # The server writes the display number, newline-terminated, once it is ready.
    for _ in $(seq 300); do
        if IFS= read -r number <"$dir/xvfb-display" && [[ -n $number ]]; then
            XVFB_DISPLAY=:$number
            return 0
        fi
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "the virtual X server did not start:" >&2
    cat "$dir/xvfb.log" >&2
    stop_xvfb "$XVFB_PID"
    return 1
}

# stop_xvfb PID: ends the virtual X server started by this shell. SIGTERM first, so that it
# removes its lock file and socket; SIGKILL if it is still there after about 2 s.
stop_xvfb() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    for _ in {1..40}; do
        exited "$pid" && break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
