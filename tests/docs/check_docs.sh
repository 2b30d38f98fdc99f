#!/usr/bin/env bash
# Runs the examples of the documentation and compares what they print with what the text shows,
# byte for byte, so that the docs cannot drift from the tools.
#
#   check_docs.sh WORK_DIR SOURCE_DIR EMULATOR SIM REPLAY CALFILE FILE.md|DIR...
#
# A DIR stands for every *.md file in it, so that a new page is checked without a new test.
# EMULATOR runs the tools of a cross build (words separated by blanks; empty on the host). A
# marker, an HTML comment that the rendered page does not show, says what to check:
#
#   <!-- run -->                 the fenced block below holds commands, each on a line starting
#   <!-- run status N -->        with "$ ", followed by exactly the lines it prints (standard
#                                output and error); each must exit with status N (default 0)
#   <!-- run any output -->      the same, but only the exit status is checked
#   <!-- run table -->           the table below: every code span in the last cell of a row
#                                that starts with one of the tools' names and a blank is run
#                                and must exit with 0
#   <!-- file: PATH -->          the fenced block below is exactly the repository's file PATH
#
# The commands run under sh, one document at a time and in order, in a fresh directory that
# holds a copy of docs/examples/ and, as build/main/tools/<tool>/compass-<tool> and on PATH, the
# tools under test, so that a command reads as a reader types it after scripts/main.sh. Nothing
# they write reaches the repository.
#
# Record mode: with COMPASS_WRITE_GOLDEN set (to anything but "" or "0"), each command of a run
# block that exits with the status its text says has its output written into the page in place
# of the lines shown, and a page that changed is written back; everything else is checked as
# usual. scripts/regen_goldens.sh uses it after a deliberate change of results (docs/goldens.md).
set -u
if [ $# -lt 7 ]; then
  echo "usage: check_docs.sh WORK_DIR SOURCE_DIR EMULATOR SIM REPLAY CALFILE FILE.md..." >&2
  exit 2
fi
work=$1 src=$2 emulator=$3 sim=$4 replay=$5 calfile=$6
shift 6
recording=0
case "${COMPASS_WRITE_GOLDEN:-}" in "" | 0) ;; *) recording=1 ;; esac

failures=0
fail() {  # file line message
  echo "$1:$2: $3" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin"
wrap() {  # name binary folder
  local w="$work/bin/$1"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emulator" "$2" >"$w"
  chmod +x "$w"
  mkdir -p "$work/tools/$3"
  cp "$w" "$work/tools/$3/$1"
}
wrap compass-sim "$sim" sim
wrap compass-replay "$replay" replay
wrap compass-calfile "$calfile" calfile

# The last cell of a table row: what follows its last inner '|'.
last_cell() {
  local row=${1%|}
  row=${row%"${row##*[! ]}"}
  row=${row%|}
  printf '%s\n' "${row##*|}"
}

# keep LINE: in record mode, LINE goes into the page's new text.
keep() {
  [ $recording -eq 1 ] && printf '%s\n' "$1" >>"$copy"
  return 0
}

# run_one FILE LINE STATUS CHECK_OUTPUT COMMAND EXPECTED_FILE
run_one() {
  local actual="$work/actual" rc
  (cd "$run_dir" && PATH="$work/bin:$PATH" sh -c "exec 2>&1
$5") >"$actual" </dev/null
  rc=$?
  # In record mode the output of a run block's command goes into the new text: what it printed
  # if the status holds, else the lines shown, unchanged.
  if [ $recording -eq 1 ] && [ "$4" = 1 ]; then
    if [ "$rc" -eq "$3" ]; then
      cat "$actual" >>"$copy"
      if [ -s "$actual" ] && [ -n "$(tail -c 1 "$actual")" ]; then
        printf '\n' >>"$copy"
        fail "$1" "$2" "'$5' prints a last line without a newline, which the text cannot show"
      fi
      return
    fi
    cat "$6" >>"$copy"
  fi
  if [ "$rc" -ne "$3" ]; then
    fail "$1" "$2" "'$5' exited with status $rc, the text says $3"
    sed 's/^/    /' "$actual" | head -20 >&2
  elif [ "$4" = 1 ] && ! cmp -s "$6" "$actual"; then
    fail "$1" "$2" "output differs from the text for '$5' (- text, + actual):"
    diff -u "$6" "$actual" | tail -n +3 | head -40 | sed 's/^/    /' >&2
  fi
}

docs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    for f in "$arg"/*.md; do [ -f "$f" ] && docs+=("$f"); done
  else
    docs+=("$arg")
  fi
done

for doc in "${docs[@]}"; do
  name=$(basename "$doc")
  if [ ! -f "$doc" ]; then
    fail "$doc" 0 "no such file"
    continue
  fi
  run_dir="$work/run-$name"
  mkdir -p "$run_dir/build/main" "$run_dir/docs"
  cp -r "$work/tools" "$run_dir/build/main/tools"
  [ -d "$src/docs/examples" ] && cp -r "$src/docs/examples" "$run_dir/docs/examples"

  n=0 mode="" mode_line=0 in_block=0 status=0 check_output=1 file_path=""
  cmd="" cmd_line=0 expected="$work/expected" block="$work/block" copy="$work/copy-$name"
  : >"$copy"
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    # Every line goes into the new text as it is, but a run block's end and its commands, which
    # follow the output of the command before them, and the output that record mode replaces.
    if [ $in_block -eq 1 ] && [ "$mode" = run ]; then
      if [[ "$line" != '```' && "$line" != '$ '* ]] && { [ -z "$cmd" ] || [ "$check_output" = 0 ]; }; then
        keep "$line"
      fi
    else
      keep "$line"
    fi
    if [ $in_block -eq 1 ]; then
      if [[ "$line" == '```' ]]; then
        in_block=0
        if [ "$mode" = run ]; then
          [ -n "$cmd" ] && run_one "$doc" "$cmd_line" "$status" "$check_output" "$cmd" "$expected"
          keep "$line"
          [ $cmd_line -eq 0 ] && fail "$doc" "$mode_line" "a run block without a command"
        elif [ "$mode" = file ]; then
          if [ ! -f "$src/$file_path" ]; then
            fail "$doc" "$mode_line" "no file $file_path in the repository"
          elif ! cmp -s "$block" "$src/$file_path"; then
            fail "$doc" "$mode_line" "the block differs from $file_path (- text, + file):"
            diff -u "$block" "$src/$file_path" | tail -n +3 | head -40 | sed 's/^/    /' >&2
          fi
        fi
        mode=""
      elif [ "$mode" = run ]; then
        if [[ "$line" == '$ '* ]]; then
          [ -n "$cmd" ] && run_one "$doc" "$cmd_line" "$status" "$check_output" "$cmd" "$expected"
          keep "$line"
          cmd=${line#'$ '} cmd_line=$n
          : >"$expected"
        elif [ -z "$cmd" ]; then
          fail "$doc" "$n" "output before the first command of a run block"
        else
          printf '%s\n' "$line" >>"$expected"
        fi
      else
        printf '%s\n' "$line" >>"$block"
      fi
      continue
    fi
    if [ "$mode" = table ]; then
      if [ -z "$line" ] && [ "$rows" -eq 0 ]; then continue; fi
      if [[ "$line" == '|'* ]]; then
        rows=$((rows + 1))
        while IFS= read -r span; do
          span=${span#\`} span=${span%\`}
          : >"$expected"
          run_one "$doc" "$n" 0 0 "$span" "$expected"
          ((ran++))
        done < <(last_cell "$line" | grep -oE '`compass-(sim|replay|calfile) [^`]*`')
        continue
      fi
      [ "$ran" -eq 0 ] && fail "$doc" "$mode_line" "a run table without a tool command"
      mode=""
    fi
    if [ -n "$mode" ]; then
      if [[ "$line" == '```'* ]]; then
        in_block=1 cmd="" cmd_line=0
        : >"$block"
        continue
      fi
      [ -n "$line" ] && { fail "$doc" "$mode_line" "the marker is not followed by a fenced block"; mode=""; }
      continue
    fi
    if [[ "$line" =~ ^'<!-- run'(' status '([0-9]+))?(' any output')?' -->'$ ]]; then
      mode=run mode_line=$n status=${BASH_REMATCH[2]:-0}
      check_output=1
      [ -n "${BASH_REMATCH[3]}" ] && check_output=0
    elif [[ "$line" == '<!-- run table -->' ]]; then
      mode=table mode_line=$n ran=0 rows=0
    elif [[ "$line" =~ ^'<!-- file: '([^ ]+)' -->'$ ]]; then
      mode=file mode_line=$n file_path=${BASH_REMATCH[1]}
    elif [[ "$line" == '<!-- run'* || "$line" == '<!-- file'* ]]; then
      fail "$doc" "$n" "a marker this check does not know: $line"
    fi
  done <"$doc"
  [ $in_block -eq 1 ] && fail "$doc" "$n" "a fenced block that does not end"
  [ "$mode" = table ] && [ "$ran" -eq 0 ] && fail "$doc" "$mode_line" "a run table without a tool command"
  if [ $recording -eq 1 ] && [ $in_block -eq 0 ] && ! cmp -s "$copy" "$doc"; then
    cp "$copy" "$doc" && echo "check_docs: recorded the outputs of $doc"
  fi
done

if [ $failures -ne 0 ]; then
  echo "check_docs: $failures example(s) do not hold" >&2
  exit 1
fi
echo "check_docs: every example holds (${docs[*]})"
