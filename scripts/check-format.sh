#!/usr/bin/env bash
# Lists every C++ source of the tree that clang-format would change, and exits 1 if there is one.
# With --fix, formats them in place instead (`make format`).
#   scripts/check-format.sh SOURCE_ROOT [--fix]
# The sources are git's tracked files, or every .cpp and .h below SOURCE_ROOT outside a checkout.
set -euo pipefail
root=$1
mode=${2:-}
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
    echo "check-format: clang-format-14 is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ "$mode" = "--fix" ]; then
    printf '%s\0' "${sources[@]}" | xargs -0 -n 20 -P "$(nproc)" "$formatter" -i
    exit 0
fi
complaints=$(printf '%s\0' "${sources[@]}" | xargs -0 -n 20 -P "$(nproc)" "$formatter" --dry-run -Werror 2>&1 >/dev/null || true)
mapfile -t unformatted < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$complaints" | cut -d: -f1 | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "check-format: ${#unformatted[@]} file(s) not formatted; run \`make format\`:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
if [ -n "$complaints" ]; then
    echo "check-format: clang-format failed: $complaints" >&2
    exit 1
fi
echo "check-format: ${#sources[@]} files formatted"
