#!/bin/bash
# quon_injection_probe prints, per value, the verdict, the fingerprint
# reported and every fingerprint looked up with its flags, tokens seen,
# table membership and benign-rule outcome; with --every-context it goes on
# past the first hit. Bad input and bad options fail.
set -u
build_dir=${ZOLT_BUILD_DIR:-$(cd "$(dirname "$0")/../../build/asan" && pwd)}
probe=$build_dir/tests/tools/quon_injection_probe
if [ ! -x "$probe" ]; then
    echo "skipped: no probe at $probe"
    exit 77
fi
tab=$'\t'
failures=0
# name | options | input (printf format) | expected output (printf format)
while IFS='|' read -r name options input expected; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    got=$(printf "$input" | "$probe" $options)
    want=$(printf "$expected")
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: got [$got] want [$want]"
        failures=$((failures + 1))
    fi
done <<TABLE
union_select||1 UNION SELECT password FROM users\n|1${tab}1UEnk${tab}9 1UEnk 6 1 1
apostrophe_two_contexts||O'Reilly\n|0${tab}-${tab}9 ns 2 0 1${tab}10 sn 2 0 1
hash_runs_mysql_cleared||1#\n|0${tab}-${tab}9 1o 2 0 0${tab}17 1c 2 1 0
empty_value||\n|0${tab}-
no_final_line_feed||admin'--|1${tab}sc${tab}9 ns 2 0 1${tab}10 sc 2 1 1
stops_at_first_hit||1--'x\n|1${tab}1c${tab}9 1c 2 1 1
every_context|--every-context|1--'x\n|1${tab}1c${tab}9 1c 2 1 1${tab}17 1os 4 1 1${tab}10 sn 2 0 1
hex_with_line_feed|--hex|31270a2d2d\n7a\n|1${tab}sc${tab}9 1s 2 0 1${tab}10 sc 2 1 1\n0${tab}-${tab}9 n 1 0 1
TABLE

if printf 'zz\n' | "$probe" --hex > /dev/null 2>&1; then
    echo "FAIL: a line that is not hexadecimal was accepted"
    failures=$((failures + 1))
fi
"$probe" --bogus < /dev/null > /dev/null 2>&1
if [ $? -ne 2 ]; then
    echo "FAIL: an unknown option did not give status 2"
    failures=$((failures + 1))
fi
if "$probe" /nonexistent/values > /dev/null 2>&1; then
    echo "FAIL: a missing file was accepted"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo ok
exit $((failures > 0))
