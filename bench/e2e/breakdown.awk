# Breaks the wall time of a whole two-step update down by phase, from the run logs of its
# two updater processes (given in the order they ran) and two times in seconds since the
# epoch, passed with -v: start (step one was started) and client (the client started).
# Prints one line of seconds:
#   wall starts waits query ini download install other patching sha512 unpack syncs
# wall is client - start, and the seven phases from starts to other add up to it exactly:
# the run is cut at marks of the logs, taken in the order they happen, and each stretch
# between two marks counts for the phase the earlier one begins.
#   starts: each program's start up to its first log line (step one; step two from the
#     moment step one asked the shell to start it; the client from the moment step two asked
#     the opener), and step two waiting for step one to let go of the installation;
#   waits: the window's fixed delays: step two's start timer, and the pause after each step
#     before the next program;
#   query: the version query of step one;
#   ini, download, install: the phases of both steps (install: from the first file made to
#     the end, deletions, commands and syncs included);
#   other: start-up work after the first log line, the session set-up, and what a step does
#     before its engine starts.
# patching, sha512, unpack and syncs are work inside those phases (patching and checks run
# two at once, so they can add up to more than their phase) and are not part of the sum.
function ms(line,    d, t) {
    # "yyyy-MM-dd hh:mm:ss:zzz", the local time the updater writes, as mktime reads it
    split(substr(line, 1, 10), d, "-")
    split(substr(line, 12, 12), t, ":")
    return mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3]) * 1000 + t[4]
}
function mark(name) { if (!((step, name) in at)) at[step, name] = now }
# cut(STEP, NAME, PHASE): the run reaches mark NAME of STEP and enters PHASE; a mark a run
# did not reach (no downloads, no query) leaves the phase before it going on.
function cut(s, name, phase) {
    if (!((s, name) in at)) return
    boundary(at[s, name], phase)
}
function boundary(time, phase) {
    # Marks come in the order of the run; a later one logged in the same millisecond as an
    # earlier one of the other program cannot be earlier.
    if (time < last) time = last
    spent[current] += time - last
    last = time
    current = phase
}
FNR == 1 { step++ }
/^[0-9][0-9][0-9][0-9]-/ {
    now = ms($0)
    mark("first")
    if (index($0, "Installation locked:")) mark("locked")
    if (index($0, "parseCommandLineOptions")) mark("parsed")
    if (index($0, "on_updateAvailable")) mark("answered")
    if (index($0, "onStartUpdate")) mark("timer")
    if (index($0, "Download / check product ini")) mark("ini")
    if (index($0, "Downloading files") || index($0, "No downloads needed")) mark("download")
    if (index($0, "Starting file updates") || index($0, "Extracting updater file")) mark("install")
    if (index($0, "Update successfully finished")) mark("done")
    if (index($0, "onStartNewUpdater")) mark("next")
    if (index($0, "startVx3Client")) mark("next")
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
    last = start * 1000
    current = "starts"
    for (s = 1; s <= 2; s++) {
        # Step two waits for step one to end before it has the installation; step one
        # finds it free.
        cut(s, "first", s == 1 ? "other" : "starts")
        cut(s, "locked", "other")
        if (s == 1) {
            cut(s, "parsed", "query")
            cut(s, "answered", "other")
        } else {
            # Step two is given its version: the start timer is all that stands before it.
            cut(s, "parsed", "waits")
            cut(s, "timer", "other")
        }
        cut(s, "ini", "ini")
        cut(s, "download", "download")
        cut(s, "install", "install")
        cut(s, "done", "waits")
        cut(s, "next", "starts")
    }
    boundary(client * 1000, "")
    wall = client * 1000 - start * 1000
    unpack = work["FileUnpackFunc_lzma2"] + work["FileUnpackFunc_Zip"] + work["FileCopyFunc"]
    printf "%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.3f\n", wall / 1000,
        spent["starts"] / 1000, spent["waits"] / 1000, spent["query"] / 1000, spent["ini"] / 1000,
        spent["download"] / 1000, spent["install"] / 1000, spent["other"] / 1000,
        work["FileFuncPatch"] / 1000, work["CheckSigFunc"] / 1000, unpack / 1000, syncs / 1000
}
