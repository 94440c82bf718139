#!/usr/bin/env bash
# The man page formats without a single warning from man, and names every command and option
# that tarn's own help lists, so that the two cannot drift apart.
#   man_page_test.sh PAGE TARN_BINARY
set -euo pipefail
page=$1 tarn=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

export LC_ALL=C.UTF-8 MANWIDTH=80
man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt"
[ ! -s "$work/warnings.txt" ] || fail "man warns: $(cat "$work/warnings.txt")"

# The commands: the Subcommands list of tarn --help; each has its entry under COMMANDS.
"$tarn" --help >"$work/help.txt"
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' "$work/help.txt")
[ -n "$commands" ] || fail "no commands found in tarn --help"
sed -n '/^COMMANDS$/,/^[A-Z]/p' "$work/page.txt" >"$work/commands.txt"
for command in $commands; do
  grep -qE "^ {7}$command( |$)" "$work/commands.txt" || fail "command $command not in COMMANDS"
  "$tarn" "$command" --help >>"$work/help.txt"
done

# The options: every -x and --long-name in the option lists of all those help texts.
options=$(grep -E '^  -' "$work/help.txt" | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' |
  tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "no options found in tarn --help"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/page.txt" || fail "option $option not in the page"
done

# The sections a reader looks for.
for word in TARN_USER_PASSWORD 'EXIT STATUS' ENVIRONMENT EXAMPLES; do
  grep -qF -- "$word" "$work/page.txt" || fail "$word not in the page"
done

if ((failures)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "man page: no warnings; commands $(echo $commands) and options $(echo $options) documented"
