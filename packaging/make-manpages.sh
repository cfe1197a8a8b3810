#!/usr/bin/env bash
# Writes gzipped man pages for the three programs from their --help, with help2man.
# Usage: make-manpages.sh OUT_DIR VERSION CLOUDWEND CLOUDWEND_CLI LIDARSIM
set -euo pipefail
out=$1 version=$2 viewer=$3 cli=$4 sim=$5
mkdir -p "$out"
# The viewer is a Qt program: it prints its help without a display.
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

page() {  # page NAME PROGRAM DESCRIPTION [INCLUDE]
  local name=$1 prog=$2 what=$3 include=${4:-}
  local args=(--no-info --no-discard-stderr --version-string="$version" --name="$what" --section=1)
  [ -n "$include" ] && args+=(--include="$include")
  # help2man names the page after the program it runs.
  ln -sf "$(readlink -f "$prog")" "$tmp/$name"
  help2man "${args[@]}" --output="$tmp/$name.1" "$tmp/$name"
  gzip -9n -c "$tmp/$name.1" > "$out/$name.1.gz"
}

# cloudwend-cli: each command's own help as a section of its own.
{
  echo "[COMMANDS]"
  for c in ports info scan record stream convert doctor; do
    echo ".SS $c"
    echo ".nf"
    "$cli" "$c" --help | sed -e 's/\\/\\\\/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\&'/"
    echo ".fi"
  done
  echo "[SEE ALSO]"
  echo ".BR cloudwend (1),"
  echo ".BR lidarsim (1)"
} > "$tmp/cli.h2m"
printf '[SEE ALSO]\n.BR cloudwend\\-cli (1),\n.BR lidarsim (1)\n' > "$tmp/viewer.h2m"
printf '[SEE ALSO]\n.BR cloudwend (1),\n.BR cloudwend\\-cli (1)\n' > "$tmp/sim.h2m"

page cloudwend "$viewer" "viewer and service tool for 2-D rotating lidars" "$tmp/viewer.h2m"
page cloudwend-cli "$cli" "headless access to a 2-D rotating lidar" "$tmp/cli.h2m"
page lidarsim "$sim" "virtual 2-D rotating lidar on a pseudo-terminal or TCP port" "$tmp/sim.h2m"
