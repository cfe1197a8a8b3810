#!/usr/bin/env bash
# Installs what is missing, builds, starts the virtual lidar on a pseudo-terminal and opens
# the viewer on it. A real lidar is picked in the viewer's start-up dialog instead.
# Options are passed to the virtual lidar (see: build/sim/lidarsim --help), e.g. --model K8.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
root=$(pwd)

model=K7
viewer_opts=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = "--model" ] && [ $((i + 1)) -lt ${#args[@]} ] && model=${args[$((i + 1))]}
  # The viewer must decode the samples the way the virtual lidar sends them.
  [ "${args[$i]}" = "--intensity" ] && viewer_opts+=(--intensity)
done

rundir=${XDG_RUNTIME_DIR:-/tmp}/cloudwend-$(id -u)
mkdir -p "$rundir"
link="$rundir/virtual-lidar"
"$root/$BUILD_DIR/sim/lidarsim" --model "$model" --pty "$link" "$@" > "$rundir/lidarsim.out" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
if [ ! -e "$link" ]; then
  echo "run: the virtual lidar did not start:" >&2
  cat "$rundir/lidarsim.out" >&2
  exit 1
fi
echo "run: virtual lidar $model on $link"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$root/$BUILD_DIR/scan/cloudwend" ]; then
  # The viewer writes lumirak.log into its working directory.
  cd "$rundir"
  "$root/$BUILD_DIR/scan/cloudwend" --port "$link" --model "$model" "${viewer_opts[@]}"
else
  echo "run: no display; showing what the driver reads from the device instead"
  "$root/$BUILD_DIR/cli/cloudwend-cli" info --port "$link" --model "$model" "${viewer_opts[@]}"
fi
