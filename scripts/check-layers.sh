#!/usr/bin/env bash
# Fails when a folder's sources include a header of a folder that the layer map does not put
# below it (a folder above, or one beside it on the same layer). The map comes as arguments,
# lowest layer first, one argument a layer, its folders separated by spaces:
#   scripts/check-layers.sh SOURCE_ROOT "engine" "common" "storage log hotfix" ...
# Prints each offending include as FILE:LINE: FOLDER may not include HEADER, and exits 1.
set -euo pipefail
root=$1
shift
declare -A rank
layer_number=0
for layer in "$@"; do
    for folder in $layer; do
        rank[$folder]=$layer_number
    done
    layer_number=$((layer_number + 1))
done

folders=()
for folder in "${!rank[@]}"; do
    [ -d "$root/$folder" ] && folders+=("$folder")
done
map=$(for folder in "${!rank[@]}"; do echo "$folder ${rank[$folder]}"; done)

# grep prints ROOT/FOLDER/...:LINE:#include "HEADER"; awk judges each against the map.
offences=$(cd "$root" && grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "${folders[@]}" |
    awk -v map="$map" '
        BEGIN { n = split(map, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, " "); rank[f[1]] = f[2] } }
        {
            split($0, parts, ":"); file = parts[1]; line = parts[2]
            split(file, path, "/"); folder = path[1]
            header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
            split(header, h, "/"); included = h[1]
            if (!(included in rank) || included == folder) next
            if (rank[included] >= rank[folder]) print file ":" line ": " folder " may not include " header
        }') || true
[ -z "$offences" ] || echo "$offences"
offences=$(grep -c . <<<"$offences" || true)
if [ "$offences" -gt 0 ]; then
    echo "check-layers: $offences include(s) reach up or sideways in the layer map" >&2
    exit 1
fi
echo "check-layers: every include points down the layer map (${#rank[@]} folders)"
