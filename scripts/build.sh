#!/usr/bin/env bash
# Sets up the machine, builds Vantor in every Linux format and installs the
# plug-ins for the current user: VST3 into ~/.vst3, LV2 into ~/.lv2.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
# Configure once; later builds re-run CMake by themselves when it changes.
[ -f build/build.ninja ] || cmake --preset release
cmake --build --preset release

artefacts=build/Vantor_artefacts/Release
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vantor.vst3" "$HOME/.lv2/Vantor.lv2"
cp -r "$artefacts/VST3/Vantor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vantor.lv2" "$HOME/.lv2/"

echo
echo "Installed $HOME/.vst3/Vantor.vst3 and $HOME/.lv2/Vantor.lv2"
echo "Standalone: $artefacts/Standalone/Vantor"
