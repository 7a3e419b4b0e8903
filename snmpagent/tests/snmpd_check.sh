#!/usr/bin/env bash
# snmpd_check.sh BUILD
#
# The status agent behind a real snmpd of its own (private configuration,
# free loopback port, private registry root), as a monitoring station sees
# it: encoders appear, stall, come back, leave and die; a real job's row;
# then test producers that send a 6000-byte datagram, a text cut after
# streamCount, bytes with NULs, nothing, a reply from another port and a
# late one, each row showing exactly the latest accepted reply; unknown
# identifiers and writes refused; stopping snmpd stops the agent.
# Ends with "snmpd check: passed".
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
BIN=$BUILD/bin
RAW=$BUILD/tests/snmp/raw_producer
SNMPD=$(command -v snmpd || echo /usr/sbin/snmpd)
VIEW=.1.3.6.1.4.1.32473.3
COL=$VIEW.1.1
# Bounds the agent promises: a cycle each second, a silent producer 1 s.
WITHIN=3

D=$(mktemp -d "${TMPDIR:-/tmp}/snmpd_check.XXXXXX") || exit 1
KEY=$D/reg/SOFTWARE/Tessaro/QN_Agent/CurrentVersion
# The tools keep their own state here, not in /var/lib/snmp.
export SNMP_PERSISTENT_DIR=$D/persist
mkdir -p "$D/reg" "$D/persist" "$D/replies" "$D/demo"
PIDS=()
SNMPD_PID=

cleanup() {
  local p
  for p in "${PIDS[@]}"; do
    kill -CONT "$p" 2>/dev/null
    kill "$p" 2>/dev/null
  done
  [ -n "$SNMPD_PID" ] && kill "$SNMPD_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$D"
}
trap cleanup EXIT

fail() {
  echo "snmpd check: FAILED: $*"
  if [ -f "$D/snmpd.log" ]; then
    echo "--- snmpd log (last lines)"
    grep -v -e '^Cannot ' -e '^Did not find' -e '^Unlinked OID' -e '^Undefined identifier' "$D/snmpd.log" | tail -n 15
  fi
  exit 1
}

free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

P=$(free_udp_port)
snmp_get() { snmpget -v2c -c public -On -t 2 -r 2 "127.0.0.1:$P" "$@" 2>&1; }
snmp_walk() { snmpwalk -v2c -c public -On -t 2 -r 2 "$@" "127.0.0.1:$P" "$VIEW" 2>&1; }

# until SECONDS COMMAND...: runs the command every 0.1 s until it succeeds.
until_ok() {
  local limit=$1
  shift
  local end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -le "$end" ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

value_is() { # OID EXPECTED-TEXT-AFTER-" = "
  [ "$(snmp_get "$1")" = "$1 = $2" ]
}

row_count() { snmp_walk | grep -c "^$COL\.[0-9]*\.$1 = "; }
row_listed() { [ "$(row_count "$1")" -eq 142 ]; }
row_gone() { [ "$(row_count "$1")" -eq 0 ]; }

# start_producer NAME COMMAND...: runs a producer with its output in
# $D/NAME.out and waits for its first line.
start_producer() {
  local name=$1
  shift
  "$@" > "$D/$name.out" 2>&1 &
  PIDS+=($!)
  until_ok 30 grep -q . "$D/$name.out" || fail "$name printed nothing"
}

requests_served() { # NAME N
  grep -q "^request $2\$" "$D/$1.out"
}

# ---- snmpd with the agent's view ----
printf 'registry.root=%s\n' "$D/reg" > "$D/q.cfg"
{
  printf 'agentaddress udp:127.0.0.1:%s\n' "$P"
  printf 'rocommunity public 127.0.0.1\n'
  printf 'pass_persist %s %s --config %s\n' "$VIEW" "$BIN/qn_agent_passpersist" "$D/q.cfg"
} > "$D/snmpd.conf"
"$SNMPD" -f -Lo -C -c "$D/snmpd.conf" -p "$D/pid" > "$D/snmpd.log" 2>&1 &
SNMPD_PID=$!

# The first request below the view starts the host, and with it the agent.
warm() { snmp_get "$COL.1.5446" | grep -q "No Such"; }
until_ok 20 warm || fail "snmpd does not answer below the view: $(snmp_get "$COL.1.5446")"
until_ok "$WITHIN" test -s "$KEY/client_port" || fail "client_port was not written"
CLIENT_PORT=$(cat "$KEY/client_port")
echo "agent answers on port $CLIENT_PORT"
HOST_PID=$(pgrep -P "$SNMPD_PID" -f qn_agent_passpersist)
[ -n "$HOST_PID" ] || fail "no pass_persist host under snmpd"

# ---- a producer with a set status ----
export MPEG4_CONFIG=$D/q.cfg
start_producer first "$BIN/qn_status_producer" --set cpuUsage=37 --set inputFile=/media/in.avi
FIRST=$(sed -n 's/^status link on port \([0-9]*\)$/\1/p' "$D/first.out")
[ -n "$FIRST" ] || fail "first producer: $(cat "$D/first.out")"
echo "producer on port $FIRST"
until_ok "$WITHIN" value_is "$COL.2.$FIRST" 'STRING: "/media/in.avi"' || fail "column 2: $(snmp_get "$COL.2.$FIRST")"
value_is "$COL.1.$FIRST" "Gauge32: 37" || fail "column 1: $(snmp_get "$COL.1.$FIRST")"
LINES=$(snmp_walk | wc -l)
[ "$LINES" -eq 142 ] || fail "walk of one producer has $LINES lines"
snmp_walk | grep -q "OID not increasing" && fail "walk reports OID not increasing"
for oid in "$COL.143.$FIRST" "$COL.1.9999" "$COL.0.$FIRST" "$VIEW.2"; do
  snmp_get "$oid" | grep -q "No Such" || fail "$oid: $(snmp_get "$oid")"
done
if snmpset -v2c -c public -t 2 -r 1 "127.0.0.1:$P" "$COL.1.$FIRST" u 5 > "$D/set.out" 2>&1; then
  fail "snmpset succeeded: $(cat "$D/set.out")"
fi
value_is "$COL.1.$FIRST" "Gauge32: 37" || fail "column 1 after set: $(snmp_get "$COL.1.$FIRST")"
echo "one producer: 142 variables, unknown identifiers and writes refused"

# ---- a stalled producer is cleared, and comes back ----
kill -STOP "${PIDS[0]}"
stalled() { value_is "$COL.1.$FIRST" "Gauge32: 0" && value_is "$COL.2.$FIRST" '""'; }
until_ok "$WITHIN" stalled || fail "stopped producer: $(snmp_get "$COL.1.$FIRST" "$COL.2.$FIRST")"
row_listed "$FIRST" || fail "stopped producer's row is not listed"
kill -CONT "${PIDS[0]}"
until_ok "$WITHIN" value_is "$COL.1.$FIRST" "Gauge32: 37" || fail "continued producer: $(snmp_get "$COL.1.$FIRST")"
echo "stopped producer cleared and back"

# ---- a second producer joins and leaves; a killed one stays ----
start_producer second "$BIN/qn_status_producer" --set cpuUsage=12 --set inputFile=/media/two.avi
SECOND=$(sed -n 's/^status link on port \([0-9]*\)$/\1/p' "$D/second.out")
[ -n "$SECOND" ] || fail "second producer: $(cat "$D/second.out")"
SECOND_PID=${PIDS[1]}
until_ok "$WITHIN" row_listed "$SECOND" || fail "second producer's rows did not appear"
snmp_walk > "$D/walk2.txt"
[ "$(wc -l < "$D/walk2.txt")" -eq 284 ] || fail "walk of two producers has $(wc -l < "$D/walk2.txt") lines"
python3 "$HERE/snmpd_replies.py" check "$D/walk2.txt" "$D/replies" "$FIRST=any" "$SECOND=any" ||
  fail "two producers are not walked column-major"
until_ok "$WITHIN" value_is "$COL.2.$SECOND" 'STRING: "/media/two.avi"' || fail "second producer's column 2"
kill "$SECOND_PID"
until_ok "$WITHIN" row_gone "$SECOND" || fail "second producer's rows stay after SIGTERM"
start_producer third "$BIN/qn_status_producer" --set cpuUsage=13 --set inputFile=/media/three.avi
THIRD=$(sed -n 's/^status link on port \([0-9]*\)$/\1/p' "$D/third.out")
[ -n "$THIRD" ] || fail "third producer: $(cat "$D/third.out")"
until_ok "$WITHIN" value_is "$COL.1.$THIRD" "Gauge32: 13" || fail "third producer's column 1"
{
  kill -9 "${PIDS[2]}"
  wait "${PIDS[2]}"
} 2>/dev/null
# Its registration outlives it, but no socket holds its port any more: the
# row goes, and the live producer's stays.
until_ok "$WITHIN" row_gone "$THIRD" || fail "killed producer's row stays: $(snmp_get "$COL.1.$THIRD")"
test -e "$KEY/server.$THIRD" || fail "killed producer's registration was removed"
row_listed "$FIRST" || fail "first producer's row went with the killed one"
value_is "$COL.1.$FIRST" "Gauge32: 37" || fail "column 1 beside the killed producer: $(snmp_get "$COL.1.$FIRST")"
rm -f "$KEY/server.$THIRD"
echo "producers join, leave, and a killed one's row goes while its registration stays"

# ---- a real job's row ----
"$SOURCE/tools/demo/make_clip.sh" "$D/demo" || fail "make_clip.sh"
start_producer job "$BIN/qn_status_producer" -j "$SOURCE/tools/demo/e2e_h264_amrnb.xml" \
  -i "$D/demo/clip.hdr" -o "$D/demo/snmp.3gp"
JOB=$(sed -n 's/^status link on port \([0-9]*\)$/\1/p' "$D/job.out")
[ -n "$JOB" ] || fail "job producer: $(cat "$D/job.out")"
until_ok 120 grep -q "Encoding done." "$D/job.out" || fail "the job did not finish: $(tail -n 3 "$D/job.out")"
SIZE=$(stat -c %s "$D/demo/snmp.3gp")
job_row() {
  value_is "$COL.2.$JOB" "STRING: \"$D/demo/clip.hdr\"" &&
    value_is "$COL.7.$JOB" "STRING: \"$D/demo/snmp.3gp\"" &&
    value_is "$COL.12.$JOB" "Gauge32: $SIZE" &&
    value_is "$COL.13.$JOB" "Gauge32: 384000" &&
    value_is "$COL.14.$JOB" "Gauge32: 1" &&
    value_is "$COL.15.$JOB" 'STRING: "12.2 kbps AMR Narrow Band "' &&
    value_is "$COL.16.$JOB" 'STRING: "amrnb"' &&
    value_is "$COL.17.$JOB" "Gauge32: 12200" &&
    value_is "$COL.21.$JOB" 'STRING: "H.264"' &&
    value_is "$COL.22.$JOB" 'STRING: "h264"' &&
    value_is "$COL.23.$JOB" "Gauge32: 371800"
}
until_ok "$WITHIN" job_row || fail "job row: $(snmp_get "$COL.2.$JOB" "$COL.7.$JOB" "$COL.12.$JOB" "$COL.13.$JOB" \
  "$COL.14.$JOB" "$COL.15.$JOB" "$COL.16.$JOB" "$COL.17.$JOB" "$COL.21.$JOB" "$COL.22.$JOB" "$COL.23.$JOB")"
echo "job row: input, output, size $SIZE, rates and codec names as the job ran"
kill "${PIDS[3]}"
until_ok "$WITHIN" row_gone "$JOB" || fail "job producer's rows stay"

# ---- producers that send given bytes ----
python3 "$HERE/snmpd_replies.py" make "$D/replies" || fail "reply files"
# Eight free ports in ascending order: the agent asks them in this order,
# so the silent one follows the late one and hears its late reply first.
RAW_PORTS=()
port=7400
while [ ${#RAW_PORTS[@]} -lt 8 ] && [ $port -lt 10000 ]; do
  if python3 -c "import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('127.0.0.1',$port))" 2>/dev/null; then
    RAW_PORTS+=($port)
  fi
  port=$((port + 1))
done
[ ${#RAW_PORTS[@]} -eq 8 ] || fail "no free ports for the test producers"
R=$D/replies
RAW_ARGS=("$R/first $R/exact" "$R/first $R/big" "$R/first $R/cut" "$R/first $R/nul" "$R/first +$R/late" "$R/first -"
  "$R/first @$R/other" "$R/second")
RAW_EXPECT=(exact zero cut nul zero zero zero second)
# While the first reply is the latest, the row shows it (unless the next
# request was quicker than this look).
# shellcheck disable=SC2086
start_producer raw0 "$RAW" --config "$D/q.cfg" --port "${RAW_PORTS[0]}" ${RAW_ARGS[0]}
until_ok 10 requests_served raw0 1 || fail "the agent did not ask the first test producer"
first_reply() {
  value_is "$COL.1.${RAW_PORTS[0]}" "Gauge32: 1000" && value_is "$COL.18.${RAW_PORTS[0]}" "Gauge32: 1017" &&
    value_is "$COL.3.${RAW_PORTS[0]}" 'STRING: "first-audioDevice"'
}
first_reply || requests_served raw0 2 || fail "first reply: $(snmp_get "$COL.1.${RAW_PORTS[0]}")"
for i in 1 2 3 4 5 6 7; do
  # shellcheck disable=SC2086
  start_producer "raw$i" "$RAW" --config "$D/q.cfg" --port "${RAW_PORTS[$i]}" ${RAW_ARGS[$i]}
done
# Three cycles: every producer has sent its last kind of reply at least
# twice, so a stale value would show.
for i in 0 1 2 3 4 5 6 7; do
  until_ok 40 requests_served "raw$i" 3 || fail "test producer $i was asked $(grep -c ^request "$D/raw$i.out") times"
done
snmp_walk -Ox > "$D/walk4.txt"
grep -q "OID not increasing" "$D/walk4.txt" && fail "walk reports OID not increasing"
EXPECT=("$FIRST=any")
for i in 0 1 2 3 4 5 6 7; do
  EXPECT+=("${RAW_PORTS[$i]}=${RAW_EXPECT[$i]}")
done
python3 "$HERE/snmpd_replies.py" check "$D/walk4.txt" "$R" "${EXPECT[@]}" || fail "test producers' rows"
echo "test producers: 5000 bytes read whole, 6000-byte datagram, cut text, NULs, silence, other port and late reply each as accepted"
for oid in "$COL.143.${RAW_PORTS[0]}" "$COL.1.9999" "$VIEW.4"; do
  snmp_get "$oid" | grep -q "No Such" || fail "$oid: $(snmp_get "$oid")"
done
value_is "$COL.1.$FIRST" "Gauge32: 37" || fail "column 1 at the end: $(snmp_get "$COL.1.$FIRST")"
[ "$(pgrep -P "$SNMPD_PID" -f qn_agent_passpersist)" = "$HOST_PID" ] || fail "the host was restarted"

# ---- stopping snmpd stops the agent ----
kill "$SNMPD_PID"
wait "$SNMPD_PID" 2>/dev/null
SNMPD_PID=
until_ok "$WITHIN" test ! -e "$KEY/client_port" || fail "client_port stays after snmpd stopped"
"$BIN/qn_status_producer" > "$D/after.out" 2>&1 &
PIDS+=($!)
until_ok 10 grep -q . "$D/after.out"
grep -q "^status link off$" "$D/after.out" || fail "producer after the agent: $(cat "$D/after.out")"
echo "snmpd check: passed"
