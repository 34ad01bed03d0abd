# Sourced by the benchmark scripts: every step ends within a bound, and one
# that overruns says which step it was instead of hanging the run.
#
#   bounded SECONDS LABEL CMD...   runs CMD; past SECONDS it is ended
#                                  (SIGTERM, SIGKILL 10 s later), "bench:
#                                  LABEL did not end within SECONDS s" goes to
#                                  standard error and the status is non-zero.
#   read_line SECONDS LABEL FD VAR reads one line from FD into VAR, or fails
#                                  with "bench: LABEL gave no line within ...".
bounded() {
  local limit=$1 label=$2 rc=0
  shift 2
  timeout -k 10 "$limit" "$@" || rc=$?
  if ((rc == 124 || rc == 137)); then
    echo "bench: $label did not end within $limit s" >&2
  elif ((rc != 0)); then
    echo "bench: $label failed (exit $rc)" >&2
  fi
  return "$rc"
}

read_line() {
  local limit=$1 label=$2 fd=$3
  if ! IFS= read -r -t "$limit" "$4" <&"$fd"; then
    echo "bench: $label gave no line within $limit s" >&2
    return 1
  fi
}
