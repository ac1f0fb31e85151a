#!/usr/bin/env bash
# The completion scripts the programs write of themselves: bash's completion
# function run on partial command lines, every option --help shows offered
# (and no hidden one), and the zsh and fish scripts read by their shells where
# those are installed.
set -euo pipefail
build=$1
scan=$build/cli/velorn-scan
sim=$build/sim/velorn-sim
scripts=(
  "$build/cli/completions/velorn-scan" "$build/sim/completions/velorn-sim"
)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velorn-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bench" "$scratch/benches"
touch "$scratch/bench.txt" "$scratch/by-id-usb0"

# What bash offers for the line, cursor at its end: one word per line, sorted.
# The line is split as readline splits it, '=' being a word break.
complete_line() {
  local line=$1
  bash --norc --noprofile -c '
    source "$1"; source "$2"
    read -ra COMP_WORDS <<<"$3"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$3 COMP_POINT=${#3}
    func=$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "${scripts[@]}" "$line" | sort | paste -sd' '
}

# Split at '=' as readline does by default.
check() {
  local line=$1 want=$2 got
  got=$(complete_line "${line//=/ = }")
  [ "$got" = "$want" ] || fail "'$line' completes to '$got', not '$want'"
}

check "velorn-scan --pari" "--parity"
check "velorn-scan --parity " "even mark none odd space"
check "velorn-scan -f " "csv env json pyvisa text"
check "velorn-scan --format=j" "json"
check "velorn-scan --handshake a" "assert-all"
check "velorn-scan --timeout " ""              # a value of the user's own: no options offered
check "velorn-scan --list --ch" "--check"
check "velorn-scan --device $scratch/by" "$scratch/by-id-usb0"
check "velorn-scan --targets $scratch/bench." "$scratch/bench.txt"   # a FILE value
check "velorn-sim --dir $scratch/ben" "$scratch/bench $scratch/benches"  # directories only
check "velorn-sim --inst" "--instrument"
check "velorn-sim -i 3:9600:X --sil" "--silent"
check "velorn-scan --comp" ""                  # hidden: not offered
# One word, where COMP_WORDBREAKS lacks '=': the reply keeps the option in front.
got=$(complete_line "velorn-scan --parity=e")
[ "$got" = "--parity=even" ] || fail "'--parity=e' as one word completes to '$got'"

# Every option --help shows is offered after a lone dash, and nothing else. The
# option groups run from the usage line to the two blank lines before the footer.
for program in velorn-scan velorn-sim; do
  exe=$scan
  [ $program = velorn-sim ] && exe=$sim
  # Read whole first: awk stops early, and the program's write to a closed pipe would fail.
  text=$("$exe" --help)
  help=$(awk '/^Usage:/ { on = 1 } on && /^$/ { if (++blank == 2) exit; next }
      { blank = 0 } on && /^  -/ { print $1 }' <<<"$text" | tr ',' '\n' | sort | paste -sd' ')
  offered=$(complete_line "$program -")
  [ "$offered" = "$help" ] || fail "$program: --help shows '$help' but '-' completes to '$offered'"
  [ -n "$help" ] || fail "$program --help lists no options"
done

if command -v zsh >/dev/null; then
  for f in "$build/cli/completions/_velorn-scan" "$build/sim/completions/_velorn-sim"; do
    zsh -n "$f" || fail "zsh does not read $f"
  done
else
  echo "zsh is not installed: its scripts are not checked"
fi
if command -v fish >/dev/null; then
  for f in "$build/cli/completions/velorn-scan.fish" "$build/sim/completions/velorn-sim.fish"; do
    fish --no-execute "$f" || fail "fish does not read $f"
    # fish reads each complete line only when run: every one must be accepted.
    errors=$(HOME=$scratch XDG_CONFIG_HOME=$scratch fish --no-config -c "source $f" 2>&1) ||
      fail "fish rejects $f: $errors"
    [ -z "$errors" ] || fail "fish complains about $f: $errors"
  done
  got=$(HOME=$scratch fish --no-config -c \
    "source $build/cli/completions/velorn-scan.fish; complete -C 'velorn-scan --parity '" |
    cut -f1 | sort | paste -sd' ')
  [ "$got" = "even mark none odd space" ] || fail "fish completes '--parity ' to '$got'"
else
  echo "fish is not installed: its scripts are not checked"
fi
exit $status
