#!/usr/bin/env bash
# Sets up what the Windows build needs, builds the DLL and the simulated game, and plays one
# session: a game folder with a mod folder and a mod archive, QuendaKit loaded
# into blitz-sim.exe, a few file requests, the overlay opened and photographed.
# Prints what happened; the game folder and its log stay in build/demo/game. It
# writes nothing outside build/ and .cache/ (the README's picture, docs/overlay.png,
# is made by scripts/screenshot-overlay.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh windows
cmake --preset windows -DQK_MODULES=all >/dev/null
cmake --build --preset windows -j"${QK_JOBS:-$(nproc)}" --target quendakit blitz-sim

demo="$top/build/demo"
game="$demo/game"
rm -rf "$demo" && mkdir -p "$game"
cp build/windows/bin/blitz-sim.exe "$game/"
put() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" > "$1"; }
put "$game/Data/textures/tank.dds" "the game's own tank texture"
put "$game/Data/gui/flag.png" "the game's own flag"
put "$game/Data/sounds/shot.bank" "the game's own shot sound"
put "$game/quendakit/ShinyTank/Data/textures/tank.dds" "ShinyTank's tank texture"
# A mod as players get it: an archive whose Data folder sits inside a folder.
put "$demo/pack/Gold Flag/Data/gui/flag.png" "Gold Flag's flag"
put "$demo/pack/Gold Flag/readme.txt" "Gold Flag, a flag mod"
(cd "$demo/pack" && zip -qr "$game/quendakit/GoldFlag.zip" "Gold Flag")

win() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }
cat > "$demo/actions.txt" <<EOT
wait-log CompressedCreate hook active 60
open $(win "$game")\\Data\\textures\\tank.dds
open ..\\game\\packs\\gui\\flag.png
stat Data/sounds/shot.bank
key insert
frames 20
screenshot $(win "$demo")\\overlay.png
key insert
quit
EOT

source tests/harness/wine.sh
start_wine_session
trap stop_wine_session EXIT

echo "== blitz-sim.exe with quendakit.dll: actions and what the game got"
(cd "$game" && wine blitz-sim.exe --load "$(win "$top/build/windows/bin/quendakit.dll")" --script - \
  < "$demo/actions.txt") | sed 's/^/   /'
echo
echo "== quendakit/settings.json"
cat "$game/quendakit/settings.json" 2>/dev/null | tr -d '\r' | sed 's/^/   /' || true
echo
echo "== quendakit/quendakit.log.txt"
tr -d '\r' < "$game/quendakit/quendakit.log.txt" | sed 's/^/   /'
echo
echo "The game folder is $game; the overlay as the demo game showed it is $demo/overlay.png."
