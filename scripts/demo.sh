#!/usr/bin/env bash
# The screensaver with wallpapers to change between, without the product's
# servers: a loopback catalogue server with a few generated wallpapers and
# the fake background service, the program's hosts pointed at them, and all
# of its folders private to this run (removed at the end). Click "next" (the
# third button from the right of the top row, "›") to change the wallpaper; any
# key or another click ends it.
#
#   scripts/demo.sh [seconds the servers live, default 600]
#
# Headless (no display, or VESK_PRESENTER=headless), the program listens on
# its test port at $DEMO_DIR/run/ctl (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target veskscreensaver test_server_main fake_service_main

seconds=${1:-600}
DEMO_DIR=$(mktemp -d /tmp/vesk-demo.XXXXXX)
export DEMO_DIR
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$DEMO_DIR"
}
trap cleanup EXIT INT TERM

mkdir -p "$DEMO_DIR"/{img,cache,run,home,data,config/VOROZUZ/registry}

# Five wallpapers, each a gradient of its own.
list='{"code":0,"data":{"wallpaper":['
for i in 1 2 3 4 5; do
  ffmpeg -loglevel error -f lavfi -i "gradients=s=1920x1080:seed=$((i * 7))" \
    -frames:v 1 -q:v 3 -y "$DEMO_DIR/img/$i.jpg"
  [ "$i" -gt 1 ] && list+=','
  list+="{\"id\":$((100 + i)),\"url\":\"{base}/img/$i.jpg\",\"voiced\":false,\"wallpaperType\":1}"
done
list+='],"pageInfo":{"hasMore":false}}}'
printf '%s' "$list" >"$DEMO_DIR/list.json"

serve=()
for i in 1 2 3 4 5; do serve+=(--serve "/img/$i.jpg=$DEMO_DIR/img/$i.jpg"); done
build/test_server --seconds "$seconds" --ca-out "$DEMO_DIR/ca.pem" \
  --serve-json "/v2/recommended/wallpaper/list=$DEMO_DIR/list.json" "${serve[@]}" \
  >"$DEMO_DIR/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q https_port "$DEMO_DIR/server.log" 2>/dev/null && break
  sleep 0.1
done
https=$(sed -n 's/.*https_port=\([0-9]*\).*/\1/p' "$DEMO_DIR/server.log" | head -1)
http=$(sed -n 's/.*http_port=\([0-9]*\).*/\1/p' "$DEMO_DIR/server.log" | head -1)
[ -n "$https" ] || { echo "demo: the catalogue server did not start" >&2; exit 1; }

export XDG_DATA_HOME="$DEMO_DIR/data" XDG_CONFIG_HOME="$DEMO_DIR/config"
export XDG_RUNTIME_DIR="$DEMO_DIR/run" HOME="$DEMO_DIR/home"
# The image cache root, where the product's settings keep it.
printf '[view32:Software\\VOROZUZ]\nimgCachePath=%s/cache/\n' "$DEMO_DIR" \
  >"$XDG_CONFIG_HOME/VOROZUZ/registry/machine.txt"

build/tests/peers/fake_service/fake_service >"$DEMO_DIR/service.log" 2>&1 < <(sleep "$seconds") &
pids+=($!)

export VESK_HOSTS="stat=127.0.0.1:$https,wallpaper=127.0.0.1:$https,image=127.0.0.1:$https,info=127.0.0.1:$http"
export SSL_CERT_FILE="$DEMO_DIR/ca.pem"
export VESK_HEADLESS_CONTROL="$DEMO_DIR/run/ctl"
echo "demo: catalogue on https://127.0.0.1:$https, folders in $DEMO_DIR"
build/veskscreensaver.exe
echo "demo: the screensaver ended; its log:"
tail -n 5 "$XDG_DATA_HOME/砚舟壁纸/VOROZUZ/logs/screen.dat" || true
