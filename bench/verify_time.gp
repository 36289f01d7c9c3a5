# bench/results/verify_time.png from bench/results/summary.csv (bench/run).
# The nested installations as lines over their size; the runtime-directory
# case (8,192 small files under "_brannock") as separate points.
# results: the directory of summary.csv, given with -e "results='...'".
set datafile separator ","
set terminal pngcairo size 900,560 font ",10"
set output results . "/verify_time.png"
set title "Release verification against the SHA-256 bound (warm page cache)"
set xlabel "installation size (MiB)"
set ylabel "time (s)"
set key top left
set grid
nested(col) = (strcol(1) eq "runtime") ? NaN : column(col)
runtime(col) = (strcol(1) eq "runtime") ? column(col) : NaN
plot results . "/summary.csv" skip 1 using 3:(nested(4)) with linespoints lw 2 title "openssl dgst -sha256 (bound)", \
     "" skip 1 using 3:(nested(6)) with linespoints lw 2 title "qd\\_verify\\_release", \
     "" skip 1 using 3:(nested(10)) with linespoints lw 2 title "Quillarden.exe --verify-only", \
     "" skip 1 using 3:(runtime(4)) with points pt 7 ps 1.5 title "bound, 8,192 files in _brannock", \
     "" skip 1 using 3:(runtime(6)) with points pt 9 ps 1.5 title "qd\\_verify\\_release, 8,192 files in _brannock", \
     "" skip 1 using 3:(runtime(10)) with points pt 5 ps 1.5 title "--verify-only, 8,192 files in _brannock"
