# Sourced by the bench scripts: the corpus pairs and the median rows under each table.

# Prints the pairs of bench/corpus/pairs as "NAME OLD NEW" lines.
corpus_pairs() {
    grep -v -e '^#' -e '^[[:space:]]*$' "$(dirname "${BASH_SOURCE[0]}")/pairs"
}

# Reads the Markdown rows of one table on stdin, the first cell naming a pair or file, and
# prints a median row for each family (the name up to its first dash) and, when there is more
# than one, for all rows. A cell counts with the number it starts with, so a cell "ours /
# theirs" gives the median of ours; a cell that does not start with a number is left out, and
# a column without numbers stays empty.
corpus_medians() {
    awk -F'|' '
        function median(f, i,    m, k, j, t, a) {
            m = cnt[f, i]
            if (!m) return ""
            for (k = 1; k <= m; k++) a[k] = val[f, i, k] + 0
            for (k = 2; k <= m; k++) {
                t = a[k]
                for (j = k - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
                a[j + 1] = t
            }
            t = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
            return t == int(t) ? sprintf("%d", t) : sprintf("%.3f", t)
        }
        function row(f,    i, line) {
            line = "| median " f " (" rows[f] ") |"
            for (i = 3; i < cols; i++) line = line " " median(f, i) " |"
            print line
        }
        {
            name = $2
            gsub(/[[:space:]]/, "", name)
            family = name
            sub(/-.*/, "", family)
            if (!(family in rows)) order[++families] = family
            rows[family]++
            rows["all"]++
            cols = NF
            for (i = 3; i < NF; i++) {
                if (match($i, /^[[:space:]]*[0-9]+(\.[0-9]+)?/)) {
                    v = substr($i, RSTART, RLENGTH) + 0
                    val[family, i, ++cnt[family, i]] = v
                    val["all", i, ++cnt["all", i]] = v
                }
            }
        }
        END {
            for (k = 1; k <= families; k++) row(order[k])
            if (families > 1) row("all")
        }'
}
