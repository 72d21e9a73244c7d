# Shell functions the update benches share (source this file after setting $vxpatch): wall and
# CPU time of a command, sums and differences of seconds, and the floor of an update, the least
# time the same work can take without the updater.

now() { date +%s.%N; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# timed OUT COMMAND...: runs COMMAND with its stdout in OUT; prints wall and CPU seconds.
timed() {
  local out=$1 t; shift
  local TIMEFORMAT='%R %U %S'
  t=$( { time "$@" > "$out" 2>/dev/null; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.2f %.2f\n", f[1], f[2] + f[3] }'
}

# vx_requests STATE_DIR FROM_LINE: the image-server paths answered with 200 in the access log
# of `scripts/serve`, from line FROM_LINE on (one update's requests when several share a server).
vx_requests() {
  tail -n "+$2" "$1/access.log" | awk '$1 ~ /updater-images\// && $2 == 200 { print $1 }'
}

# vx_floor PORT REQUESTS OLD_CONTENTS SCRATCH: what the update whose requests (paths, one a
# line, in the file REQUESTS) were served on PORT needs at least: the same requests with curl
# from the same server, then the same files made from them with vxpatch, each patch applied
# to the old file of OLD_CONTENTS and each whole file unpacked. Prints the fetch and the make
# seconds.
vx_floor() {
  local port=$1 requests=$2 old=$3 scratch=$4 t0 t1 fetch path file rel name old_file
  mkdir -p "$scratch"
  t0=$(now)
  awk -v p="$port" '{ print "url = \"http://127.0.0.1:" p $1 "\""; print "output = \"" NR ".part\"" }' "$requests" \
    | (cd "$scratch" && curl -s -K -)
  t1=$(now); fetch=$(elapsed "$t0" "$t1")
  t0=$(now)
  local n=0
  while IFS= read -r path; do
    n=$((n + 1)); file=$scratch/$n.part
    rel=${path#*/updater-images/client/}; rel=${rel#*/}
    name=${rel#*/}
    case $rel in
      common_client/*) old_file=$old/SharedSupport/$name ;;
      *) old_file=$old/$name ;;
    esac
    case $rel in
      *_patch_) "$vxpatch" apply "${old_file%.*_patch_}" "$file" "$scratch/made" > /dev/null ;;
      *._lzma2_) "$vxpatch" unpack "$file" "$scratch/made" > /dev/null ;;
      *.gz) gzip -dc < "$file" > "$scratch/made" ;;
    esac
  done < "$requests"
  t1=$(now)
  rm -rf "$scratch"
  echo "$fetch $(elapsed "$t0" "$t1")"
}
