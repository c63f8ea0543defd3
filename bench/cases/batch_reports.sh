# The batch report and the relationships report built from a batch result of 5,000,000 distinct
# words, 10,000,000 pairs and 10,000,000 triples with counts falling off as 1/rank (in-process,
# best of 3 each; the result is filled first and not timed). Goal: each report under 1 s.
tf=$(mktemp)
out=$(mktemp)
/usr/bin/time -f '%M' -o "$tf" "$KORVANE_BIN/bench_batch_reports" 5000000 10000000 10000000 >"$out"
read -r batch_s rel_s sentence_s words pairs triples fill_s batch_cpu rel_cpu sentence_cpu <"$out"
peak=$(tail -n 1 "$tf")
rm -f "$tf" "$out"
goal() { awk -v s="$1" 'BEGIN{ print (s < 1.0 ? "goal met" : "goal MISSED") }'; }
row "batch report, 5,000,000 distinct words" "$batch_s" "-" "-" "$peak" \
  "$words words, $pairs pairs, $triples triples; ${batch_cpu} s CPU; goal: under 1 s, $(goal "$batch_s")"
row "relationships report, same result" "$rel_s" "-" "-" "$peak" \
  "${rel_cpu} s CPU; goal: under 1 s, $(goal "$rel_s"); one generated sentence ${sentence_s} s (${sentence_cpu} s CPU)"
