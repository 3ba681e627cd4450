# The plots of docs/performance.md from the data that bench/report.py writes.
# Usage: gnuplot -e "results='DIR'; docs='DIR'; demand=K; postgres=0|1" bench/plots.gp
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set grid
set key below horizontal maxcols 2 width 2
set logscale y
set format y "%.0f"
set logscale x 2
set xtics (1, 2, 4, 8)
set xrange [0.8:9]
set xlabel "processes on one key table"
series(e, r, d) = sprintf("%s/contention-%s-%d-%d.dat", results, e, r, d)
ours = "#1f77b4"
bare = "#d62728"

set output docs."/perf-throughput.png"
set title "Back to back: keys handed out per second"
set ylabel "keys per second"
plot series("quorin", 1, 0)   using 1:2 with linespoints lw 2 pt 7 lc rgb ours title "GetNewKey, Reserve 1", \
     series("quorin", 100, 0) using 1:2 with linespoints lw 2 pt 5 lc rgb ours dt 2 title "GetNewKey, Reserve 100", \
     series("bare", 1, 0)     using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, 0)   using 1:2 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100"

set output docs."/perf-latency.png"
set title "Back to back, Reserve 1: request latency"
set ylabel "milliseconds"
set format y "%g"
set key below horizontal maxcols 2 width 2
plot series("quorin", 1, 0) using 1:3 with linespoints lw 2 pt 7 lc rgb ours title "GetNewKey, median", \
     series("quorin", 1, 0) using 1:4 with linespoints lw 2 pt 9 lc rgb ours dt 2 title "GetNewKey, 99th percentile", \
     series("quorin", 1, 0) using 1:5 with linespoints lw 2 pt 5 lc rgb ours dt 3 title "GetNewKey, median of the slowest process", \
     series("bare", 1, 0)   using 1:3 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, median", \
     series("bare", 1, 0)   using 1:4 with linespoints lw 2 pt 9 lc rgb bare dt 2 title "bare cycle, 99th percentile", \
     series("bare", 1, 0)   using 1:5 with linespoints lw 2 pt 5 lc rgb bare dt 3 title "bare cycle, median of the slowest process"

set output docs."/perf-paced.png"
set terminal pngcairo size 1100,560 font "DejaVu Sans,11"
set multiplot layout 1,2 title sprintf("Paced: %d keys per second and process", demand)
set title "keys handed out per second"
set ylabel "keys per second"
set format y "%.0f"
set key inside top left opaque box
plot series("quorin", 1, demand)   using 1:6 with lines lw 1 lc rgb "black" dt 3 title "demanded", \
     series("quorin", 1, demand)   using 1:2 with linespoints lw 2 pt 7 lc rgb ours title "GetNewKey, Reserve 1", \
     series("quorin", 100, demand) using 1:2 with linespoints lw 2 pt 5 lc rgb ours dt 2 title "GetNewKey, Reserve 100", \
     series("bare", 1, demand)     using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, demand)   using 1:2 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100"
set title "99th percentile of request latency"
set ylabel "milliseconds"
set format y "%g"
plot series("quorin", 1, demand)   using 1:4 with linespoints lw 2 pt 7 lc rgb ours title "GetNewKey, Reserve 1", \
     series("quorin", 100, demand) using 1:4 with linespoints lw 2 pt 5 lc rgb ours dt 2 title "GetNewKey, Reserve 100", \
     series("bare", 1, demand)     using 1:4 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, demand)   using 1:4 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100"
unset multiplot

if (postgres) {
  set terminal pngcairo size 900,560 font "DejaVu Sans,11"
  set output docs."/perf-postgresql.png"
  set title "PostgreSQL: keys handed out per second"
  set ylabel "keys per second"
  set format y "%.0f"
  set key below horizontal maxcols 2 width 2 noopaque nobox
  keys = results."/postgres-keys.dat"
  plot keys using 1:(10 * $2) with lines lw 1 lc rgb "black" dt 3 title "target of Reserve 100: 10 × nextval", \
       keys using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "SELECT nextval(...)", \
       keys using 1:3 with linespoints lw 2 pt 7 lc rgb ours title "GetNewKey, Reserve 1", \
       keys using 1:4 with linespoints lw 2 pt 5 lc rgb ours dt 2 title "GetNewKey, Reserve 100"
}

set terminal pngcairo size 900,520 font "DejaVu Sans,11"
unset logscale
unset xrange
set output docs."/perf-request.png"
set title "One request on a free key table (medians)"
set ylabel "microseconds"
set xlabel ""
set format y "%g"
set style fill solid 0.7
set boxwidth 0.6
set key off
stats results."/request.dat" using 2 nooutput
set yrange [0:STATS_max * 1.15]
set xtics ("" 0)
plot results."/request.dat" using 0:2:xtic(1) with boxes lc rgb ours, \
     "" using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.8
