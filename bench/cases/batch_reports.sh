# The batch report, the relationships report and generated sentences built from batch results
# (in-process, best of 3 each; the result is filled first and not timed):
#   - 5,000,000 distinct words, 10,000,000 pairs and 10,000,000 triples with counts falling off
#     as 1/rank. Goal: each report under 1 s.
#   - the 100 MB real-prose corpus as 10 entity databases (bench/out/batch_dbs, made by the
#     batch case), analysed as a batch does;
#   - running text of 15,000,000 words drawn from a Zipf distribution over 2,000,000 words
#     (a large vocabulary: about 14 million distinct triples).
# For each: the continuation index built once per batch result (in a worker of the window),
# one sentence from it, the relationship listings selected once (in a worker), and the Word
# Relationships report built from them on the GUI thread. Goal: that report under 100 ms.
tf=$(mktemp)
out=$(mktemp)

# run_bench ARGS...: runs bench_batch_reports ARGS and reads what it prints.
run_bench() {
  /usr/bin/time -f '%M' -o "$tf" "$KORVANE_BIN/bench_batch_reports" "$@" >"$out"
  read -r batch_s rel_s sentence_s words pairs triples fill_s batch_cpu rel_cpu sentence_cpu \
    ranks_s index_s index_mib select_s listed_ms indexed_us scan_s ranks_cpu index_cpu \
    select_cpu scan_cpu <"$out"
  peak=$(tail -n 1 "$tf")
}

# rows_of NAME: the sentence and relationship rows of the last run_bench.
rows_of() {
  local name=$1
  local per_triple
  per_triple=$(awk -v m="$index_mib" -v t="$triples" 'BEGIN{ printf "%.1f", (t > 0 ? m * 1048576 / t : 0) }')
  row "sentence index, $name" "$index_s" "-" "-" "$peak" \
    "$words words, $triples triples; ${index_cpu} s CPU; ${index_mib} MiB (${per_triple} B/triple); word ranks ${ranks_s} s (${ranks_cpu} s CPU)"
  row "one sentence from the index, $name" \
    "$(awk -v u="$indexed_us" 'BEGIN{ printf "%.6f", u / 1e6 }')" "table scan per word" "$scan_s" "$peak" \
    "mean of 1,000 (${indexed_us} us); the scan before the index ${scan_s} s (${scan_cpu} s CPU); index built for one sentence ${sentence_s} s"
  local goal
  goal=$(awk -v s="$listed_ms" 'BEGIN{ print (s < 100 ? "goal met" : "goal MISSED") }')
  row "Word Relationships from listings, $name" \
    "$(awk -v m="$listed_ms" 'BEGIN{ printf "%.4f", m / 1e3 }')" "-" "-" "$peak" \
    "${listed_ms} ms on the GUI thread, goal: under 100 ms, $goal; listings selected in ${select_s} s (${select_cpu} s CPU); whole report ${rel_s} s"
}

run_bench 5000000 10000000 10000000
goal() { awk -v s="$1" 'BEGIN{ print (s < 1.0 ? "goal met" : "goal MISSED") }'; }
row "batch report, 5,000,000 distinct words" "$batch_s" "-" "-" "$peak" \
  "$words words, $pairs pairs, $triples triples; ${batch_cpu} s CPU; goal: under 1 s, $(goal "$batch_s")"
row "relationships report, same result" "$rel_s" "-" "-" "$peak" \
  "${rel_cpu} s CPU; goal: under 1 s, $(goal "$rel_s"); one generated sentence ${sentence_s} s (${sentence_cpu} s CPU), index built for it"
rows_of "5,000,000 words"

dbdir=$KORVANE_BENCH_OUT/batch_dbs
if [ -s "$dbdir/part009.db" ]; then
  run_bench dbs "$dbdir"
  rows_of "100 MB prose"
fi
run_bench zipf 2000000 15000000
rows_of "Zipf, 2,000,000 words"
rm -f "$tf" "$out"
