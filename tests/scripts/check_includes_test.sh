#!/usr/bin/env bash
# The include scan on a small tree of its own: every upward include and every ".." include is named, the
# includes that point down or sideways are not, and a tree without any passes.
set -euo pipefail

script="$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/check-includes-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

put() { # put <file under source/> <included path>...
    local file="$work/source/$1"
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for target in "$@"; do
        echo "#include \"$target\"" >>"$file"
    done
}

fail() {
    echo "FAILED: $*"
    echo "--- output:"
    cat "$work/out"
    exit 1
}

# Allowed: each layer includes its own layer and those below, and anything outside the app.
put app/app_state.h "app/app_records.h" "benchmark/benchmark_records.h" "nanovg.h"
put app/app_state.cpp "app/app_state.h"
put app/widgets/disk_info.cpp "app/widgets/app_widgets.h" "app/app_state.h"
put app/windows/main_window.cpp "app/windows/windows.h" "app/widgets/app_widgets.h" "app/easing.h"
put app/application.cpp "app/application.h" "app/windows/windows.h" "app/widgets/app_widgets.h"
if ! bash "$script" "$work/source" >"$work/out" 2>&1; then
    fail "a tree with no upward include was refused"
fi
[[ ! -s "$work/out" ]] || fail "a tree with no upward include printed something"

# Refused, one of each kind, with the file and line named.
put app/frame_input.cpp "app/frame_input.h" "app/application.h"
put app/settings.cpp "app/widgets/app_widgets.h"
put app/widgets/volume_info.cpp "app/widgets/app_widgets.h" "app/windows/windows.h"
put app/windows/settings_window.cpp "app/application.h"
put app/widgets/test_info.cpp "../windows/windows.h"
put app/dialogs/open.cpp "app/app_state.h"
status=0
bash "$script" "$work/source" >"$work/out" 2>&1 || status=$?
[[ $status == 1 ]] || fail "exit status $status, expected 1"
for expected in \
    'app/frame_input.cpp:2: includes "app/application.h"' \
    'app/settings.cpp:1: includes "app/widgets/app_widgets.h"' \
    'app/widgets/volume_info.cpp:2: includes "app/windows/windows.h"' \
    'app/windows/settings_window.cpp:1: includes "app/application.h"' \
    'app/widgets/test_info.cpp:1: includes "../windows/windows.h"' \
    'app/dialogs/open.cpp: its folder is not one of the layers'; do
    grep -qF "$expected" "$work/out" || fail "not reported: $expected"
done
lines=$(wc -l <"$work/out")
[[ $lines == 6 ]] || fail "$lines lines reported, expected 6"
echo "check-includes: all cases as expected"
