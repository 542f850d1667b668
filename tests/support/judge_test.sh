#!/usr/bin/env bash
# The verdicts of scripts/judge-run.sh on canned runs: each case's program
# prints the given standard output and error (printf %b escapes) and ends
# with the given status; the judge must pass it, fail it, or (--status) end
# with the status given, its streams as the case names them.
# Usage: judge_test.sh JUDGE
set -u
judge=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/judge-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

summary='[==========] 2 tests from 1 test suite ran. (4 ms total)\n[  PASSED  ] 2 tests.\n'
gtest_failed='[  FAILED  ] A.B (1 ms)\n[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n'
# What Wine printed for crashes (under WINEDEBUG=-all,err+seh,warn+seh), and
# for exceptions that are no crash.
page_fault='wine: Unhandled page fault on write access to 00000010 at address 0040165D'
page_fault+=' (thread 0250), starting debugger...\n'
stack_overflow='wine: Unhandled stack overflow at address 0040B673 (thread 0280), starting'
stack_overflow+=' debugger...'
debugger='Unhandled exception: page fault on write access to 0x00000010 in 32-bit code'
debugger+=' (0x004016dc).\n'
seh='0124:warn:seh:dispatch_exception'
detach_fault="$seh EXCEPTION_ACCESS_VIOLATION exception (code=c0000005) raised\n"
seh_error='0188:err:seh:setup_exception stack overflow 2104 bytes addr 0x7bc5ca07\n'
lost_server='wine client error:0: write: Bad file descriptor\n'
cxx_throw="$seh unknown exception (code=20474343) raised\n"
ctrl_c="$seh DBG_CONTROL_C exception (code=40010005) raised\n"
debug_string="$seh \"test.cpp:531: Skipped\\\\nno /dev/full here\"\n"
header='line=header: all checks held'
plx_list='line=PLX API 7.2.5;PLX platform: simulated (plxsim.dll)'
# case|verdict|mode|status|stdout|stderr; the mode gtest, status, or line=TEXT[;TEXT]
cases=(
  "a passed run|pass|gtest|0|$summary|"
  "its summary in CR LF|pass|gtest|0|[  PASSED  ] 1 test.\r\n|"
  "a C++ exception, 64-bit|pass|gtest|0|$summary|$cxx_throw"
  "a skip's debug string|pass|gtest|0|$summary|$debug_string"
  "a Ctrl-C|pass|gtest|0|$summary|$ctrl_c"
  "a return 0 after a failed test|fail|gtest|0|$gtest_failed|"
  "a silent end before the summary|fail|gtest|0|[ RUN      ] A.B\n|"
  "no output at all|fail|gtest|0||"
  "status 1 after the summary|fail|gtest|1|$summary|"
  "a summary not GoogleTest's|fail|gtest|0|[  PASSED  ] 2 tests\n|"
  "a page fault at exit|fail|gtest|0|$summary|$page_fault"
  "a fault in a DLL's detach|fail|gtest|0|$summary|$detach_fault"
  "a lost Wine server|fail|gtest|0|$summary|$lost_server"
  "an error of the exception channel|fail|gtest|0|$summary|$seh_error"
  "the debugger's report|fail|gtest|0|$summary$debugger|"
  "a stack overflow, CR LF|fail|gtest|0|[  PASSED  ] 1 test.\r\n|$stack_overflow\r\n"
  "its line|pass|$header|0|header: all checks held\n|"
  "both lines, CR LF|pass|$plx_list|0|PLX API 7.2.5\r\nPLX platform: simulated (plxsim.dll)\r\n|"
  "one line of two|fail|$plx_list|0|PLX API 7.2.5\n|"
  "another line|fail|$header|0|header: 1 check failed\n|"
  "the line with more after it|fail|$header|0|header: all checks held, or not\n|"
  "the line with status 3|fail|$header|3|header: all checks held\n|"
  "the line and a detach fault|fail|$header|0|header: all checks held\n|$detach_fault"
  "status 0 handed on|0|status|0|boards: 1\n|"
  "status 2 handed on|2|status|2|\n|brizelctl: unknown command 'frobnicate'\n"
  "status 1 without the C++ exception's line|1|status|1|\n|brizelctl: init failed\n$cxx_throw"
  "a detach fault after status 1|70|status|1|\n|brizelctl: init failed\n$detach_fault"
  "a page fault after status 0|70|status|0|boards: 1\n|$page_fault"
  "the debugger's report after status 0|70|status|0|boards: 1\n$debugger|"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name verdict mode status out err <<<"$row"
  args=()
  case "$mode" in
  line=*)
    IFS=';' read -ra texts <<<"${mode#line=}"
    for t in "${texts[@]}"; do args+=(--line "$t"); done
    ;;
  *) args=("--$mode") ;;
  esac
  rc=0
  bash "$judge" "${args[@]}" -- bash -c 'printf "%b" "$1"; printf "%b" "$2" >&2; exit "$3"' \
    _ "$out" "$err" "$status" >"$work/out" 2>"$work/err" || rc=$?
  got=$([ "$rc" -eq 0 ] && echo pass || echo fail)
  case "$verdict" in
  pass | fail) ok=$([ "$got" = "$verdict" ] && echo 1 || echo 0) ;;
  *)
    # The streams as the program wrote them, less the exception channel's
    # lines, and on a crash the judge's own line after them.
    printf "%b" "$out" >"$work/want_out"
    printf "%b" "$err" | grep -Ev '^[0-9a-f]+:(err|warn):seh:' >"$work/want_err"
    [ "$verdict" != 70 ] ||
      grep '^judge-run: Wine reported a crash: ' "$work/err" >>"$work/want_err"
    ok=0
    [ "$rc" = "$verdict" ] && cmp -s "$work/out" "$work/want_out" &&
      cmp -s "$work/err" "$work/want_err" && ok=1
    got="status $rc"
    ;;
  esac
  if [ "$ok" -eq 1 ]; then
    echo "ok: $name: $verdict"
  else
    echo "WRONG: $name ($mode): expected $verdict, got $got"
    printf '  stdout: %q\n  stderr: %q\n' "$out" "$err"
    sed 's/^/  judge: /' "$work/out" "$work/err"
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "$failed of ${#cases[@]} verdicts wrong"
  exit 1
fi
echo "all ${#cases[@]} verdicts right"
