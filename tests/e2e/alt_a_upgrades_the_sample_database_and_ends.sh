#!/bin/bash
# A person starts the program on the sample database and presses Alt+A: the upgrade runs, the
# program ends with exit code 0, and the database holds the new tables and the refilled COM.
# Started again on the upgraded database, Alt+A ends it the same way and COM keeps its three names.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
use_sample_database "$app"
db=$app/dados.fdb
created="'EQUIP','AGENDAR','ROTA','MENS','UPD_LIB_EQUIP','UPD_ONLINE','LIB_EQUIP','EQUIP_INTERVALO','CREDOR','T_CREDOR','PAG','ACESSOS','EXP','EXP_LINHAS'"

for run in first second; do
    start_to_main_window "$app"
    press_key "$MAIN_WID" alt+a
    # A run commits 323 statements to disk one by one: seconds alone, far more beside other tests.
    wait_exit "$PROGRAM_PID" 90
    [[ $EXIT_CODE == 0 ]] || fail "the $run run ended with exit code $EXIT_CODE"
    tables=$(sql_rows "$db" "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ($created)")
    [[ $tables == 14 ]] || fail "after the $run run $tables of the 14 new tables exist"
    com=$(sql_rows "$db" "SELECT NOME FROM COM ORDER BY NOME" | tr '\n' ' ')
    [[ $com == "COD-PEN SERIAL TCP/IP " ]] || fail "after the $run run COM holds: $com"
    ok "the $run Alt+A run upgraded the database and ended with exit code 0; COM: $com"
done

last=$(sql_rows "$db" "SELECT TRIM(RDB\$FIELD_NAME) FROM RDB\$RELATION_FIELDS WHERE RDB\$RELATION_NAME = 'DEPARTAMENTO' ORDER BY RDB\$FIELD_POSITION DESC ROWS 1")
[[ $last == QUANT ]] || fail "the last step's column is missing: DEPARTAMENTO ends with $last"
ok "the last step's column DEPARTAMENTO.QUANT is there"
