#!/bin/sh
# applysideonly.sh PROGRAM MAKER_LIBRARY SORTING_LIBRARY
#
# Fails when PROGRAM carries any code of the patch engine's maker side or the suffix sorting
# library. Checked on the linked program rather than on the build files, because a static
# link takes in whatever object a reference reaches, whatever the build files say.
set -eu
program=$1 maker=$2 sorter=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Strong definitions only: weak ones are inline functions and template instances that the
# apply side may define as well.
nm -g --defined-only --format=posix "$maker" | awk 'NF >= 2 && $2 ~ /^[TDBR]$/ { print $1 }' \
    | sort -u > "$tmp/maker"
nm -D --defined-only --format=posix "$sorter" | awk '$2 == "T" { print $1 }' | sort -u > "$tmp/sorter"
{ nm --format=posix "$program"; nm -D --format=posix "$program"; } 2>/dev/null \
    | awk '{ print $1 }' | sort -u > "$tmp/program"

if [ ! -s "$tmp/maker" ] || [ ! -s "$tmp/sorter" ]; then
    echo "no symbols read from $maker or $sorter"
    exit 1
fi
# A program without engine code would pass for the wrong reason.
if ! grep -q 'vxpatch14DecompressFile' "$tmp/program"; then
    echo "$program holds no patch engine code"
    exit 1
fi

status=0
if readelf -d "$program" | grep -q 'NEEDED.*divsufsort'; then
    echo "$program needs the suffix sorting library"
    status=1
fi
comm -12 "$tmp/program" "$tmp/sorter" > "$tmp/sorting"
if [ -s "$tmp/sorting" ]; then
    echo "suffix sorting linked into $program:"
    head -n 20 "$tmp/sorting"
    status=1
fi
comm -12 "$tmp/program" "$tmp/maker" > "$tmp/making"
if [ -s "$tmp/making" ]; then
    echo "maker code linked into $program:"
    c++filt < "$tmp/making" | head -n 20
    status=1
fi
exit $status
