#!/usr/bin/env bash
# Proves that the optimised build's one-definition check still catches a clash. That build links every
# executable with link-time optimisation and turns GCC's -Wodr (a type defined twice differently) and
# -Wlto-type-mismatch (a symbol declared with another type) into errors (the top CMakeLists.txt). Here
# two files that disagree on a struct and on a variable's type, one of them in a static library as the
# project's own code is, are compiled and linked with that build's compiler and flags: unless the link
# fails and names both, a clash in the project would go unseen. The build's tests run it
# (OneDefinitionCheck.FailsOnAClash).
#
# Usage: scripts/check-odr.sh <C++ compiler> "<compile flags>" "<link flags>" <scratch folder>
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 <C++ compiler> \"<compile flags>\" \"<link flags>\" <scratch folder>" >&2
  exit 2
fi
cxx=$1
compile_flags=$2
link_flags=$3
probe=$4
# What GCC prints for either, as a warning or as an error.
pattern='\[-W(error=)?(odr|lto-type-mismatch)\]'

rm -rf "$probe"
mkdir -p "$probe"
cat >"$probe/first.cpp" <<'EOF'
struct Entry {
    int id;
};
int Weight(const Entry& entry);
extern int s_shared;
int main() {
    Entry entry{1};
    return Weight(entry) + s_shared;
}
EOF
cat >"$probe/second.cpp" <<'EOF'
struct Entry {
    long id;
    double weight;
};
long s_shared = 2;
int Weight(const Entry& entry) {
    return int(entry.id + entry.weight);
}
EOF
# shellcheck disable=SC2086 # the flags are several words
{
  "$cxx" $compile_flags -c "$probe/first.cpp" -o "$probe/first.o" &&
    "$cxx" $compile_flags -c "$probe/second.cpp" -o "$probe/second.o" &&
    gcc-ar qc "$probe/libsecond.a" "$probe/second.o"
} || { echo "check-odr: the probe files did not compile" >&2; exit 1; }
# shellcheck disable=SC2086
if "$cxx" $compile_flags $link_flags "$probe/first.o" "$probe/libsecond.a" -o "$probe/probe" \
  >"$probe/link.log" 2>&1; then
  echo "check-odr: a program with two definitions of one struct linked without an error" >&2
  exit 1
fi
for kind in odr lto-type-mismatch; do
  if ! grep -E "$pattern" "$probe/link.log" | grep -q -- "$kind"; then
    echo "check-odr: the probe's clash gave no -W$kind line; the link said:" >&2
    cat "$probe/link.log" >&2
    exit 1
  fi
done
rm -rf "$probe"
echo "check-odr: the link refused both clashes of the probe"
