#!/usr/bin/env bash
# Checks the layering inside source/app, which the build cannot check because the folder is one target.
# The layers, bottom to top (CONTRIBUTING.md, "Where things live"):
#   0  app/*                  state, records, settings, assets, easing, frame input, discovery worker, help
#   1  app/widgets/*          the application's widget types
#   2  app/windows/*          the windows
#   3  app/application.{h,cpp} the application object and its frame
# A file includes app headers of its own layer or below, written from the source root ("app/...").
# Prints every include that points upward or climbs out with "..", then exits with 1; 0 when there is none.
# Usage: scripts/check-includes.sh [source folder]   (default: the repository's source/)
set -euo pipefail

src="${1:-$(cd "$(dirname "$0")/.." && pwd)/source}"
if [[ ! -d "$src/app" ]]; then
    echo "check-includes: no app folder in $src" >&2
    exit 2
fi

# Sets `level` to the layer of an app path; -1 outside the app, 9 in a folder the layers do not name.
layer_of() {
    case "$1" in
    app/application.*) level=3 ;;
    app/windows/*) level=2 ;;
    app/widgets/*) level=1 ;;
    app/*/*) level=9 ;;
    app/*) level=0 ;;
    *) level=-1 ;;
    esac
}

layer_names=("the app folder's own files" "widgets" "windows" "the application object")

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
found=0
while IFS= read -r -d '' file; do
    rel="app/${file#"$src/app/"}"
    layer_of "$rel"
    own=$level
    if ((own == 9)); then
        echo "$rel: its folder is not one of the layers; add it to scripts/check-includes.sh and CONTRIBUTING.md"
        found=1
        continue
    fi
    number=0
    while IFS= read -r text || [[ -n $text ]]; do
        number=$((number + 1))
        [[ $text =~ $include_re ]] || continue
        target=${BASH_REMATCH[1]}
        if [[ $target == *..* ]]; then
            echo "$rel:$number: includes \"$target\": write app includes from the source root (\"app/...\")"
            found=1
            continue
        fi
        [[ $target == app/* ]] || continue
        layer_of "$target"
        if ((level > own)); then
            theirs="an unnamed layer"
            ((level <= 3)) && theirs=${layer_names[level]}
            echo "$rel:$number: includes \"$target\": ${layer_names[own]} must not include $theirs"
            found=1
        fi
    done <"$file"
done < <(find "$src/app" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

exit "$found"
