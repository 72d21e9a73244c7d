# Shell functions shared by scripts/demo and bench/e2e (source this file): install a client
# bundle into a work folder and run its updater there the way a user's machine would, with
# the work folder's own temp folder, configuration and a version server on loopback.

# vx_install BUNDLE WORK: copies the bundle to WORK/install.
vx_install() {
  mkdir -p "$2/install" "$2/config" "$2/tmp"
  cp -a "$1" "$2/install/"
  touch "$2/tmp/vx3_update_log"
}

# vx_update WORK PORT MODE [IMAGES]: runs step one of the updater installed in WORK, served on
# PORT, and waits until step two has started the client (2 minutes at most). MODE: window (the
# current $DISPLAY), xvfb or offscreen; IMAGES: the server's image path (default
# /updater-images/client/). Prints the seconds from start to client start; returns 1 when the
# client did not start.
vx_update() {
  local work=$1 port=$2 mode=$3 images=${4:-/updater-images/client/} runner start end
  local installed
  installed=$(ls -d "$work"/install/*.app | head -1)
  # The alpha channel names the image server; the version comes from the version server.
  printf '[Channel]\nalpha=http://127.0.0.1:%s%s\n' "$port" "$images" > "$work/config/update.ini"
  runner="$work/run-updater.sh"
  # Step one starts step two, which starts the client; the display must outlive step one.
  cat > "$runner" <<RUN
#!/bin/sh
export TMPDIR="$work/tmp" VX3_CONFIG_DIR="$work/config"
export VX3_LOCAL_VERSION_SERVER="http://127.0.0.1:$port/vx3-client-2"
export VX_DEMO_START_RECORD="$work/client-started" VX_DEMO_POSTINSTALL_RECORD="$work/postinstall-ran"
[ "$mode" = offscreen ] && export QT_QPA_PLATFORM=offscreen
# What the programs print (the client greets) goes to a file, not into the caller's figures.
"$installed/Contents/SharedSupport/update.app/Contents/MacOS/update" >> "$work/programs-output.txt" 2>&1
echo "step one exited with \$?" >> "$work/updater-exits"
for i in \$(seq 1200); do [ -s "$work/client-started" ] && exit 0; sleep 0.1; done
exit 1
RUN
  chmod +x "$runner"
  start=$(date +%s.%N)
  if [ "$mode" = xvfb ]; then xvfb-run -a "$runner" || true; else "$runner" || true; fi
  end=$(date +%s.%N)
  # The client was started by step two just before it closed; let that updater end.
  for _ in $(seq 50); do pgrep -f "$work/tmp/voxtrel_temp_" >/dev/null || break; sleep 0.1; done
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
  [ -s "$work/client-started" ]
}

# vx_listing DIR: every entry's type, mode and path, then every file's digest.
vx_listing() {
  (cd "$1" && find . -printf '%y %m %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}

# vx_fetched STATE_DIR: bytes and requests the image server answered with 200.
vx_fetched() {
  awk '$1 ~ /updater-images\// && $2 == 200 { s += $3; n++ } END { print s + 0, n + 0 }' "$1/access.log"
}
