#!/usr/bin/env bash
# Reads each built program back and fails if a hardening property or a
# run-time dependency is not what the release build promises.
set -u
status=0
fail() { echo "$1: $2"; status=1; }

for program in "$@"; do
  header=$(readelf -h "$program") || { fail "$program" "not an ELF file"; continue; }
  dynamic=$(readelf -d "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  switches=$(readelf -p .GCC.command.line "$program" 2>/dev/null)

  grep -q 'Type: *DYN' <<<"$header" && grep -q 'Flags:.*PIE' <<<"$dynamic" ||
    fail "$program" "not a position-independent executable"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program" "no RELRO segment"
  grep -q 'BIND_NOW' <<<"$dynamic" && grep -q 'Flags:.*NOW' <<<"$dynamic" ||
    fail "$program" "no immediate binding (full RELRO needs -z now)"
  grep -E 'GNU_STACK' <<<"$segments" | grep -qv 'RWE' || fail "$program" "executable stack"
  # gcc shows fortification as checked calls (__printf_chk); clang 14 does not
  # fortify printf-like calls, but records the define in the switches instead.
  grep -qE '__[a-z]+_chk@' <<<"$symbols" || grep -qE '_FORTIFY_SOURCE=2' <<<"$switches" ||
    fail "$program" "not fortified"
  # The compiler records only the switches that shape code. CET is read from
  # here, not from the program's property note: Debian 12's C start-up files
  # carry no CET property, so the linker drops it from every program.
  for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection=full; do
    grep -qe "$flag" <<<"$switches" || fail "$program" "not built with $flag"
  done
  needed=$(grep NEEDED <<<"$dynamic" | grep -o '\[.*\]' | tr -d '[]' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "$program" "needs more than the C library: $needed"
done
exit "$status"
