# The window's event loop while it ingests a 500 MB document and then runs a batch over the
# database it made: the real MainWindow on the offscreen platform, driven through its own
# handlers with scripted dialogs, and a 5 ms timer on the GUI thread recording the time between
# its ticks. Goal: no gap over 100 ms. The 500 MB document is the 100 MB corpus five times.
# The idle window is watched for 10 s first: on a shared machine that control shows the gaps the
# scheduler makes alone, and "longest handler" is the window's own longest piece of work.
doc=$KORVANE_BENCH_OUT/corpus_500mb.txt
[ -s "$doc" ] || for _ in 1 2 3 4 5; do cat "$KORVANE_CORPUS_100"; done >"$doc"
tf=$(mktemp)
out=$(mktemp)
/usr/bin/time -f '%M' -o "$tf" "$KORVANE_BIN/bench_responsiveness" "$doc" "$KORVANE_BENCH_OUT" \
  >"$out" 2>/dev/null
read -r max_ms p99_ms ingest_s batch_s ingest_max batch_max rel_ms sentence_ms ticks own_ms \
  control_ms control_own_ms handler_ms <"$out"
peak=$(tail -n 1 "$tf")
rm -f "$tf" "$out"
verdict=$(awk -v m="$max_ms" 'BEGIN{ print (m <= 100 ? "goal met" : "goal MISSED") }')
row "window max gap, 500 MB ingest then batch" \
  "$(awk -v m="$max_ms" 'BEGIN{ printf "%.3f", m / 1000 }')" "idle window (control)" \
  "$(awk -v m="$control_ms" 'BEGIN{ printf "%.3f", m / 1000 }')" "$peak" \
  "p99 ${p99_ms} ms; max ${ingest_max} ms ingesting (${ingest_s} s), ${batch_max} ms in batch (${batch_s} s); longest handler ${handler_ms} ms; gap less run-queue wait ${own_ms} ms (idle ${control_own_ms} ms); goal: no gap over 100 ms, $verdict"
row "Word Relationships, same batch (window)" \
  "$(awk -v m="$rel_ms" 'BEGIN{ printf "%.3f", m / 1000 }')" "-" "-" "$peak" \
  "the click's handler on the GUI thread (the listings and the sentence index are prepared in workers); Generate Sentence ${sentence_ms} ms"
