# bench/results/verify_time.png from bench/results/summary.csv (bench/run).
# results: the directory of summary.csv, given with -e "results='...'".
# Above, the nested installations as lines over their size, wall clock solid
# and CPU time (user + system) dashed, beside both bounds: openssl dgst and
# the tight hashing loop; the runtime-directory case (8,192 small files under
# "_brannock") as separate points, off the lines. Below, every case's
# wall-clock ratios to each bound, with the goals (to the loop) as marks.
set datafile separator ","
set datafile columnheaders
set terminal pngcairo size 1000,1100 font ",10"
set output results . "/verify_time.png"
set multiplot layout 2,1
set title "Release verification against two SHA-256 bounds (one thread, warm page cache)\nbounds: openssl dgst -sha256 over all files; a tight loop (open, 64 KiB reads, one EVP context per file)"
set xlabel "installation size (MiB)"
set ylabel "time (s)"
set key top left
set grid
set xrange [0:*]
set yrange [0:*]
data = results . "/summary.csv"
nested(name) = (strcol("case") eq "runtime") ? NaN : column(name)
runtime(name) = (strcol("case") eq "runtime") ? column(name) : NaN
plot data using "mib":(nested("openssl_s")) with linespoints lw 2 lc 1 pt 7 title "bound: openssl dgst, wall clock", \
     data using "mib":(nested("openssl_cpu_s")) with linespoints lw 1 lc 1 dt 2 pt 6 title "bound: openssl dgst, CPU", \
     data using "mib":(nested("loop_s")) with linespoints lw 2 lc 3 pt 3 title "bound: hashing loop, wall clock", \
     data using "mib":(nested("loop_cpu_s")) with linespoints lw 1 lc 3 dt 2 pt 3 title "bound: hashing loop, CPU", \
     data using "mib":(nested("qd_verify_release_s")) with linespoints lw 2 lc 2 pt 5 title "qd\\_verify\\_release, wall clock", \
     data using "mib":(nested("qd_verify_release_cpu_s")) with linespoints lw 1 lc 2 dt 2 pt 4 title "qd\\_verify\\_release, CPU", \
     data using "mib":(strcol("verify_only_s") eq "" ? NaN : nested("verify_only_s")) with linespoints lw 2 lc 4 pt 9 title "Quillarden.exe --verify-only, wall clock", \
     data using "mib":(runtime("openssl_s")) with points pt 13 ps 2 lc 1 title "8,192 small files in \\_brannock: openssl dgst", \
     data using "mib":(runtime("loop_s")) with points pt 3 ps 2 lc 3 title "8,192 small files in \\_brannock: hashing loop", \
     data using "mib":(runtime("qd_verify_release_s")) with points pt 11 ps 2 lc 2 title "8,192 small files in \\_brannock: qd\\_verify\\_release", \
     data using "mib":(strcol("verify_only_s") eq "" ? NaN : runtime("verify_only_s")) with points pt 9 ps 2 lc 4 title "8,192 small files in \\_brannock: --verify-only"

set title "Ratio to each bound of the same run (wall clock); goals to the loop: typical 1.10, largest 1.10, runtime 2.0"
set xlabel "case"
set ylabel "ratio"
set logscale y 2
set yrange [0.5:*]
set xrange [-0.5:4.5]
set key top left
set grid
goal(c) = (c eq "typical") ? 1.10 : (c eq "largest") ? 1.10 : (c eq "runtime") ? 2.0 : NaN
has(name) = (strcol(name) eq "") ? NaN : column(name)
plot data using 0:(NaN):xtic(1) notitle, \
     data using ($0 - 0.15):"qd_verify_release_ratio_openssl" with points pt 5 ps 1.5 lc 2 title "qd\\_verify\\_release / openssl", \
     data using ($0 - 0.15):"qd_verify_release_ratio_loop" with points pt 4 ps 1.5 lc 2 title "qd\\_verify\\_release / loop", \
     data using ($0 + 0.15):(has("verify_only_ratio_openssl")) with points pt 9 ps 1.5 lc 4 title "--verify-only / openssl", \
     data using ($0 + 0.15):(has("verify_only_ratio_loop")) with points pt 8 ps 1.5 lc 4 title "--verify-only / loop", \
     data using ($0 - 0.3):(goal(strcol("case"))):(0.6):(0) with vectors nohead lw 3 lc rgb "black" title "goal (to the loop)"
unset multiplot
