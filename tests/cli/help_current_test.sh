#!/bin/sh
# Every option a command's parser takes is named in that command's --help, in orvistan-cli --help,
# in the README and in the manual page made from the help, so none of them falls behind the
# parser. The options are read from the parsers' own declarations.
# Usage: help_current_test.sh CLI SOURCE_DIR MANPAGE
set -u
cli=$1
source=$2
manpage=$3
status=0

fail() {
    echo "FAIL: $*"
    status=1
}

[ -x "$cli" ] || { echo "no $cli"; exit 1; }
if [ ! -f "$manpage" ]; then
    echo "SKIP: $manpage was not built (help2man missing)"
    exit 77
fi
main_help=$("$cli" --help)
readme=$(cat "$source/README.md")
# The page writes a dash as \- ; read it as the help does.
man=$(sed 's/\\-/-/g' "$manpage")
common=$(grep -o 'add_flag("[^"]*"' "$source/cli/commandline.h" | sed 's/.*"\(.*\)"/\1/' |
    tr ',' '\n' | grep '^--')
[ -n "$common" ] || fail "no options found in cli/commandline.h"

checked=0
for file in "$source"/cli/cmd_*.cpp; do
    command=$(basename "$file" .cpp | sed 's/^cmd_//')
    "$cli" "$command" --help >/dev/null 2>&1 || {
        fail "'orvistan-cli $command --help' fails"
        continue
    }
    own_help=$("$cli" "$command" --help)
    options=$(grep -o 'add_\(option\|flag\)("[^"]*"' "$file" | sed 's/.*"\(.*\)"/\1/' |
        tr ',' '\n' | grep '^--')
    for option in $options $common; do
        # Whoever reads a help has found --help.
        [ "$option" = --help ] && continue
        checked=$((checked + 1))
        printf '%s\n' "$own_help" | grep -q -e "$option\b" ||
            fail "'orvistan-cli $command --help' does not mention $option"
        printf '%s\n' "$main_help" | grep -q -e "$option\b" ||
            fail "'orvistan-cli --help' does not mention $option of $command"
        printf '%s\n' "$readme" | grep -q -e "$option\b" ||
            fail "README.md does not mention $option of $command"
        printf '%s\n' "$man" | grep -q -e "$option\b" ||
            fail "the manual page does not mention $option of $command"
    done
done
[ "$checked" -gt 0 ] || fail "no command's options were found"
exit $status
