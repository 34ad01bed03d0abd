#!/usr/bin/env bash
# The built publisher as a person runs it: make the sample game, serve it,
# ask every route with curl, check what comes back with md5sum, openssl and
# 7z, write a deploy.conf, then stop it by pid.
# Usage: publisher_cli.sh <publisher program> <work folder>
# Answers are read whole before they are matched: a reader that stops early
# would fail curl (and the pipeline) with a broken pipe.
set -euo pipefail
publisher=$1
work=$2
mkdir -p "$work"
sample="$work/sample"
state=$(mktemp -d "$work/state.XXXXXX")
scratch=$(mktemp -d "$work/scratch.XXXXXX")
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null || true
  rm -rf "$state" "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8

"$publisher" make-sample-game --out "$sample" >/dev/null
"$publisher" serve --root "$sample" --state "$state" --preset fresh 2>"$scratch/serve.log" &
pid=$!
for _ in $(seq 1 200); do
  [[ -s "$state/state.json" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "serve ended early: $(cat "$scratch/serve.log")"
  sleep 0.1
done
[[ -s "$state/state.json" ]] || fail "no state file within 20 s"

field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval("d"+sys.argv[2]))' "$1" "$2"; }
st="$state/state.json"
ca=$(field "$st" '["ca_file"]')
[[ "$(field "$st" '["pid"]')" == "$pid" ]] || fail "state pid"
url() { field "$st" "[\"urls\"][\"$1\"]"; }
c() { curl -sS --max-time 20 --cacert "$ca" "$@"; }

# Version service, signed here with openssl.
signing=7e57c0de5f0c1e2d3b4a69788796a5b4
ts=1700000000
sign=$(printf '%s' "key1.6.0.06828${ts}${signing}" | openssl md5 -r | cut -d' ' -f1)
form=(-H 'Content-Type: application/x-www-form-urlencoded' -H 'User-Agent: Mozilla/5.0 Pelloran' -H 'X-Requested-With: keep-alive')
c "${form[@]}" --data "downloader_key=key&downloader_version=1.6.0.0&game_id=6828&timestamp=$ts&sign=$sign" \
  "$(url v1)/sdk/pc/config/pkgVerCheck" > "$scratch/version.json"
[[ "$(field "$scratch/version.json" '["data"]["game_version"]')" == "1.0.0" ]] || fail "version answer"
status=$(c -o /dev/null -w '%{http_code}' "${form[@]}" --data "downloader_key=key&downloader_version=1.6.0.0&game_id=6828&timestamp=$ts&sign=0$sign" "$(url v2)/sdk/pc/config/pkgVerCheck")
[[ "$status" == 403 ]] || fail "wrong sign answered $status"

# Launcher information.
lsign=$(printf '%s' "key6828en${ts}${signing}" | openssl md5 -r | cut -d' ' -f1)
c "${form[@]}" --data "downloader_key=key&game_id=6828&lang=en&timestamp=$ts&sign=$lsign" \
  "$(url v3)/sdk/pc/launcher/info" > "$scratch/info.json"
bg=$(field "$scratch/info.json" '["data"]["launcher_background"]["url"]')
bgmd5=$(field "$scratch/info.json" '["data"]["launcher_background"]["md5"]')
c -o "$scratch/bg.png" "$bg"
[[ "$(md5sum < "$scratch/bg.png" | cut -d' ' -f1)" == "${bgmd5,,}" ]] || fail "background md5"

# Feature flags, collector, web.
flags=$(c "$(url flags)/sdk-hot-deploy/featureFlag/client/config?channelId=2007&gameId=6828")
[[ "$flags" == *'"silent_nettry_switch_6828":"0"'* ]] || fail "flags"
body='{"logs":[{"kvs":{"event_id":"cli.check.show","extensions":"","page_name":"cli"},"level":2,"log_id":"a","trace_id":"b","ts":1}]}'
lsig=$(printf '%s' "$body" | openssl dgst -sha256 -binary | base64 -w0)
c -H 'Content-Type: application/json' -H 'L-App-Id: test-app-id' -H 'L-Topic-Id: test-topic-id' -H "L-Sign: $lsig" \
  --data "$body" "$(url collector)/collector/api/report" >/dev/null
events=$(c "$(url admin)/_admin/events")
[[ "$events" == *'"cli.check.show"'* ]] || fail "event not listed"
status=$(c -o /dev/null -w '%{http_code}' -I "$(url web)/")
[[ "$status" == 200 ]] || fail "web answered $status"

# Network check: decipher with openssl under the template's pass phrase.
c -H 'Content-Type: application/x-www-form-urlencoded' --data 'gameId=6828' "$(url netcheck)/netcheck/config/safe" > "$scratch/netcheck.json"
key=$(printf '%s' 'test-netcheck-pass-phrase-37-chars-xx' | openssl sha1 -r | cut -c1-32)
field "$scratch/netcheck.json" '["data"]' | openssl enc -d -aes-128-ecb -K "$key" -a -A > "$scratch/netcheck.txt"
grep -q '"configs"' "$scratch/netcheck.txt" || fail "netcheck plaintext"

# CDN and mirror: every file of 1.0.0 by its manifest MD5, packages tested and extracted.
python3 - "$sample/manifest.json" > "$scratch/files.txt" <<'PY'
import json, sys, urllib.parse
m = json.load(open(sys.argv[1]))
for name, e in sorted(m["versions"]["1.0.0"]["files"].items()):
    print(e["md5"] + " " + urllib.parse.quote(name))
PY
while read -r md5 path; do
  got=$(c "$(url cdn)/files/1.0.0/$path" | md5sum | cut -d' ' -f1)
  [[ "$got" == "$md5" ]] || fail "md5 of $path"
done < "$scratch/files.txt"
for v in 1.0.0 1.1.0; do
  c -o "$scratch/full_$v.7z" "$(url mirror)/game/full/Sablethorn_${v}_full.7z"
  7z t "$scratch/full_$v.7z" >/dev/null || fail "7z t $v"
  7z x -y -o"$scratch/x_$v" "$scratch/full_$v.7z" >/dev/null
  diff -r "$scratch/x_$v" "$sample/files/$v" || fail "tree $v"
done
c -o "$scratch/diff.7z" "$(url cdn)/game/diff/Sablethorn_1.0.0_1.1.0_sdk_diff.7z"
7z x -y -o"$scratch/x_1.0.0" "$scratch/diff.7z" >/dev/null
diff -r "$scratch/x_1.0.0" "$sample/files/1.1.0" || fail "1.0.0 plus the diff"
status=$(c -o /dev/null -w '%{http_code}' --path-as-is "$(url cdn)/files/../manifest.json")
[[ "$status" == 404 ]] || fail "path outside the root answered $status"

# Admin: scenario switch and a refused body.
scenario=$(c -H 'Content-Type: application/json' --data '{"preset":"diff-update"}' "$(url admin)/_admin/scenario")
[[ "$scenario" == *'"1.1.0"'* ]] || fail "scenario"
status=$(c -o /dev/null -w '%{http_code}' --data '{' "$(url admin)/_admin/scenario")
[[ "$status" == 400 ]] || fail "bad admin JSON answered $status"
log=$(c "$(url admin)/_admin/log")
[[ "$log" == *'"listener"'* ]] || fail "log"
counters=$(c "$(url admin)/_admin/counters")
[[ "$counters" == *'"sign_failures" : 1'* ]] || fail "counters: $counters"

# deploy.conf for a launcher.
"$publisher" write-deploy-conf --state "$state" --out "$scratch/deploy.conf"
[[ "$(stat -c %a "$scratch/deploy.conf")" == 600 ]] || fail "deploy.conf mode"
grep -q "^api_host_1=127.0.0.1:$(field "$st" '["ports"]["v1"]')$" "$scratch/deploy.conf" || fail "deploy.conf host"

# SIGTERM: exit 0 within 2 s, ports closed, state file gone.
admin=$(url admin)
kill -TERM "$pid"
for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 2 s after SIGTERM"
rc=0; wait "$pid" || rc=$?
pid=
[[ "$rc" == 0 ]] || fail "exit status $rc after SIGTERM"
curl -s --max-time 2 "$admin/_admin/log" >/dev/null && fail "admin port still open"
[[ ! -e "$st" ]] || fail "state file left behind"
# SIGINT stops a second one the same way (a shell starts it with SIGINT ignored).
"$publisher" serve --root "$sample" --state "$state" 2>"$scratch/serve2.log" &
pid=$!
for _ in $(seq 1 200); do [[ -s "$st" ]] && break; sleep 0.1; done
[[ -s "$st" ]] || fail "second serve wrote no state file"
kill -INT "$pid"
for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 2 s after SIGINT"
rc=0; wait "$pid" || rc=$?
pid=
[[ "$rc" == 0 ]] || fail "exit status $rc after SIGINT"
echo "publisher_cli: 1 passed, 0 failed"
