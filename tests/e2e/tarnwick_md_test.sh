#!/usr/bin/env bash
# tarnwick-md as a user runs it: each case is the arguments, the standard input, and the exit status,
# standard output and standard error wanted. A FIFO or a device is refused at once (a time-out fails it).
set -uo pipefail
md=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '# Hi\n' >note.md
mkdir docs
mkfifo fifo.md
truncate -s $((64 * 1024 * 1024 + 1)) big.md
failures=0

# expect STATUS STDOUT STDERR STDIN ARGS...
expect() {
    local status=$1 out=$2 err=$3 input=$4
    shift 4
    local got_out got_err got_status
    got_out=$(printf '%s' "$input" | timeout 5 "$md" "$@" 2>"$work/err")
    got_status=$?
    got_err=$(cat "$work/err")
    if [ "$got_status" != "$status" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
        echo "FAILED: tarnwick-md $*: status $got_status (want $status)"
        echo "  stdout: $got_out"
        echo "  want:   $out"
        echo "  stderr: $got_err"
        echo "  want:   $err"
        failures=$((failures + 1))
    fi
}

expect 0 '<h1>Hi</h1>' '' '' note.md
expect 0 '<h1>Hi</h1>' '' '' -- note.md
expect 0 '<p>piped <em>in</em></p>' '' 'piped *in*' -
expect 0 '<p>piped <em>in</em></p>' '' 'piped *in*'
expect 1 '' 'tarnwick-md: open missing.md: no such file or directory' '' missing.md
expect 1 '' 'tarnwick-md: read docs: is a directory' '' docs
expect 1 '' 'tarnwick-md: read fifo.md: is a named pipe, not a regular file' '' fifo.md
expect 1 '' 'tarnwick-md: read /dev/zero: is a character device, not a regular file' '' /dev/zero
expect 1 '' 'tarnwick-md: read /dev/ptmx: is a terminal, not a regular file' '' /dev/ptmx
expect 1 '' 'tarnwick-md: read big.md: file too large' '' big.md
expect 2 '' "$(printf 'tarnwick-md: unknown option -x\n%s' "$("$md" --help)")" '' -x note.md
# A name is shown escaped: it can't start a line of its own or send the terminal a control sequence.
expect 1 '' 'tarnwick-md: open missing\x0A.md: no such file or directory' '' "$(printf 'missing\n.md')"
expect 2 '' "$(printf 'tarnwick-md: unknown option -\\x1B[31mx\n%s' "$("$md" --help)")" '' "$(printf -- '-\033[31mx')"
expect 2 '' "$(printf 'tarnwick-md: only one FILE may be given\n%s' "$("$md" --help)")" '' note.md note.md
for count in 0 -1 2x '' ' 3' 18446744073709551616; do
    expect 2 '' "$(printf 'tarnwick-md: --repeat needs a whole number of at least 1\n%s' "$("$md" --help)")" '' \
        --repeat "$count" note.md
done
expect 2 '' "$(printf 'tarnwick-md: --repeat needs a whole number of at least 1\n%s' "$("$md" --help)")" '' \
    --repeat

# The output can't be written.
"$md" note.md >/dev/full 2>"$work/err"
status=$?
if [ $status != 1 ] || [ "$(cat "$work/err")" != 'tarnwick-md: write standard output: no space left on device' ]; then
    echo "FAILED: tarnwick-md note.md >/dev/full: status $status, stderr: $(cat "$work/err")"
    failures=$((failures + 1))
fi

[ $failures = 0 ] && echo "all cases passed"
exit $((failures > 0))
