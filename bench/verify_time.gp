# bench/results/verify_time.png from bench/results/summary.csv (bench/run).
# results: the directory of summary.csv, given with -e "results='...'".
# The nested installations as lines over their size, wall clock solid and CPU
# time (user + system) dashed; the runtime-directory case (8,192 small files
# under "_brannock") as separate points, off the lines.
set datafile separator ","
set datafile columnheaders
set terminal pngcairo size 1000,620 font ",10"
set output results . "/verify_time.png"
set title "Release verification against the SHA-256 bound (openssl dgst -sha256, one thread, warm page cache)"
set xlabel "installation size (MiB)"
set ylabel "time (s)"
set key bottom right
set grid
set xrange [0:*]
set yrange [0:*]
data = results . "/summary.csv"
nested(name) = (strcol("case") eq "runtime") ? NaN : column(name)
runtime(name) = (strcol("case") eq "runtime") ? column(name) : NaN
has(name) = (strcol(name) eq "") ? NaN : column(name)
plot data using "mib":(nested("bound_s")) with linespoints lw 2 lc 1 pt 7 title "bound, wall clock", \
     data using "mib":(nested("bound_cpu_s")) with linespoints lw 1 lc 1 dt 2 pt 6 title "bound, CPU", \
     data using "mib":(nested("qd_verify_release_s")) with linespoints lw 2 lc 2 pt 5 title "qd\\_verify\\_release, wall clock", \
     data using "mib":(nested("qd_verify_release_cpu_s")) with linespoints lw 1 lc 2 dt 2 pt 4 title "qd\\_verify\\_release, CPU", \
     data using "mib":(strcol("verify_only_s") eq "" ? NaN : nested("verify_only_s")) with linespoints lw 2 lc 4 pt 9 title "Quillarden.exe --verify-only, wall clock", \
     data using "mib":(runtime("bound_s")) with points pt 13 ps 2 lc 1 title "8,192 small files in \\_brannock: bound", \
     data using "mib":(runtime("qd_verify_release_s")) with points pt 11 ps 2 lc 2 title "8,192 small files in \\_brannock: qd\\_verify\\_release", \
     data using "mib":(strcol("verify_only_s") eq "" ? NaN : runtime("verify_only_s")) with points pt 9 ps 2 lc 4 title "8,192 small files in \\_brannock: --verify-only"
