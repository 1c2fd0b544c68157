#!/usr/bin/env bash
# One definition of each name across a whole program. An ordinary build compiles every file on its own
# and cannot see two files that give one class or enum two different definitions, or that declare one
# function or variable with two types; the linker then joins them without a word. With link-time
# optimisation GCC reads every translation unit of an executable together and compares them: -Wodr
# for a type defined twice differently, -Wlto-type-mismatch for a symbol declared with another type.
# This script builds the program and the test programs that way, in a build folder of its own, and
# fails on either warning. It runs no test.
#
# Usage: scripts/check-odr.sh [build folder, default build-lto] [target ...]
#   The targets default to the program and every test program (veltrim tests/all); `all` builds every
#   target, the benchmarks too.
# Environment: JOBS (parallel jobs, default: the number of processors), CMAKE_FLAGS (further cmake
# options, e.g. a compiler launcher).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-lto}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(veltrim tests/all)
fi
jobs=${JOBS:-$(nproc)}

# -O0: GCC compares the types as it reads the translation units in, before it optimises anything, so
# optimised code would only make the links (where link-time optimisation compiles everything) slower.
# At the link, one process per program (-flto-partition=none) costs a quarter less than splitting it
# into parts, as many programs link at once. The warnings are errors at the link, so an executable
# with a clash is never left behind looking built and the next run reports it again.
compile_flags="-O0 -flto=auto -fno-fat-lto-objects -fdiagnostics-color=never"
link_flags="-flto-partition=none -Werror=odr -Werror=lto-type-mismatch"
# What GCC prints for either, as a warning or as an error.
pattern='\[-W(error=)?(odr|lto-type-mismatch)\]'

# shellcheck disable=SC2086 # CMAKE_FLAGS holds several options
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_C_FLAGS_RELEASE=$compile_flags" "-DCMAKE_CXX_FLAGS_RELEASE=$compile_flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$link_flags" "-DCMAKE_SHARED_LINKER_FLAGS=$link_flags" \
  -DCMAKE_AR="$(command -v gcc-ar)" -DCMAKE_RANLIB="$(command -v gcc-ranlib)" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST ${CMAKE_FLAGS:-} >/dev/null

# First the check itself: two files that disagree on a struct and on a variable's type, one of them in a
# static library as the project's own code is, built with this build's compiler and flags. Unless the
# link fails and says both, a clash in the project would go unseen.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
probe="$build/odr-probe"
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
# shellcheck disable=SC2086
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

# Then the project. -k 0: every clash is reported, not only the first executable's.
log="$build/lto-build.log"
start=$(date +%s)
set +e
cmake --build "$build" -j "$jobs" --target "${targets[@]}" -- -k 0 >"$log" 2>&1
rc=$?
set -e
found=$(grep -E "$pattern" "$log" | sort -u || true)
if [ -n "$found" ]; then
  echo "check-odr: one name has two different definitions or types in one program:"
  echo "$found"
  echo "(the notes beside each in $log say where the other one is)"
  exit 1
fi
if [ $rc -ne 0 ]; then
  tail -n 40 "$log"
  echo "check-odr: the link-time optimised build failed (whole log: $log)"
  exit $rc
fi
echo "check-odr: no one-definition clash in ${targets[*]} ($(( $(date +%s) - start )) s)"
