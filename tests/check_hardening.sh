#!/usr/bin/env bash
# Reads each built program back and fails if a hardening property or a
# run-time dependency is not what the release build promises for its target.
#   check_hardening.sh LIBC REQUIRED "SWITCH..." PROGRAM...
# LIBC is the soname of the target's C library (libc.so.6 for glibc,
# libc.so for musl), or "static" for programs that must need no other file
# (static PIEs), "static-plain" for plain static ones (at a fixed address,
# with no dynamic section: nothing to relocate or bind);
# REQUIRED is the processor's own control-flow protection from the table of
# targets ("-" for none); the switches are the ones the build chose for that
# target, each of which must be recorded in the program. It says for each
# program what it expects and what it finds.
set -u
# readelf's headings, which the check reads, are translated in other locales.
export LC_ALL=C.UTF-8
libc=$1
required=$2
[[ $required == - ]] && required=""
read -r -a switches <<<"$3"
shift 3
status=0
fail() { echo "$1: FAIL: $2"; status=1; }
found() { echo "$1: $2"; }

# A compiler that lost the processor's own protection must not quietly pass.
if [[ -n $required && " ${switches[*]} " != *" $required "* ]]; then
  echo "the build chose no $required, which this target's programs must carry"
  status=1
fi

for program in "$@"; do
  header=$(readelf -h "$program") || { fail "$program" "not an ELF file"; continue; }
  dynamic=$(readelf -d "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  notes=$(readelf -nW "$program")
  recorded=$(readelf -p .GCC.command.line "$program" 2>/dev/null)

  # A static PIE relocates itself, so it keeps the dynamic section that
  # says so.
  if [[ $libc == static-plain ]]; then
    grep -q 'Type: *EXEC' <<<"$header" && ! grep -q 'Dynamic section' <<<"$dynamic" &&
      found "$program" "plain static executable: nothing to relocate or bind" ||
      fail "$program" "not a plain static executable"
  else
    grep -q 'Type: *DYN' <<<"$header" && grep -q 'Flags:.*PIE' <<<"$dynamic" &&
      found "$program" "position-independent executable" ||
      fail "$program" "not a position-independent executable"
    grep -q 'GNU_RELRO' <<<"$segments" && found "$program" "RELRO segment" ||
      fail "$program" "no RELRO segment"
    grep -q 'BIND_NOW' <<<"$dynamic" && grep -q 'Flags:.*NOW' <<<"$dynamic" &&
      found "$program" "immediate binding" ||
      fail "$program" "no immediate binding (full RELRO needs -z now)"
  fi
  grep -E 'GNU_STACK' <<<"$segments" | grep -qv 'RWE' && found "$program" "no executable stack" ||
    fail "$program" "executable stack"
  # gcc with glibc shows fortification as checked calls (__printf_chk);
  # clang 14 does not fortify printf-like calls, but records the define in
  # the switches instead. musl has no fortified calls to give.
  if [[ $libc != libc.so.6 ]]; then
    found "$program" "fortified calls: none in musl"
  else
    { grep -qE '__[a-z]+_chk@' <<<"$symbols" || grep -qE '_FORTIFY_SOURCE=2' <<<"$recorded"; } &&
      found "$program" "fortified calls" || fail "$program" "not fortified"
  fi
  # The compiler records only the switches that shape code. CET and branch
  # protection are read from here: the property notes need every object
  # linked in to carry them, the C library's start-up files included, and
  # a release whose start-up files carry none drops them from every program.
  for switch in "${switches[@]}"; do
    grep -qe "$switch" <<<"$recorded" && found "$program" "built with $switch" ||
      fail "$program" "not built with $switch"
  done
  property=$(grep -oE '(x86 feature|AArch64 feature): .*' <<<"$notes" | head -n 1)
  found "$program" "property note: ${property:-none}"
  # The C library is its libc and its loader, which on some processors
  # holds what the stack protector reads (__stack_chk_guard on arm64).
  loader=$(grep -o 'program interpreter: [^]]*' <<<"$segments" | sed 's|.*/||')
  needed=$(grep NEEDED <<<"$dynamic" | grep -o '\[.*\]' | tr -d '[]' |
    grep -vxF -e "$libc" -e "${loader:-$libc}" | tr '\n' ' ')
  if [[ $libc == static* ]]; then
    ! grep -q INTERP <<<"$segments" && ! grep -q NEEDED <<<"$dynamic" &&
      found "$program" "needs no other file: no interpreter, no library" ||
      fail "$program" "needs another file: ${loader:+interpreter $loader, }libraries $needed"
  else
    grep -q "\[$libc\]" <<<"$dynamic" && [[ -z "$needed" ]] &&
      found "$program" "needs only the C library ($libc${loader:+, $loader})" ||
      fail "$program" "needs more than the C library ($libc): $needed"
  fi
done
exit "$status"
