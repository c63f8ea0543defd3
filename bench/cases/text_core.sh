# The text analysis core over the corpus, the entity report of a long text, the exact
# variation space of a long run of one symbol.
corpus=$KORVANE_CORPUS_100
bytes=$(stat -L -c %s "$corpus")

# In-process throughput: decode + sanitize + count + tokenize + line count.
# Best of three runs (wall clock); the CPU time of that run is in the note.
best=""
for _ in 1 2 3; do
  read -r s _ w _ _ _ cpu < <("$KORVANE_BIN/bench_text_core" text "$corpus")
  if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$s; words=$w; best_cpu=$cpu; fi
done
measure core "$KORVANE_BIN/bench_text_core" text "$corpus"
best_of 3 wc_run wc -lwm "$corpus"
row "text core, 100 MB corpus (streamed, in-process)" "$best" "wc -lwm (whole process)" "${wc_run% *}" "${core#* }" "$(mb_per_s "$bytes" "$best") wall, $(mb_per_s "$bytes" "$best_cpu") CPU; $words words"

# korvane-cli report on a 2,000,000-character text, whole process.
two_m=$KORVANE_BENCH_OUT/text_2m_chars.txt
[ -s "$two_m" ] || python3 -c "
import sys
t = open(sys.argv[1], encoding='utf-8').read()[:2_000_000]
open(sys.argv[2], 'w', encoding='utf-8', newline='').write(t)" "$corpus" "$two_m"
best_of 3 rep "$KORVANE_BIN/korvane-cli" report "$two_m"
best_of 3 wc2 wc -lwm "$two_m"
row "korvane-cli report, 2,000,000 characters" "${rep% *}" "wc -lwm" "${wc2% *}" "${rep#* }" "goal: under 1 s"

# Exact variation space of 10,000,000 copies of one symbol plus 500 others.
read -r vsecs vdigits < <("$KORVANE_BIN/bench_text_core" variation)
row "exact variation, 10,000,000 + 500 symbols" "$vsecs" "-" "-" "0" "$vdigits digits; goal: under 50 ms"
