# bench/results/verify_time.png from bench/results/summary.csv (bench/run).
# results: the directory of summary.csv, given with -e "results='...'".
# The nested installations as lines over their size, wall clock solid and CPU
# time (user + system) dashed, beside both bounds: openssl dgst and the tight
# hashing loop. The runtime-directory case (8,192 small files under
# "_brannock") as separate points, off the lines.
set datafile separator ","
set datafile columnheaders
set terminal pngcairo size 1000,650 font ",10"
set output results . "/verify_time.png"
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
