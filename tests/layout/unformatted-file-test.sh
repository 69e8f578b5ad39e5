#!/usr/bin/env bash
# The format check must refuse a source that is not formatted: a scratch tree with the project's
# .clang-format, one formatted file and one that is not; the check must fail and name only the latter.
#   tests/layout/unformatted-file-test.sh CHECK_SCRIPT SOURCE_ROOT
set -euo pipefail
check=$1
root=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root/.clang-format" "$scratch/"
printf 'int Tidy() { return 1; }\n' >"$scratch/Tidy.cpp"
printf 'int   Untidy( ){return 2;}\n' >"$scratch/Untidy.cpp"
if output=$(bash "$check" "$scratch" 2>&1); then
    echo "the format check passed a tree with an unformatted file: $output" >&2
    exit 1
fi
if ! grep -q "Untidy.cpp" <<<"$output" || grep -q "Tidy.cpp$" <<<"$(grep -v Untidy <<<"$output")"; then
    echo "the format check did not name exactly the unformatted file: $output" >&2
    exit 1
fi
echo "refused as expected: $output"
