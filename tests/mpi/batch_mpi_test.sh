#!/usr/bin/env bash
# korvane-batch-mpi against korvane-cli batch on a small set of databases: the report, the
# relationships, the sentence and the CSV tables of mpirun -np 1, 2 and 3 are the same bytes
# as korvane-cli's, with every option; a process that dies ends the run with status 1 and no
# report.
#
#   batch_mpi_test.sh KORVANE_CLI KORVANE_BATCH_MPI SEED_DB MPIRUN CASE
#
# CASE: report | relationships | sentence | csv | options | death
set -euo pipefail
cli=$1
mpi=$2
seed_db=$3
mpirun=$4
case_name=$5

# Tests run as root in CI; more processes than cores on a small machine.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
# Containers often forbid the cross-memory attach of the shared-memory transport.
export OMPI_MCA_btl_vader_single_copy_mechanism=none
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each run keeps its session files in its own directory: two mpiruns started at once (ctest -j)
# otherwise race to make the same directory under /tmp, and the loser fails to start.
export TMPDIR=$work OMPI_MCA_orte_tmpdir_base=$work
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The fixture: databases whose listings tie at the reports' cut-offs (500 words, 1,000 pairs
# and triples), words beyond ASCII, a seed database, a file that is no database, a file of
# another type, and paths given twice.
mkdir -p "$work/dbs" "$work/texts"
make_text() { # NAME FIRST LAST: numbered words, each once, then a few repeated phrases
  local name=$1 first=$2 last=$3 i
  {
    for ((i = first; i <= last; i++)); do printf 'w%04d ' "$i"; done
    printf '\nThe cat sat on the mat. The cat ate. Élan vital ÆON ωmega straße. '
    printf 'Zebra crossing the cat sat. Ölig über alles. the cat sat on the rug.\n'
  } >"$work/texts/$name.txt"
  "$cli" ingest "$work/texts/$name.txt" "$work/dbs/$name.db" >/dev/null
}
make_text alpha 1 700
make_text beta 600 1300
make_text gamma 1250 1500
printf 'The the the the the.\n' >"$work/texts/tiny.txt"
"$cli" ingest "$work/texts/tiny.txt" "$work/dbs/tiny.db" >/dev/null
cp "$seed_db" "$work/dbs/seed.db"
printf 'not a database at all' >"$work/dbs/broken.db"
printf 'notes' >"$work/dbs/notes.txt"
paths=("$work/dbs" "$work/dbs/alpha.db" "$work/dbs/notes.txt" "$work/dbs/../dbs/beta.db")

# Runs korvane-cli batch and korvane-batch-mpi on 1, 2 and 3 processes with the same options;
# standard output and the exit status must agree.
compare() {
  local expected status np
  set +e
  "$cli" batch "$@" "${paths[@]}" >"$work/expected.out" 2>"$work/expected.err"
  status=$?
  set -e
  for np in 1 2 3; do
    set +e
    "$mpirun" -np "$np" "$mpi" "$@" "${paths[@]}" >"$work/got.out" 2>"$work/got.err"
    local got=$?
    set -e
    [ "$got" = "$status" ] || { cat "$work/got.err" >&2; fail "-np $np $*: status $got, korvane-cli $status"; }
    cmp "$work/expected.out" "$work/got.out" ||
      { diff "$work/expected.out" "$work/got.out" | head -20 >&2; fail "-np $np $*: output differs"; }
  done
  [ -s "$work/expected.out" ] || fail "$*: korvane-cli printed nothing"
}

case "$case_name" in
  report)
    compare
    grep -q 'SKIPPED DATABASES' "$work/expected.out" || fail "the fixture skips nothing"
    grep -q 'additional unique words' "$work/expected.out" || fail "the fixture has no cut-off"
    ;;
  relationships)
    compare --relationships
    ;;
  options)
    printf '# stop words\nthe\n  cat \n' >"$work/stop.txt"
    compare --fold-case
    compare --stopwords "$work/stop.txt"
    compare --fold-case --stopwords "$work/stop.txt" --relationships
    # beta.db is given twice under two names: once counted, once skipped as the same source.
    compare --unique-sources
    grep -q 'same source as' "$work/expected.out" || fail "--unique-sources skips nothing"
    # gamma.db's stored text altered in place, one letter for another: --verify skips it.
    compare --verify
    offset=$(grep -boa 'Zebra crossing' "$work/dbs/gamma.db" | head -n 1 | cut -d: -f1)
    printf 'Y' | dd of="$work/dbs/gamma.db" bs=1 seek="$offset" conv=notrunc status=none
    compare --verify
    grep -q 'gamma.db: source altered' "$work/expected.out" || fail "--verify skips nothing"
    # A database large enough that its triples go out before its end (over 65,536 of them),
    # altered near its end: what it sent, triples and the pairs cut by stop words, is taken
    # back.
    for ((i = 1; i <= 80000; i++)); do
      printf 'w%05d ' "$i"
      ((i % 7)) || printf 'the '
    done >"$work/texts/delta.txt"
    printf '\nZebra crossing the cat sat.\n' >>"$work/texts/delta.txt"
    "$cli" ingest "$work/texts/delta.txt" "$work/dbs/delta.db" >/dev/null
    offset=$(grep -boa 'Zebra crossing' "$work/dbs/delta.db" | head -n 1 | cut -d: -f1)
    printf 'Y' | dd of="$work/dbs/delta.db" bs=1 seek="$offset" conv=notrunc status=none
    compare --verify --stopwords "$work/stop.txt"
    grep -q 'delta.db: source altered' "$work/expected.out" || fail "--verify keeps delta.db"
    compare --verify --stopwords "$work/stop.txt" --relationships
    ;;
  sentence)
    # Worked by hand: the start candidates in the order of their spellings are "Alpha one two"
    # (weight 2), "Beta four five" and "Gamma seven eight"; std::mt19937_64 seeded 1, 8, 3
    # and 2 draws 0, 1, 2 and 3 of uniform_int_distribution(0, 3); every continuation has
    # one candidate.
    mkdir -p "$work/small"
    for phrase in "Alpha one two three Alpha one two three" "Beta four five six" \
      "Gamma seven eight nine"; do
      name=${phrase%% *}
      printf '%s.\n' "$phrase" >"$work/texts/$name.txt"
      "$cli" ingest "$work/texts/$name.txt" "$work/small/$name.db" >/dev/null
    done
    alpha="Alpha one two three Alpha one two three Alpha one two three Alpha one two three"
    alpha+=" Alpha one two three"
    for row in "1|$alpha" "8|$alpha" "3|Beta four five six" "2|Gamma seven eight nine"; do
      seed=${row%%|*}
      "$cli" batch --sentence --seed "$seed" "$work/small" >"$work/s.out"
      [ "$(tail -n 1 "$work/s.out")" = "${row#*|}" ] ||
        fail "korvane-cli seed $seed: drew '$(tail -n 1 "$work/s.out")'"
      for np in 1 2 3; do
        "$mpirun" -np "$np" "$mpi" --sentence --seed "$seed" "$work/small" >"$work/s.out"
        [ "$(tail -n 1 "$work/s.out")" = "${row#*|}" ] ||
          fail "-np $np seed $seed: drew '$(tail -n 1 "$work/s.out")'"
      done
    done
    # On the larger fixture, the sentence of korvane-cli batch --sentence for the same seed.
    for seed in 1 7 2024; do
      compare --sentence --seed "$seed"
      grep -q 'GENERATED SENTENCE' "$work/expected.out" || fail "no sentence report"
    done
    ;;
  csv)
    for min in 1 2; do
      rm -rf "$work/expected.csv"
      "$cli" batch --csv "$work/expected.csv" --min-count "$min" "${paths[@]}" >/dev/null
      for np in 1 2 3; do
        rm -rf "$work/got.csv"
        "$mpirun" -np "$np" "$mpi" --csv "$work/got.csv" --min-count "$min" "${paths[@]}" \
          >/dev/null
        diff -r "$work/expected.csv" "$work/got.csv" | head -20 >&2; diff -rq "$work/expected.csv" "$work/got.csv" >/dev/null ||
          fail "-np $np --min-count $min: the CSV tables differ"
      done
    done
    ;;
  death)
    # A process that aborts after its first database: status 1, a message, no report.
    set +e
    KORVANE_MPI_TEST_ABORT_RANK=1 "$mpirun" -x KORVANE_MPI_TEST_ABORT_RANK -np 3 "$mpi" \
      "${paths[@]}" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [ "$status" = 1 ] || { cat "$work/err" >&2; fail "a process died: status $status, not 1"; }
    grep -q 'the run is incomplete' "$work/err" || fail "a process died: no message"
    [ ! -s "$work/out" ] || fail "a process died: a report was printed"
    # A process short of memory for its tables stops the run as the batch stops: status 1,
    # the batch's message, no report.
    set +e
    KORVANE_BATCH_MEMORY_LIMIT=1000 "$mpirun" -x KORVANE_BATCH_MEMORY_LIMIT -np 2 "$mpi" \
      --relationships "${paths[@]}" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [ "$status" = 1 ] || { cat "$work/err" >&2; fail "short of memory: status $status, not 1"; }
    grep -q 'Not enough memory for this batch' "$work/err" || fail "short of memory: no message"
    [ ! -s "$work/out" ] || fail "short of memory: a report was printed"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
