# How the batch scales with the corpus: a synthetic corpus with a large Zipfian vocabulary
# (bench/make_zipf_corpus.py: 2 million distinct words, exponent 1.05, about ten words to a
# sentence) at 100 MB and 1 GB, each in 10 databases, and the real prose corpora at 20 MB and
# 100 MB in one database and in ten. Time, peak memory and MB/s of `korvane-cli batch`, beside
# the plain Python script where it fits in memory (not at 1 GB).
#   KORVANE_SCALE_BEFORE=PATH   also runs an older korvane-cli on the same databases, for a
#                               before-and-after table in one run (the two take turns)
#   KORVANE_SCALE_GB="2 4 8"    adds synthetic corpora of that many gigabytes (10 databases
#                               each; several GB of disk each, made once, delete when done)
#   KORVANE_SCALE_ONLY=REGEX    only the rows whose name matches (e.g. "prose", "1 GB")
#   KORVANE_SCALE_RUNS=N        best of N runs of korvane-cli per row (default 2)
out=$KORVANE_BENCH_OUT
# make_dbs DIR TEXT N: TEXT as N databases in DIR, once.
make_dbs() {
  local last; last=$(printf '%s/part%03d.db' "$1" $(($3 - 1)))
  [ -s "$last" ] && return 0
  rm -rf "$1"
  "$KORVANE_BIN/bench_batch" make "$2" "$1" "$3" >&2
}
# zipf MB: the synthetic corpus of MB megabytes in 10 databases; prints the directory.
zipf() {
  local text=$out/zipf_${1}mb.txt dir=$out/zipf_${1}mb_10db
  if [ ! -s "$dir/part009.db" ]; then
    [ -s "$text" ] || python3 "$KORVANE_ROOT/bench/make_zipf_corpus.py" "$text" "$1" >&2
    make_dbs "$dir" "$text" 10
  fi
  echo "$dir"
}
# scale_row NAME DIR MB PYTHON(yes|no)
scale_row() {
  local name=$1 dir=$2 mb=$3 ours py="-" py_s="-" before_note="" note runs=${KORVANE_SCALE_RUNS:-2}
  [[ $name =~ ${KORVANE_SCALE_ONLY:-.} ]] || return 0
  if [ -n "${KORVANE_SCALE_BEFORE:-}" ]; then
    # The two builds take turns, so that neither always runs on the memory the other just
    # gave back: on a virtual machine, memory touched for the first time costs far more.
    local before r
    ours="" before=""
    for _ in $(seq "$runs"); do
      measure r "$KORVANE_BIN/korvane-cli" batch "$dir"
      if [ -z "$ours" ] || awk -v a="${r% *}" -v b="${ours% *}" 'BEGIN{exit !(a<b)}'; then ours=$r; fi
      measure r "$KORVANE_SCALE_BEFORE" batch "$dir"
      if [ -z "$before" ] || awk -v a="${r% *}" -v b="${before% *}" 'BEGIN{exit !(a<b)}'; then before=$r; fi
    done
    before_note="; before: ${before% *} s, $(mb_per_s "$mb"e6 "${before% *}"), $(awk -v k="${before#* }" 'BEGIN{printf "%.0f MiB", k/1024}'), now $(awk -v a="${before% *}" -v b="${ours% *}" 'BEGIN{printf "%.1fx", a / b}') faster"
  else
    best_of "$runs" ours "$KORVANE_BIN/korvane-cli" batch "$dir"
  fi
  note="$(mb_per_s "$mb"e6 "${ours% *}")"
  if [ "$4" = yes ]; then
    measure py python3 "$KORVANE_ROOT/bench/python_baseline.py" "$dir"/*.db
    py_s=${py% *}
    note="$note, $(awk -v a="${ours% *}" -v b="$py_s" 'BEGIN{ printf "%.1f", b / a }')x faster, memory $(awk -v a="${ours#* }" -v b="${py#* }" 'BEGIN{ printf "%.2f", a / b }') of Python's"
  fi
  row "$name" "${ours% *}" "$([ "$4" = yes ] && echo python_baseline.py || echo -)" "$py_s" "${ours#* }" \
    "$note$before_note"
}

make_dbs "$out/prose_20mb_1db" "$KORVANE_CORPUS_20" 1
make_dbs "$out/prose_20mb_10db" "$KORVANE_CORPUS_20" 10
make_dbs "$out/prose_100mb_1db" "$KORVANE_CORPUS_100" 1
make_dbs "$out/batch_dbs" "$KORVANE_CORPUS_100" 10
scale_row "scale: prose 20 MB, 1 database" "$out/prose_20mb_1db" 20 yes
scale_row "scale: prose 20 MB, 10 databases" "$out/prose_20mb_10db" 20 yes
scale_row "scale: prose 100 MB, 1 database" "$out/prose_100mb_1db" 100 yes
scale_row "scale: prose 100 MB, 10 databases" "$out/batch_dbs" 100 yes
# zipf_row NAME MB PYTHON: the synthetic corpus, made only for a row that runs.
zipf_row() {
  [[ $1 =~ ${KORVANE_SCALE_ONLY:-.} ]] || return 0
  scale_row "$1" "$(zipf "$2")" "$2" "$3"
}
zipf_row "scale: Zipf 100 MB, 10 databases" 100 yes
zipf_row "scale: Zipf 1 GB, 10 databases" 1000 no
for gb in ${KORVANE_SCALE_GB:-}; do
  zipf_row "scale: Zipf $gb GB, 10 databases" $((gb * 1000)) no
done
