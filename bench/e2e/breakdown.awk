# Breaks the wall time of a whole two-step update down by phase, from the run logs of its
# two updater processes (given in the order they ran) and three times in seconds since the
# epoch, passed with -v: start (the first updater started), client (the client started) and
# wall (the update's wall time as measured outside). Prints one line of seconds:
#   starts waits query ini download patching sha512 unpack install syncs other
# starts: from each program's start to its first log line, the shell and opener between the
# steps and the client's start; waits: the window's fixed delays (the start timer of step
# two, one second before each next program); query: the version query; ini, download and
# install: the phases of both steps, wall time (install: from the first file made to the
# end, deletions and commands included); patching, sha512, unpack: the work time of those
# pieces inside them, summed (two run at once); syncs: the install's syncs, also inside install;
# other: the rest of the wall time (start-up work, session set-up, cleanup).
function ms(line,    d, t, parts) {
    # "yyyy-MM-dd hh:mm:ss:zzz"
    split(substr(line, 1, 10), d, "-")
    split(substr(line, 12, 12), t, ":")
    return mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3]) * 1000 + t[4]
}
function mark(name) { if (!((step, name) in at)) at[step, name] = now }
FNR == 1 { step++ }
/^[0-9][0-9][0-9][0-9]-/ {
    now = ms($0)
    if (!((step, "first") in at)) at[step, "first"] = now
    at[step, "last"] = now
    if (index($0, "parseCommandLineOptions")) mark("parsed")
    if (index($0, "on_updateAvailable")) mark("answered")
    if (index($0, "Update engine initialized")) mark("started")
    if (index($0, "Download / check product ini")) mark("ini")
    if (index($0, "Downloading files") || index($0, "No downloads needed")) mark("download")
    if (index($0, "Starting file updates") || index($0, "Extracting updater file")) mark("install")
    if (index($0, "Update successfully finished")) mark("done")
    if (match($0, /Work [A-Za-z_]+ took [0-9]+ ms/)) {
        split(substr($0, RSTART, RLENGTH), w, " ")
        work[w[2]] += w[4]
    }
    if (match($0, /all syncs of this run [0-9]+ ms/)) {
        split(substr($0, RSTART, RLENGTH), w, " ")
        syncs += w[6]
    }
}
END {
    gap = 1000  # the window's delay before the next program
    starts = at[1, "first"] - start * 1000 + (at[2, "first"] - at[1, "last"] - gap) + (client * 1000 - at[2, "last"] - gap)
    waits = 2 * gap + (at[2, "started"] - at[2, "first"])
    query = at[1, "answered"] - at[1, "parsed"]
    for (s = 1; s <= 2; s++) {
        dl = (s, "download") in at ? at[s, "download"] : at[s, "done"]
        inst = (s, "install") in at ? at[s, "install"] : at[s, "done"]
        ini += dl - at[s, "ini"]
        download += inst - dl
        install += at[s, "done"] - inst
    }
    unpack = work["FileUnpackFunc_lzma2"] + work["FileUnpackFunc_Zip"] + work["FileCopyFunc"]
    # The rest: each program's own start-up work, its session set-up and its cleanup.
    other = wall * 1000 - (starts + waits + query + ini + download + install)
    printf "%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.3f %.2f\n", starts / 1000, waits / 1000, query / 1000, ini / 1000,
        download / 1000, work["FileFuncPatch"] / 1000, work["CheckSigFunc"] / 1000, unpack / 1000, install / 1000,
        syncs / 1000, other / 1000
}
