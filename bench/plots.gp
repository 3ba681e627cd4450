# The plots of docs/performance.md from the data that bench/report.py writes.
# Usage: gnuplot -e "results='DIR'; docs='DIR'; demand=K; postgres=0|1" bench/plots.gp
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set grid
set key below horizontal maxcols 2 width 2
set logscale y
set format y "%.0f"
set logscale x 2
set xtics (1, 2, 4, 8, 16)
set xrange [0.8:19]
set xlabel "processes on one key table"
series(p, r, d) = sprintf("%s/contention-%s-%d-%d.dat", results, p, r, d)
wait = "#1f77b4"
nowait = "#ff7f0e"
bare = "#d62728"

set output docs."/perf-throughput.png"
set terminal pngcairo size 900,600 font "DejaVu Sans,11"
set key below vertical maxrows 2 width -1 samplen 3
set title "Back to back: keys handed out per second"
set ylabel "keys per second"
plot series("wait", 1, 0)     using 1:2 with linespoints lw 2 pt 7 lc rgb wait title "default wait, Reserve 1", \
     series("wait", 100, 0)   using 1:2 with linespoints lw 2 pt 5 lc rgb wait dt 2 title "default wait, Reserve 100", \
     series("nowait", 1, 0)   using 1:2 with linespoints lw 2 pt 7 lc rgb nowait title "wait 0, Reserve 1", \
     series("nowait", 100, 0) using 1:2 with linespoints lw 2 pt 5 lc rgb nowait dt 2 title "wait 0, Reserve 100", \
     series("bare", 1, 0)     using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, 0)   using 1:2 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100"

# Latency percentiles before (busy wait 0) and after (the default), side by side on one scale:
# back to back above, paced below, Reserve 1.
set output docs."/perf-latency.png"
set terminal pngcairo size 1100,900 font "DejaVu Sans,11"
set multiplot layout 2,2 title "Request latency by process count, Reserve 1: before and after the busy wait"
set ylabel "milliseconds"
set format y "%g"
set yrange [0.05:10000]
set key inside top left opaque box vertical maxrows auto Left reverse width 1 samplen 3
do for [d in "0 ".sprintf("%d", demand)] {
  do for [p in "nowait wait"] {
    set title sprintf("%s, %s", p eq "wait" ? "after: default busy wait" : "before: busy wait 0", \
                      d eq "0" ? "back to back" : sprintf("paced, %s keys/s per process", d))
    plot series(p, 1, d + 0) using 1:8 with linespoints lw 2 pt 9 lc rgb "#444444" title "max", \
         series(p, 1, d + 0) using 1:4 with linespoints lw 2 pt 5 lc rgb bare title "p99", \
         series(p, 1, d + 0) using 1:3 with linespoints lw 2 pt 7 lc rgb wait title "p50"
  }
}
unset multiplot
unset yrange

set output docs."/perf-paced.png"
set terminal pngcairo size 1100,680 font "DejaVu Sans,11"
# One legend for both panels, beneath them.
set multiplot layout 1,2 title sprintf("Paced: %d keys per second and process", demand) \
    margins 0.07,0.98,0.3,0.9 spacing 0.08
set title "keys handed out per second"
set ylabel "keys per second"
set format y "%.0f"
set key at screen 0.5,0.12 center center vertical maxrows 2 width -1 samplen 3 noopaque nobox
plot series("wait", 1, demand)     using 1:2 with linespoints lw 2 pt 7 lc rgb wait title "default wait, Reserve 1", \
     series("wait", 100, demand)   using 1:2 with linespoints lw 2 pt 5 lc rgb wait dt 2 title "default wait, Reserve 100", \
     series("nowait", 1, demand)   using 1:2 with linespoints lw 2 pt 7 lc rgb nowait title "wait 0, Reserve 1", \
     series("nowait", 100, demand) using 1:2 with linespoints lw 2 pt 5 lc rgb nowait dt 2 title "wait 0, Reserve 100", \
     series("bare", 1, demand)     using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, demand)   using 1:2 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100", \
     series("wait", 1, demand)     using 1:6 with lines lw 1 lc rgb "black" dt 3 title "demanded"
set title "99th percentile of request latency"
set ylabel "milliseconds"
set format y "%g"
unset key
plot series("wait", 1, demand)     using 1:4 with linespoints lw 2 pt 7 lc rgb wait title "default wait, Reserve 1", \
     series("wait", 100, demand)   using 1:4 with linespoints lw 2 pt 5 lc rgb wait dt 2 title "default wait, Reserve 100", \
     series("nowait", 1, demand)   using 1:4 with linespoints lw 2 pt 7 lc rgb nowait title "wait 0, Reserve 1", \
     series("nowait", 100, demand) using 1:4 with linespoints lw 2 pt 5 lc rgb nowait dt 2 title "wait 0, Reserve 100", \
     series("bare", 1, demand)     using 1:4 with linespoints lw 2 pt 7 lc rgb bare title "bare cycle, Reserve 1", \
     series("bare", 100, demand)   using 1:4 with linespoints lw 2 pt 5 lc rgb bare dt 2 title "bare cycle, Reserve 100"
unset multiplot

if (postgres) {
  set terminal pngcairo size 900,560 font "DejaVu Sans,11"
  set output docs."/perf-postgresql.png"
  set title "PostgreSQL: keys handed out per second"
  set ylabel "keys per second"
  set format y "%.0f"
  set xtics (1, 2, 4, 8)
  set xrange [0.8:9]
  set key below horizontal maxcols 2 width 2 noopaque nobox
  keys = results."/postgres-keys.dat"
  plot keys using 1:(10 * $2) with lines lw 1 lc rgb "black" dt 3 title "10 × nextval", \
       keys using 1:2 with linespoints lw 2 pt 7 lc rgb bare title "SELECT nextval(...)", \
       keys using 1:3 with linespoints lw 2 pt 7 lc rgb wait title "GetNewKey, Reserve 1", \
       keys using 1:4 with linespoints lw 2 pt 5 lc rgb wait dt 2 title "GetNewKey, Reserve 100"
}

set terminal pngcairo size 1200,560 font "DejaVu Sans,11"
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
set xtics ("" 0) font ",9"
set bmargin 5
plot results."/request.dat" using 0:2:xtic(1) with boxes lc rgb wait, \
     "" using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.8
