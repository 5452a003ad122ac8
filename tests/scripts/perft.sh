#!/usr/bin/env bash
# The perft tool: published counts, and clear refusals of bad depths.
set -u
perft="$QUINDORA_BUILD_DIR/tools/perft"
[ -x "$perft" ] || { echo "perft not built at $perft"; exit 1; }
fail=0

expected=(1 4 12 56 244 1396 8200 55092)
for depth in "${!expected[@]}"; do
    got=$("$perft" "$depth")
    if [ "$got" != "${expected[$depth]}" ]; then
        echo "perft $depth: got '$got', want ${expected[$depth]}"
        fail=1
    fi
done

refuse() {
    out=$("$perft" "$@" 2>&1 >/dev/null); rc=$?
    if [ $rc -ne 2 ] || [ -z "$out" ]; then
        echo "perft $*: exit $rc, message '$out' (want exit 2 and a message)"
        fail=1
    fi
}
refuse
refuse -1
refuse x
refuse 3x
refuse " 3"
refuse ""
refuse 100
refuse 99999999999999999999
refuse 2 3
exit $fail
