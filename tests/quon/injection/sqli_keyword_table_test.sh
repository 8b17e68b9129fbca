#!/bin/bash
# The committed keyword table is what the generator makes of the reviewed
# data file, and the generator refuses a word listed with two types.
set -eu
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
python=${PYTHON:-/usr/bin/python3}
"$python" "$source_dir/scripts/make_sqli_keywords.py" --check "$source_dir"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/quon/injection"
printf 'f sleep\nk Sleep\n' > "$scratch/quon/injection/sqli_keywords.txt"
if "$python" "$source_dir/scripts/make_sqli_keywords.py" "$scratch" 2> "$scratch/err"; then
    echo "a word with two types was accepted"
    exit 1
fi
grep -q "SLEEP listed as 'f' and 'k'" "$scratch/err"
printf '# c\nf sleep\nk from\nf SLEEP\n' > "$scratch/quon/injection/sqli_keywords.txt"
"$python" "$source_dir/scripts/make_sqli_keywords.py" "$scratch" > /dev/null
test "$(grep -c '^{' "$scratch/quon/injection/sqli_keyword_table.inc")" = 2
grep -q '^{"FROM", .k.},$' "$scratch/quon/injection/sqli_keyword_table.inc"
echo ok
