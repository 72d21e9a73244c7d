# Sourced by the bench scripts: the corpus pairs and the median rows under each table.

# Prints the pairs of bench/corpus/pairs as "NAME KIND OLD NEW" lines.
corpus_pairs() {
    grep -v -e '^#' -e '^[[:space:]]*$' "$(dirname "${BASH_SOURCE[0]}")/pairs"
}

# Reads the Markdown rows of one table on stdin, the first cell naming a pair or file, and
# prints a median row for each family (the name up to its first dash) and, when there is more
# than one, for all rows. When the second cell is a pair's kind (point or minor), the medians
# are per family and kind, and over all rows per kind: point and minor releases differ too
# much for one median to say anything. A cell counts with the number it starts with, so a
# cell "ours / theirs" gives the median of ours; a cell that does not start with a number is
# left out, and a column without numbers stays empty.
corpus_medians() {
    awk -F'|' '
        function median(g, i,    m, k, j, t, a) {
            m = cnt[g, i]
            if (!m) return ""
            for (k = 1; k <= m; k++) a[k] = val[g, i, k] + 0
            for (k = 2; k <= m; k++) {
                t = a[k]
                for (j = k - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
                a[j + 1] = t
            }
            t = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
            return t == int(t) ? sprintf("%d", t) : sprintf("%.3f", t)
        }
        function row(g,    i, line) {
            line = "| median " g " (" rows[g] ") |"
            for (i = 3; i < cols; i++)
                line = line " " (i == 3 && kindOf[g] != "" ? kindOf[g] : median(g, i)) " |"
            print line
        }
        function add(g, i, v) {
            val[g, i, ++cnt[g, i]] = v
        }
        {
            name = $2
            gsub(/[[:space:]]/, "", name)
            kind = $3
            gsub(/[[:space:]]/, "", kind)
            family = name
            sub(/-.*/, "", family)
            if (kind != "point" && kind != "minor") kind = ""
            suffix = kind == "" ? "" : " " kind
            if (!(family in seen)) {
                seen[family] = 1
                order[++families] = family
            }
            group = family suffix
            all = "all" suffix
            rows[group]++
            rows[all]++
            kindOf[group] = kindOf[all] = kind
            cols = NF
            for (i = 3; i < NF; i++) {
                if (match($i, /^[[:space:]]*[0-9]+(\.[0-9]+)?/)) {
                    v = substr($i, RSTART, RLENGTH) + 0
                    add(group, i, v)
                    add(all, i, v)
                }
            }
        }
        END {
            for (k = 1; k <= families; k++) {
                if (order[k] in rows) row(order[k])
                if ((order[k] " point") in rows) row(order[k] " point")
                if ((order[k] " minor") in rows) row(order[k] " minor")
            }
            if (families > 1) {
                if ("all" in rows) row("all")
                if ("all point" in rows) row("all point")
                if ("all minor" in rows) row("all minor")
            }
        }'
}

# The sort peer: a delta tool built on suffix sorting, which the project neither names nor
# installs. VX_SORT_PEER="DIFF PATCH" gives its two commands, run as `DIFF OLD NEW DELTA` and
# `PATCH OLD OUT DELTA`; without it the benches leave its columns "-". Returns 1 when it is
# not given, and ends the bench with exit code 2 when a command is not found.
sort_peer() {
    [ -n "${VX_SORT_PEER:-}" ] || return 1
    read -r sort_peer_diff sort_peer_patch <<<"$VX_SORT_PEER"
    local tool
    for tool in "$sort_peer_diff" "$sort_peer_patch"; do
        [ -n "$tool" ] && command -v "$tool" >/dev/null \
            || { echo "VX_SORT_PEER: '$tool' is not a command; it takes \"DIFF PATCH\"" >&2; exit 2; }
    done
}
