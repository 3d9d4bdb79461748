#!/bin/sh
# Runs the built programs from a shell the way scripts use them: file
# arguments, loops, pipes through standard input and output, a pipe closed
# early, usage errors and exit statuses.
#
#   command_line_runs.sh QLNPACK QLNUNPACK WORK_DIR CRLF VERSION [EMULATOR]
#
# CRLF is ON or 1 when the programs write text with CR LF line ends (their
# listings and messages); VERSION is the project's; EMULATOR runs the
# programs (cmake/run-with-wine.sh for a Windows build).
set -u
qlnpack=$1 qlnunpack=$2 work=$3 crlf=$4 version=$5 emulator=${6-}

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
pack() { $emulator "$qlnpack" "$@"; }
unpack() { $emulator "$qlnunpack" "$@"; }
# The bytes of a file as hex, to compare binary files in messages.
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
case $crlf in ON | 1 | TRUE) crlf=ON ;; esac
native() { if [ "$crlf" = ON ]; then sed 's/$/\r/'; else cat; fi; }
# A message's lines without the CR that Windows puts before each LF.
text() { tr -d '\r' < "$1"; }

printf '#Converter version %s\n@\n^ID = 1 {Hi}\n^ID = 2 {}\t//empty\n@\n' "$version" > lf.txt
native < lf.txt > listing.txt
table=5155494c4c414e450000803f02000000010000000003000000480069000000020000000000000000

# Lower-case names in a loop, as given.
cp lf.txt menu.txt && cp lf.txt options.txt
for f in menu.txt options.txt; do
  pack "$f" > summary 2>errors || fail "qlnpack $f: status $?: $(cat errors)"
  grep -q "^$f -> ${f%.txt}.qln: 2 strings, [0-9.]* s" summary || fail "qlnpack $f printed: $(cat summary)"
  [ "$(hex "${f%.txt}.qln")" = "$table" ] || fail "qlnpack $f wrote $(hex "${f%.txt}.qln")"
done

# A table through a pipe into a listing through a pipe.
unpack -o - menu.qln 2>errors | grep -q 'ID = 1 {Hi}' || fail "qlnunpack -o - | grep: $(cat errors)"
unpack - < menu.qln > from_pipe.txt 2>summary || fail "qlnunpack - : status $?"
cmp -s from_pipe.txt listing.txt || fail "qlnunpack - wrote another listing"
grep -q "standard input -> standard output: 2 strings" summary || fail "qlnunpack - told: $(cat summary)"
pack - < lf.txt > from_pipe.qln 2>/dev/null || fail "qlnpack - : status $?"
[ "$(hex from_pipe.qln)" = "$table" ] || fail "qlnpack - wrote $(hex from_pipe.qln)"
cat lf.txt | pack -o named.qln - > /dev/null 2>&1 || fail "qlnpack -o named.qln - : status $?"
[ "$(hex named.qln)" = "$table" ] || fail "qlnpack -o named.qln - wrote $(hex named.qln)"

# A piped table is "standard input" in every message, whichever form it
# becomes: a damaged one, and one with a byte after its records.
head -c 35 menu.qln > cut.qln
{ cat menu.qln; printf x; } > long.qln
for format in listing po pot; do
  unpack -c --format=$format - < cut.qln > /dev/null 2> errors
  [ $? = 1 ] || fail "qlnunpack --format=$format - < cut.qln: status not 1"
  text errors | grep -q "^qlnunpack: standard input: record 2 of 2 at offset 31: " ||
    fail "qlnunpack --format=$format - < cut.qln told: $(cat errors)"
  unpack -c --format=$format - < long.qln > /dev/null 2> errors || fail "qlnunpack --format=$format - < long.qln: status $?"
  [ "$(text errors)" = "qlnunpack: warning: standard input: 1 byte follows the records, which the header counts as 2; that count may be wrong" ] ||
    fail "qlnunpack --format=$format - < long.qln told: $(cat errors)"
done

# Sheets through pipes both ways, a workbook read from a pipe too; a
# sheet's error names its place, fails with status 1 and writes nothing.
for format in csv tsv xlsx; do
  unpack -q --format=$format -o - menu.qln 2> errors | pack -q --format=$format -o sheet-$format.qln - 2>> errors ||
    fail "qlnunpack --format=$format -o - | qlnpack --format=$format - : $(cat errors)"
  [ "$(hex sheet-$format.qln)" = "$table" ] || fail "a $format sheet through pipes gave $(hex sheet-$format.qln)"
done
printf 'Key;Notes;Target\r\n1;;Hi\r\n2;"a; b";\r\n1;;again\r\n' > twice.csv
pack twice.csv > /dev/null 2> errors
[ $? = 1 ] || fail "qlnpack twice.csv: status not 1"
[ "$(text errors)" = "qlnpack: twice.csv:4: the identifier 1 is already in line 2; a sheet's rows are found by their identifiers" ] ||
  fail "qlnpack twice.csv told: $(cat errors)"
unpack -q --format=xlsx menu.qln 2> /dev/null || fail "qlnunpack --format=xlsx: status $?"
head -c 300 menu.xlsx | pack --format=xlsx -o cut-workbook.qln - > /dev/null 2> errors
[ $? = 1 ] || fail "qlnpack of a cut workbook: status not 1"
grep -q "^qlnpack: standard input: " errors || fail "qlnpack of a cut workbook told: $(cat errors)"
pack --sheet=Strings menu.xlsx > /dev/null 2> errors
[ "$(text errors)" = 'qlnpack: menu.xlsx: the workbook has no sheet named "Strings" (it has Sheet1)' ] ||
  fail "qlnpack --sheet=Strings told: $(cat errors)"
[ ! -e twice.qln ] && [ ! -e cut-workbook.qln ] || fail "a sheet that failed left a table"

# A translated workbook from a pipe, packed against its original: the
# finding names the row's Translation cell, and --strict fails on it.
printf 'ID;Source;Translation\r\n1;Hi;Salut\r\n2;;{0}\r\n' > fr.csv
pack -q --source=menu.qln -o fr.qln fr.csv 2> /dev/null || fail "qlnpack --source=menu.qln fr.csv: status $?"
unpack -q --format=xlsx --source=menu.qln -o fr.xlsx fr.qln 2> /dev/null || fail "qlnunpack --source to xlsx: status $?"
pack -c --strict --format=xlsx --source=menu.qln - < fr.xlsx > /dev/null 2> errors
[ $? = 1 ] || fail "qlnpack -c --strict of a piped workbook: status not 1"
[ "$(text errors)" = "qlnpack: warning: standard input: Sheet1!C3: ID 2: the translation adds {0}, which its original lacks
qlnpack: standard input: 2 translated, 0 untranslated, 0 missing
qlnpack: standard input: the checks found 1 problem, which --strict makes errors: no table written" ] ||
  fail "qlnpack -c --strict of a piped workbook told: $(cat errors)"

# The earlier listing's backup may not replace the table being read, also
# when the table comes by redirection. (Wine cannot tell which file a
# redirected standard input is.)
if [ -z "$emulator" ]; then
  echo edited > kept.txt && cp menu.qln kept.txt.bak
  unpack -o kept.txt - < kept.txt.bak > /dev/null 2> errors
  [ $? = 1 ] || fail "qlnunpack -o kept.txt - < kept.txt.bak: status not 1"
  grep -q "would replace the input standard input" errors ||
    fail "qlnunpack over its input's backup told: $(cat errors)"
  cmp -s kept.txt.bak menu.qln || fail "qlnunpack replaced its input table with the earlier listing"
fi

# A piped table that the single-byte form cannot carry starts over in the
# Unicode form, as the same table from a file does.
printf '\357\273\277#Converter\n#Unicode listing\n@\n^ID = 1 {Gr\303\266\303\237e \342\202\254 \\} \\n}\n@\n' > unicode.txt
pack unicode.txt > /dev/null 2>&1 || fail "qlnpack unicode.txt: status $?"
unpack -o from_file.txt unicode.qln > /dev/null 2>&1 || fail "qlnunpack unicode.qln: status $?"
cat unicode.qln | unpack - > from_pipe.txt 2> errors || fail "qlnunpack - of a Unicode table: status $?: $(cat errors)"
cmp -s from_pipe.txt from_file.txt || fail "a piped table gives another listing than the same file"
grep -q "Unicode listing" errors || fail "qlnunpack - gave no note on the Unicode form: $(cat errors)"

# A reader that stops early: a failed write, exit status 1, and no file.
awk 'BEGIN { print "@"; for (i = 0; i < 200000; i++) print "^ID = " i " {a string of some length to fill pipes}"; print "@" }' > big.txt
pack big.txt > /dev/null || fail "qlnpack big.txt: status $?"
status=$( { unpack -o - big.qln 2>errors; echo $? > status; } | head -c 10 > /dev/null; cat status)
[ "$status" = 1 ] || fail "qlnunpack into a closed pipe: status $status"
grep -q "qlnunpack: cannot write standard output" errors || fail "qlnunpack into a closed pipe told: $(cat errors)"

# Without standard error or output, the notes and warnings meant for them
# go nowhere, not into the file that is written next. (POSIX descriptors;
# Wine itself hangs without them.)
if [ -z "$emulator" ]; then
  printf '@\n^ID = 1 {Gr\303\266\303\237e}\n^ID = 1 {x}\n@\n' > noted.txt
  pack -o expected.qln noted.txt > /dev/null 2>&1
  for closed in '<&- 2>&-' '<&- >&- 2>&-'; do
    rm -f noted.qln
    eval "pack noted.txt $closed"
    cmp -s noted.qln expected.qln || fail "qlnpack noted.txt $closed wrote $(hex noted.qln)"
  done
  pack -o x.qln - <&- 2> errors
  [ "$(text errors)" = "qlnpack: cannot read standard input: Bad file descriptor" ] ||
    fail "qlnpack - with standard input closed told: $(cat errors)"
fi

# A hangup that the run was started to ignore (nohup) is ignored, also
# while the run waits for a pipe. (POSIX signals.)
if [ -z "$emulator" ]; then
  { head -c 300000 big.txt; sleep 1; tail -c +300001 big.txt; } |
    (exec 3<&0; trap '' HUP; (exec "$qlnpack" -q -o hup.qln - <&3 2> errors) & p=$!
     sleep 0.5; kill -HUP $p; wait $p) ||
    fail "qlnpack - ended by an ignored SIGHUP: $(cat errors)"
  cmp -s hup.qln big.qln || fail "qlnpack - under an ignored SIGHUP wrote another table"
fi

# Usage errors touch nothing.
before=$(ls)
pack menu.txt --bogus > summary 2> errors
[ $? = 2 ] || fail "qlnpack --bogus: status not 2"
[ "$(text errors)" = "qlnpack: unrecognized option '--bogus'
Try 'qlnpack --help'." ] || fail "qlnpack --bogus told: $(cat errors)"
unpack -o x.txt menu.qln options.qln 2> /dev/null
[ $? = 2 ] || fail "qlnunpack -o with two inputs: status not 2"
[ "$(ls)" = "$before" ] || fail "a usage error changed the folder"

# Exit statuses: the first failure's, 255 for what is no table.
echo "not a table" > text.qln
unpack menu.qln text.qln options.qln > /dev/null 2>&1
[ $? = 255 ] || fail "qlnunpack of a text file: status not 255"
[ -f options.txt ] || fail "qlnunpack stopped at the first failure"
pack -c menu.txt missing.txt > /dev/null 2>&1
[ $? = 1 ] || fail "qlnpack -c of a missing file: status not 1"
pack --help | grep -q '^Usage: qlnpack' || fail "qlnpack --help"
unpack --version > summary
[ "$(text summary)" = "qlnunpack $version" ] || fail "qlnunpack --version: $(cat summary)"

[ "$failures" = 0 ] && echo "every command-line run behaved"
exit "$failures"
