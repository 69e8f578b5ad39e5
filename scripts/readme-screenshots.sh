#!/usr/bin/env bash
# Makes the README's three screenshots with the real program, headless: the splash picture of
# the demo's first launch, the download progress of its second, and the network alert of a
# launch whose update server does not answer. Usage: readme-screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
program="$build/preupdate"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" demo --dir "$work/demo" --screenshots "$work/shots" > "$work/demo.log" || {
    cat "$work/demo.log" >&2
    exit 1
}
# The device of the demo, installed and current; its update server now is a closed port.
status=0
"$program" run --device "$work/demo/phone" --update-url "http://127.0.0.1:9/getPreUpdate.php" --timeout 60 \
    --screenshots "$work/alert" > "$work/alert.log" || status=$?
if [ "$status" -ne 2 ]; then
    echo "readme-screenshots: the launch without a server did not stop at an alert (status $status)" >&2
    cat "$work/alert.log" >&2
    exit 1
fi

pick() { # the one screenshot of a moment
    local found
    found=$(find "$1" -name "*-$2.png" | sort | head -n 1)
    if [ -z "$found" ]; then
        echo "readme-screenshots: no \"$2\" screenshot in $1" >&2
        exit 1
    fi
    echo "$found"
}
mkdir -p "$out"
cp "$(pick "$work/shots/first-launch" splash-picture)" "$out/splash.png"
cp "$(pick "$work/shots/second-launch" downloads-progress)" "$out/downloads.png"
cp "$(pick "$work/alert" end-alert)" "$out/alert.png"
echo "readme-screenshots: $out/splash.png, $out/downloads.png, $out/alert.png"
