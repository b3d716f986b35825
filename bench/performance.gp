# SPDX-License-Identifier: MIT
# Draws the cost of a lookup against the size of the services file, from the
# figures servdb-bench writes with --plot (input, entries, family: real,
# synthetic or dense, implementation, nanoseconds per random hit by port):
#
#   gnuplot -e "data='FILE'; out='docs/performance.svg'" bench/performance.gp
set terminal svg size 900,600 dynamic enhanced font "sans,13" background rgb "white"
set output out
set datafile separator "\t"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "entries in the services file"
set ylabel "time per lookup by port, random hits (ns)"
set key outside right top vertical
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set title "Lines: generated files, ports spread out; circles: real files; triangles: dense file"

impls = "keyed_call keyed_open text_call text_open glibc musl"
titles = "'servdb keyed, one call' 'servdb keyed, kept open' 'servdb text, one call' 'servdb text, kept open' 'glibc files' 'musl'"
colors = "#1f77b4 #17becf #d62728 #ff7f0e #2ca02c #9467bd"

pick(kind, impl) = sprintf("< awk -F'\t' '$3 == \"%s\" && $4 == \"%s\"' '%s' | sort -t'\t' -k2,2n", kind, impl, data)

plot for [i=1:6] pick("synthetic", word(impls, i)) using 2:5 with linespoints lw 2 pt 7 ps 0.6 \
       lc rgb word(colors, i) title word(titles, i), \
     for [i=1:6] pick("real", word(impls, i)) using 2:5 with points pt 6 ps 1.4 \
       lc rgb word(colors, i) notitle, \
     for [i=1:6] pick("dense", word(impls, i)) using 2:5 with points pt 8 ps 1.4 \
       lc rgb word(colors, i) notitle
