#!/usr/bin/env bash
# The layer check itself: a scratch copy of the sources passes, then fails once one lower
# folder includes a launcher header and once one includes a header of a folder beside it.
set -euo pipefail
checker=$1
root=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for layer in "$@"; do
    for folder in $layer; do
        [ -d "$root/$folder" ] && cp -r "$root/$folder" "$scratch/"
    done
done

bash "$checker" "$scratch" "$@" >/dev/null

expect_refused() {
    local file=$1 header=$2
    cp "$scratch/$file" "$scratch/$file.kept"
    printf '#include "%s"\n' "$header" >>"$scratch/$file"
    if output=$(bash "$checker" "$scratch" "$@" 2>&1); then
        echo "FAIL: including $header from $file was not refused" >&2
        exit 1
    fi
    if ! grep -q "^$file:[0-9]*: .* may not include $header" <<<"$output"; then
        echo "FAIL: the refusal does not name $file and $header:" >&2
        echo "$output" >&2
        exit 1
    fi
    mv "$scratch/$file.kept" "$scratch/$file"
}

expect_refused storage/Utility.h launcher/GamePreUpdate.h "$@"
expect_refused download/PreDownloadManager.cpp extract/FileExtractManager.h "$@"
expect_refused engine/Engine.cpp common/Arguments.h "$@"
echo "1 passed, 0 failed"
