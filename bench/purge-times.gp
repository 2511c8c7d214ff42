# Draws the purge's medians against the number of other files, both axes on a
# log scale, one panel for exact names and one for upper-case names.
#   gnuplot -e "data='DATA'; out='PNG'" bench/purge-times.gp
# DATA is what purge_bench --data writes.
set terminal pngcairo size 1100,480 font "DejaVu Sans,10"
set output out
set logscale xy
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set xlabel "other files in the directory (log scale)"
set ylabel "one run, median (ms, log scale)"
set format x "%.0s%c"
set key left center box opaque
set offsets graph 0.05, graph 0.05, 0, 0
set autoscale y
set multiplot layout 1,2 title "kalvex DIR 0 255 on tmpfs: 256 rumors among other files" font ",12"
do for [panel = 0:1] {
  first = 2 + 4 * panel
  set title (panel == 0 ? "exact names (kalvex0.msg ...)" : "upper-case names (KALVEX0.MSG ...)")
  plot data using 1:(column(first + 1)) with linespoints lw 2 pt 7 lc rgb "#b22222" title "shell loop (rm, mv -n)", \
       data using 1:(column(first)) with linespoints lw 2 pt 5 lc rgb "#1f4e9c" title "kalvex", \
       data using 1:(column(first + 3)) with linespoints lw 2 pt 9 dt 2 lc rgb "#2e8b57" title "read floor (one read, renames)", \
       data using 1:(column(first + 2)) with linespoints lw 2 pt 13 dt 3 lc rgb "#555555" title "floor (renames only)"
}
unset multiplot
