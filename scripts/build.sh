#!/usr/bin/env bash
# Sets up the machine for what it builds, builds Vantor in every Linux format
# and vantor-render (not the tests), installs the plug-ins for the current user
# (VST3 into ~/.vst3, LV2 into ~/.lv2), then renders the bundled demo clip and
# prints its report.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --workflow --preset plugins

artefacts=build/Vantor_artefacts/Release
mono=build/VantorMono_artefacts/Release/LV2/"Vantor Mono.lv2"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vantor.vst3" "$HOME/.lv2/Vantor.lv2" "$HOME/.lv2/Vantor Mono.lv2"
cp -r "$artefacts/VST3/Vantor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vantor.lv2" "$mono" "$HOME/.lv2/"

echo
echo "Installed $HOME/.vst3/Vantor.vst3, $HOME/.lv2/Vantor.lv2 and $HOME/.lv2/Vantor Mono.lv2"
echo "Standalone: $artefacts/Standalone/Vantor"

# The demo clip is synthesised by the renderer itself, so this needs no file
# from outside the repository.
demo=build/demo
mkdir -p "$demo"
build/vantor-render --make-demo "$demo/vantor-demo.wav"
echo
build/vantor-render "$demo/vantor-demo.wav" -o "$demo/vantor-demo-processed.wav" --graph "$demo/vantor-demo.png"
# The same clip delivered at -14 LUFS within -1 dBTP: the renderer chooses the
# input gain, ceiling and trim, saves them as a preset and draws the whole song.
echo
build/vantor-render "$demo/vantor-demo.wav" -o "$demo/vantor-demo-14lufs.wav" --target-lufs -14 --max-true-peak -1 \
    --save-preset "$demo/vantor-demo-14lufs.preset" --timeline "$demo/vantor-demo-timeline.png"
