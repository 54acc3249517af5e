#!/bin/bash
# The connection names a database file that does not exist, while the test server runs on this
# machine and refuses the login's password: the client library tries the file, then the server.
# Alt+A makes one opening attempt for the whole run, so the run ends in seconds (not minutes of
# refused logins, each delayed by the server), and the window stays open with the errors ending.
# The log, copied from the window as a person would, ends with a line break.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
write_connection_files "$app" "$app/nowhere/dados.fdb"
sed -i 's/^Password=.*/Password=not-the-password/' "$app/dbxconnections.ini"
start_to_main_window "$app"

started=${EPOCHREALTIME//[!0-9]/}
press_key "$MAIN_WID" alt+a
E2E_TIMEOUT_S=60 poll log_has_text "$MAIN_WID" || fail "the log shows no text after Alt+A"
elapsed_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
# One refused login; the server may delay it by about 8 s after other tests' refused logins.
((elapsed_ms < 15000)) || fail "the run took $elapsed_ms ms"
expect_running "$PROGRAM_PID" "after a run that could not open the database"
ok "the run against an unopenable database ended after $elapsed_ms ms, window open"

press_key "$MAIN_WID" ctrl+a
press_key "$MAIN_WID" ctrl+c
copied=$E2E_TMP/log.txt
poll eval "timeout 5 xclip -o -selection clipboard >'$copied' 2>/dev/null && [[ -s '$copied' ]]" ||
    fail "nothing could be copied from the log"
[[ $(tail -c 1 "$copied" | od -An -tx1) == " 0a" ]] || fail "the copied log does not end with a line break"
lines=$(wc -l <"$copied")
[[ $lines == 321 ]] || fail "the log has $lines lines, expected 320 failures and the errors ending"
last=$(tail -n 1 "$copied")
[[ $last == "Atualização concluída com erros: 320 passo(s) falharam" ]] || fail "the log ends with: $last"
grep -q '^Falha ao executar "CREATE TABLE EQUIP (CODIGO INTEGER)": .*nowhere/dados.fdb' "$copied" ||
    fail "the first line does not give the reason: $(head -n 1 "$copied")"
ok "the copied log holds $lines lines, ends with the errors ending and a line break"
