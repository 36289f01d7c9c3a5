# bench/results/wine/verify_time.png from bench/results/wine/summary.csv
# (bench/run --wine). results: the directory of summary.csv, given with
# -e "results='...'". Above, each case's wall-clock times (medians over the
# rounds): openssl dgst on the host, the BCrypt floor under Wine, the
# launcher and the export. Below, the ratios to the floor of the same round,
# median with quartiles, and the goals as marks.
set datafile separator ","
set datafile columnheaders
set terminal pngcairo size 1000,1000 font ",10"
set output results . "/verify_time.png"
set multiplot layout 2,1
data = results . "/summary.csv"

set title "Windows build under Wine 8 (one warm wineserver, one thread, warm page cache)\nfloor: CreateFileW, ReadFile 64 KiB, BCryptHashData, one hash object per file"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set ylabel "time (s), median over the rounds"
set logscale y 10
set yrange [0.05:*]
set key top left
set grid ytics
plot data using "openssl_s":xtic(1) title "openssl dgst (host)" lc 1, \
     data using "floor_s" title "floor: bcrypt loop" lc 3, \
     data using "verify_only_s" title "Quillarden.exe --verify-only" lc 4, \
     data using "qd_verify_release_s" title "qd\\_verify\\_release" lc 2

unset logscale y
set style data points
set title "Ratio to the floor of the same round: median and quartiles over the rounds"
set xlabel "case"
set ylabel "ratio to the floor"
set yrange [0.8:*]
set offsets 0, 0, 0.1, 0
set xrange [-0.5:2.5]
goal(c) = (c eq "runtime") ? 1.5 : 1.1
plot data using 0:(NaN):xtic(1) notitle, \
     data using ($0 - 0.1):"verify_only_to_floor":"verify_only_to_floor_q1":"verify_only_to_floor_q3" with yerrorbars pt 9 ps 1.5 lc 4 title "--verify-only / floor", \
     data using ($0 + 0.1):"qd_verify_release_to_floor":"qd_verify_release_to_floor_q1":"qd_verify_release_to_floor_q3" with yerrorbars pt 5 ps 1.5 lc 2 title "qd\\_verify\\_release / floor", \
     data using ($0 - 0.3):(goal(strcol("case"))):(0.6):(0) with vectors nohead lw 3 lc rgb "black" title "goal"
unset multiplot
