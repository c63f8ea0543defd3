# The reconstruction engine at the window's limit of 1,000 characters: the longest
# enumeration, and ranking plus unranking of texts with many and with few distinct symbols.
# Times are measured inside the process, around the engine call alone (best of several runs).

read -r esecs edigits ecalcs estatus < <("$KORVANE_BIN/bench_reconstruction" enumerate)
measure emem "$KORVANE_BIN/bench_reconstruction" enumerate
row "reconstruct EXHAUSTIVE, 999,000 orderings" "$esecs" "-" "-" "${emem#* }" "$estatus, $ecalcs calculations; goal: under 0.3 s"

read -r dsecs ddigits dcalcs dstatus < <("$KORVANE_BIN/bench_reconstruction" distinct)
measure dmem "$KORVANE_BIN/bench_reconstruction" distinct
row "reconstruct EXACT-RANK, 1,000 distinct symbols" "$dsecs" "-" "-" "${dmem#* }" "$dstatus, rank of $ddigits digits; goal: under 20 ms"

read -r psecs pdigits pcalcs pstatus < <("$KORVANE_BIN/bench_reconstruction" english)
measure pmem "$KORVANE_BIN/bench_reconstruction" english
row "reconstruct EXACT-RANK, 1,000-char English text" "$psecs" "-" "-" "${pmem#* }" "$pstatus, rank of $pdigits digits; goal: under 20 ms"

# The same enumeration through korvane-cli reconstruct, whole process (read, sanitize, report).
worst=$KORVANE_BENCH_OUT/reconstruct_worst_case.txt
[ -s "$worst" ] || { printf 'cb'; printf 'a%.0s' $(seq 998); } >"$worst"
best_of 3 cli "$KORVANE_BIN/korvane-cli" reconstruct "$worst"
row "korvane-cli reconstruct, 999,000 orderings" "${cli% *}" "-" "-" "${cli#* }" "whole process"
