#!/usr/bin/env bash
# Renders the two pictures docs/tools.md shows, from the plots compass-sim draws: the default
# scenario (docs/images/scenario-plot.png) and the replay of the sample capture
# docs/examples/short.capture (docs/images/replay-plot.png). Run it after a change of the plots
# and look at both pictures before committing them. Needs librsvg2-bin (rsvg-convert) and
# pngquant, which keeps each picture small; as root it installs them.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
COMPASS_PACKAGES+=(librsvg2-bin pngquant)
compass_setup || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPASS_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build build/main -j"$jobs" --target compass-sim >build/main.build.log 2>&1 ||
  { tail -40 build/main.build.log; exit 1; }

sim=build/main/tools/sim/compass-sim
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
"$sim" --plot "$work/scenario-plot.svg" >/dev/null || exit 1
"$sim" --replay docs/examples/short.capture --plot "$work/replay-plot.svg" >/dev/null || exit 1
mkdir -p docs/images
for name in scenario-plot replay-plot; do
  rsvg-convert -o "$work/$name.png" "$work/$name.svg" || exit 1
  # A palette of at most 256 colours: the plots have few, and the file shrinks threefold.
  pngquant --force --speed 1 --quality 70-95 --output "docs/images/$name.png" "$work/$name.png" ||
    exit 1
  echo "docs/images/$name.png: $(stat -c %s "docs/images/$name.png") bytes"
done
