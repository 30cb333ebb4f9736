#!/usr/bin/env bash
# Whole runs of the zanthe2 program against sox and oggenc on the same 60 s
# files, one core each (taskset), measured in the same hyperfine run. Each
# pair does the same work: the same input file, a WAVE (or Ogg) file out, no
# dither on sox's side (the engine does not dither).
# Usage: bench/cli_vs_peers.sh ZANTHE2 [CPU] [RUNS]
# Prints one line a pair: our mean, the peer's mean, and peer/ours (the
# speed-up; above 1 is faster than the peer), in wall and in CPU time.
set -euo pipefail
Z=$(readlink -f "$1")
CPU=${2:-2}
RUNS=${3:-20}
for tool in hyperfine sox oggenc taskset python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
# The files live in memory (/dev/shm) where there is one: the program syncs
# each finished output to the disk before putting it in place, which sox and
# oggenc do not, and a disk's flush would swamp the coding measured here.
work=$(mktemp -d -p "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Speech-like and music-like material: a sweep over noise.
sox -D -n -r 8000 -c 1 -b 16 in8k.wav synth 60 pinknoise synth 60 sine mix 200-3400 gain -6
sox -D -n -r 44100 -c 2 -b 16 in44.wav synth 60 pinknoise synth 60 sine mix 200-8000 gain -6
sox -D in8k.wav -e a-law alaw.wav
sox -D in8k.wav -e u-law ulaw.wav
sox -D in8k.wav -e gsm-full-rate gsm.wav

# pair NAME "OURS" "PEER"
pair() {
  local name=$1 ours=$2 peer=$3
  hyperfine -N -w 3 -r "$RUNS" --export-json "$name.json" \
    "taskset -c $CPU $ours" "taskset -c $CPU $peer" >/dev/null 2>&1
  python3 - "$name" "$name.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[2]))["results"]
a, b = r[0]["mean"] * 1000, r[1]["mean"] * 1000
# CPU time (user + system) too: on a loaded machine the wall time also counts
# the waits for the core.
ca, cb = ((x["user"] + x["system"]) * 1000 for x in r)
print(f"{sys.argv[1]:<26} wall: ours {a:7.2f} ms, peer {b:7.2f} ms, peer/ours {b / a:5.2f}   "
      f"cpu: ours {ca:7.2f} ms, peer {cb:7.2f} ms, peer/ours {cb / ca:5.2f}")
EOF
}

pair "A-law encode" "$Z encode -q -f alaw in8k.wav o.wav" "sox -D in8k.wav -e a-law p.wav"
pair "A-law decode" "$Z decode -q alaw.wav o.wav" "sox -D alaw.wav -e signed -b 16 p.wav"
pair "u-law encode" "$Z encode -q -f ulaw in8k.wav o.wav" "sox -D in8k.wav -e u-law p.wav"
pair "u-law decode" "$Z decode -q ulaw.wav o.wav" "sox -D ulaw.wav -e signed -b 16 p.wav"
pair "GSM encode" "$Z encode -q -f gsm in8k.wav o.wav" "sox -D in8k.wav -e gsm-full-rate p.wav"
pair "GSM decode" "$Z decode -q gsm.wav o.wav" "sox -D gsm.wav -e signed -b 16 p.wav"
pair "44.1k stereo -> 8k u-law" "$Z encode -q -f ulaw -r 8000 -c 1 in44.wav o.wav" \
  "sox -D in44.wav -r 8000 -c 1 -e u-law p.wav"
pair "Ogg, oggenc's defaults" "$Z encode -q -f ogg in44.wav o.ogg" "oggenc -Q in44.wav -o p.ogg"
