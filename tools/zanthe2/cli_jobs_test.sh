#!/usr/bin/env bash
# Everyday jobs through the zanthe2 program, each checked by an independent
# reader (sox, ffprobe, mpg123, oggdec, libsndfile through Python): float
# and multichannel input, WAVE files streamed to files and pipes, coded
# formats that follow the input, decoding that tells the format, the
# refusals, the MP3 bit-rate options and finding the MP3 encoder library.
# Usage: cli_jobs_test.sh ZANTHE2 PYTHON
set -uo pipefail
Z=$(readlink -f "$1")
PY=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"  # no registered MP3 library directory
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# run WANT_EXIT CMD...: runs the command, keeps its stderr in err.
run() {
  local want=$1
  shift
  "$@" >out 2>err
  local got=$?
  [[ $got == "$want" ]] || fail "'$*' exited $got, not $want: $(head -c 400 err)"
}
# close A B SECONDS: A and B within 20 ms.
close() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(d < 0.02 && d > -0.02) }'; }
probe() { ffprobe -v error -show_entries "$1" -of csv=p=0 "$2" | head -1; }
frames() { "$PY" -c 'import soundfile, sys; print(soundfile.info(sys.argv[1]).frames)' "$1"; }

sox -D -n -r 44100 -c 1 -b 16 m44.wav synth 10 sine 200-3000 vol 0.5 || { echo "sox cannot make the signals"; exit 1; }
sox -D -n -r 22050 -c 1 -b 16 m22.wav synth 3.3 sine 300-3000 vol 0.5
sox -D -n -r 8000 -c 1 -b 16 m8.wav synth 3.3 sine 300-3000 vol 0.5
sox -D -n -r 44100 -c 2 -b 16 st.wav synth 6 pinknoise vol 0.3

# Float WAVs (sox's and numpy's, 32 and 64 bits) encode to the audio of
# their 16-bit original within 1 LSB; values past full scale clip.
sox m22.wav -e floating-point -b 32 sox32.wav
sox m22.wav -e floating-point -b 64 sox64.wav
"$PY" - <<'EOF' || fail "numpy cannot write the float WAVs"
import numpy as np, soundfile as sf
x, rate = sf.read("m22.wav", dtype="int16")
for bits, dtype, sub in ((32, np.float32, "FLOAT"), (64, np.float64, "DOUBLE")):
    sf.write(f"np{bits}.wav", x.astype(dtype) / 32768, rate, subtype=sub)
sf.write("over.wav", np.array([1.5, -1.5, 0.99999, -1.0, 0.5], np.float32), 8000, subtype="FLOAT")
EOF
"$Z" encode --quiet --format pcm --bits 16 m22.wav ref.raw || fail "encode of the 16-bit WAV"
for f in sox32 sox64 np32 np64; do
  run 0 "$Z" encode --quiet --format pcm $f.wav $f.raw
  "$PY" - $f.raw <<'EOF' || fail "$f.wav: not the 16-bit audio within 1 LSB"
import numpy as np, sys
a = np.fromfile("ref.raw", "<i2").astype(int); b = np.fromfile(sys.argv[1], "<i2").astype(int)
assert len(a) == len(b) and np.abs(a).max() > 10000 and np.abs(a - b).max() <= 1, (len(a), len(b))
EOF
done
run 0 "$Z" encode --quiet --format pcm over.wav over.raw
[[ $(od -An -td2 -v over.raw | xargs) == "32767 -32768 32767 -32768 16384" ]] ||
  fail "float past full scale: $(od -An -td2 -v over.raw | xargs)"
# A loud MP3 decodes past full scale inside libsndfile: it is clipped there,
# never wrapped into clicks of the other sign (libsndfile's clipped read of
# the same file is the reference).
sox -n -r 44100 -c 1 square.wav synth 1 square 200 gain -0.1 2>/dev/null
lame --quiet -b 128 square.wav square.mp3
run 0 "$Z" encode --quiet --format pcm square.mp3 square.raw
"$PY" - <<'EOF' || fail "loud MP3 input: wrapped, not clipped"
import numpy as np, soundfile as sf
ours = np.fromfile("square.raw", "<i2").astype(int)
ref = sf.read("square.mp3", dtype="int16")[0].astype(int)
assert len(ours) == len(ref) and np.abs(ref).max() >= 32767, (len(ours), len(ref))
assert np.abs(ours - ref).max() <= 1, np.abs(ours - ref).max()
EOF

# WAVE files after a rate change: every reader takes the output's length;
# GSM says its byte rate at every rate.
for fmt in pcm alaw ulaw gsm adpcm dsp; do
  opts="--rate 8000"
  [[ $fmt == dsp ]] && opts=""
  run 0 "$Z" encode --quiet --format $fmt $opts m44.wav $fmt.wav
  d=$(probe format=duration $fmt.wav)
  close "$d" 10 || fail "$fmt: ffprobe says $d s for 10 s"
  [[ $fmt == dsp ]] && continue  # libsndfile does not read TrueSpeech
  n=$(frames $fmt.wav)
  (( n >= 80000 && n <= 80400 )) || fail "$fmt: libsndfile reads $n frames for 80000"
done
for rate in 16000 32000 48000; do
  run 0 "$Z" encode --quiet --format gsm --rate $rate m44.wav gsm$rate.wav
  avg=$(od -An -tu4 -j28 -N4 gsm$rate.wav | xargs)
  [[ $avg == $(( (rate * 65 + 160) / 320 )) ]] || fail "gsm at $rate Hz: $avg bytes per second"
  d=$(probe format=duration gsm$rate.wav)
  close "$d" 10 || fail "gsm at $rate Hz: ffprobe says $d s"
done

# The coded format follows the input; decoding writes the stream's own.
for job in "mp3 m22.wav 22050,1" "mp2 m22.wav 22050,1" "ogg m8.wav 8000,1" "ogg st.wav 44100,2" \
           "mp3 st.wav 44100,2" "alaw st.wav 44100,2" "adpcm st.wav 44100,2" "gsm m22.wav 8000,1"; do
  read -r fmt in want <<<"$job"
  ext=$fmt
  [[ $fmt == alaw || $fmt == adpcm || $fmt == gsm ]] && ext=wav
  run 0 "$Z" encode --quiet --format $fmt $in follow.$fmt.$ext
  got=$(probe stream=sample_rate,channels follow.$fmt.$ext)
  [[ $got == "$want" ]] || fail "encode $fmt of $in: $got, not $want"
done
sox -D -n -r 48000 -c 1 -b 16 m48.wav synth 1 sine 440
run 0 "$Z" encode --quiet --format adpcm m48.wav near.wav
[[ $(probe stream=sample_rate near.wav) == 44100 ]] || fail "adpcm of 48000 Hz: not the nearest rate 44100"
# At 64 kbit/s lame's frames hold its tag (at its 32 kbit/s default for
# 22050 Hz mono they are too small, and no decoder can trim).
lame --quiet -b 64 m22.wav lame22.mp3
oggenc -Q m8.wav -o ogg8.ogg
run 0 "$Z" decode ogg8.ogg ogg8.wav
grep -q "Ogg Vorbis, 8000 Hz, mono" err || fail "decode of Ogg does not say what it found: $(cat err)"
[[ $(probe stream=sample_rate,channels ogg8.wav) == 8000,1 ]] || fail "Ogg decoded to $(probe stream=sample_rate,channels ogg8.wav)"
[[ $(frames ogg8.wav) == 26400 ]] || fail "Ogg decoded to $(frames ogg8.wav) frames, not 26400"
oggdec -Q ogg8.ogg -o oggdec8.wav
[[ $(frames oggdec8.wav) == $(frames ogg8.wav) ]] || fail "oggdec gives $(frames oggdec8.wav) frames"
run 0 "$Z" decode lame22.mp3 lame22.wav
grep -q "MPEG-2 Layer III, 22050 Hz, mono" err || fail "decode of MP3 does not say what it found: $(cat err)"
[[ $(probe stream=sample_rate,channels lame22.wav) == 22050,1 ]] || fail "MP3 decoded to $(probe stream=sample_rate,channels lame22.wav)"
[[ $(frames lame22.wav) == 72765 ]] || fail "lame's MP3 decoded to $(frames lame22.wav) frames, not 72765"
# Behind an ID3v2 tag the stream is still found.
"$PY" -c '
import sys
body = b"TIT2" + (6).to_bytes(4, "big") + b"\0\0\0title" + bytes(300)
tag = b"ID3\x03\0\0" + bytes((len(body) >> s) & 0x7F for s in (21, 14, 7, 0)) + body
open("id3.mp3", "wb").write(tag + open("lame22.mp3", "rb").read())'
run 0 "$Z" decode id3.mp3 id3.wav
cmp -s id3.wav lame22.wav || fail "an ID3v2 tag changes the decoded audio"

# MPEG audio in a WAVE file (as ffmpeg writes it) decodes at its record's format.
ffmpeg -v error -y -i m22.wav -c:a libmp3lame -b:a 64k -f wav mp3.in.wav
run 0 "$Z" decode --quiet mp3.in.wav mp3.in.dec.wav
[[ $(probe stream=sample_rate,channels mp3.in.dec.wav) == 22050,1 ]] ||
  fail "MP3 in WAVE decoded to $(probe stream=sample_rate,channels mp3.in.dec.wav)"

# decode --format of the encoder's own WAVE file reads its data chunk; a
# format that contradicts the file's record is refused.
run 0 "$Z" decode --format gsm gsm.wav gsm.back.wav
run 0 "$Z" decode gsm.wav gsm.auto.wav
cmp -s gsm.back.wav gsm.auto.wav || fail "decode --format gsm of a GSM WAVE file differs from decode without it"
[[ $(frames gsm.back.wav) -le 80320 && $(frames gsm.back.wav) -ge 80000 ]] || fail "gsm WAVE decoded to $(frames gsm.back.wav) frames"
run 2 "$Z" decode --format alaw gsm.wav x.wav
grep -q "GSM 6.10" err || fail "the refusal does not say what the file holds: $(cat err)"
# WAVE_FORMAT_EXTENSIBLE (ffmpeg's 24-bit 96 kHz, sox's 32-bit) in both
# directions; 5.1 is mixed down to stereo with a note.
sox -D -n -r 96000 -c 2 -b 24 h.wav synth 1 sine 440 sine 660 vol 0.5
ffmpeg -v error -y -i h.wav -c:a pcm_s24le ext24.wav
sox -D -n -r 44100 -c 2 -b 32 ext32.wav synth 1 sine 440 vol 0.5
for f in ext24 ext32; do
  [[ $(od -An -tx2 -j20 -N2 $f.wav | xargs) == fffe ]] || fail "$f.wav is not WAVE_FORMAT_EXTENSIBLE"
  run 0 "$Z" decode $f.wav $f.dec.wav
  sox -D $f.wav -b 16 $f.sox.wav
  "$PY" - $f.dec.wav $f.sox.wav <<'EOF' || fail "$f.wav decodes to other audio than sox's"
import numpy as np, soundfile as sf, sys
a, ra = sf.read(sys.argv[1], dtype="int16"); b, rb = sf.read(sys.argv[2], dtype="int16")
assert ra == rb and a.shape == b.shape and np.abs(a.astype(int) - b).max() <= 1
EOF
done
sox -D -n -r 48000 -c 6 -b 24 six.wav synth 1 sine 440 sine 550 sine 660 sine 50 sine 770 sine 880 vol 0.15
ffmpeg -v error -y -i six.wav -c:a pcm_s24le six.ff.wav
run 0 "$Z" encode --format alaw six.ff.wav six.alaw.wav
grep -q "mixing the 6 channels of six.ff.wav down to stereo" err || fail "no note of the downmix: $(cat err)"
[[ $(probe stream=channels six.alaw.wav) == 2 ]] || fail "5.1 encoded to $(probe stream=channels six.alaw.wav) channels"
run 0 "$Z" encode --quiet --format alaw six.ff.wav six.q.wav
[[ ! -s err ]] || fail "--quiet still notes: $(cat err)"

# Undecodable input: exit 1 and a message, also under --quiet, and no file.
head -c 20000 /dev/urandom >random.bin
"$Z" encode --quiet --format g726 m8.wav m8.g726
for job in "auto random.bin" "mp3 random.bin" "mp3 m8.g726" "ogg lame22.mp3" "mp2 ogg8.ogg"; do
  read -r fmt in <<<"$job"
  rm -f none.wav
  run 1 "$Z" decode --quiet --format $fmt $in none.wav
  [[ -s err ]] || fail "decode --format $fmt $in: no message under --quiet"
  [[ $fmt == auto ]] || grep -q "no $fmt audio found in $in" err || fail "decode --format $fmt $in said: $(cat err)"
  [[ ! -e none.wav ]] || fail "decode --format $fmt $in left an output"
done
# The output is never the input; an extension nothing writes is refused.
cp m8.wav keep.wav
ln -s keep.wav link.wav
run 2 "$Z" encode --format pcm keep.wav link.wav
run 2 "$Z" decode keep.wav ./keep.wav
cmp -s keep.wav m8.wav || fail "naming the input as the output changed it"
for out in x.mp3 x.ogg2 noext; do
  run 2 "$Z" decode ogg8.ogg $out
  [[ ! -e $out ]] || fail "decode to $out wrote it"
done
run 0 "$Z" decode --quiet -t wav ogg8.ogg noext
[[ $(frames noext) == 26400 ]] || fail "-t wav did not write a WAVE file"
run 0 "$Z" decode --quiet ogg8.ogg ogg8.flac
[[ $(probe stream=codec_name ogg8.flac) == flac ]] || fail "a .flac output is $(probe stream=codec_name ogg8.flac)"

# Pipes: a WAVE stream on stdin is read as one; -t wav writes one to stdout.
cat m8.wav | "$Z" encode --quiet --format ulaw - - -t wav | sox -t wav - piped.wav 2>/dev/null ||
  fail "the u-law pipe to sox failed"
"$Z" encode --quiet --format ulaw m8.wav file.ulaw.wav
sox file.ulaw.wav -t raw file.ulaw.raw
sox piped.wav -t raw piped.raw
cmp -s file.ulaw.raw piped.raw || fail "u-law through pipes differs from the file's"
[[ $(probe stream=codec_name file.ulaw.wav) == pcm_mulaw ]] || fail "u-law file is $(probe stream=codec_name file.ulaw.wav)"
# A GSM stream of an odd byte count: no pad byte for readers to take as data.
"$Z" encode --quiet --format gsm m8.wav - -t wav | sox -t wav - piped.gsm.wav 2>sox.err
grep -q "frame size" sox.err && fail "sox reads a partial GSM frame at the end of a piped WAVE stream"
[[ $(soxi -s piped.gsm.wav) == 26560 ]] || fail "piped GSM holds $(soxi -s piped.gsm.wav) frames, not 26560"
"$Z" encode --quiet --format gsm m8.wav - -t wav | ffmpeg -v error -y -i - piped.gsm.ff.wav 2>ffmpeg.err
[[ ! -s ffmpeg.err ]] || fail "ffmpeg reading a piped GSM WAVE stream: $(cat ffmpeg.err)"
cat st.wav | "$Z" encode --quiet --format pcm - piped.pcm.raw
"$Z" encode --quiet --format pcm --rate 44100 --channels 2 st.wav file.pcm.raw
cmp -s piped.pcm.raw file.pcm.raw || fail "a WAVE file piped in is not read as the file is"
cat sox32.wav | "$Z" encode --quiet --format pcm --bits 16 - piped32.raw
cmp -s piped32.raw sox32.raw || fail "a float WAVE stream reads otherwise than the file"
"$Z" decode --quiet ogg8.ogg - -t wav | sox -t wav - pipe.dec.wav 2>/dev/null || fail "decode -t wav to a pipe"
[[ $(frames pipe.dec.wav) == 26400 ]] || fail "decoded WAVE stream holds $(frames pipe.dec.wav) frames"
"$Z" decode --quiet ogg8.ogg - -t wav >seekable.wav
cmp -s seekable.wav ogg8.wav || fail "a WAVE stream to a file on stdout is not the file's"

# MP3: lame's variable and average bit rates.
lame --quiet -V 2 m44.wav lame.v2.mp3
lame --quiet --abr 96 st.wav lame.abr.mp3
run 0 "$Z" encode --quiet --format mp3 --vbr-quality 2 m44.wav ours.v2.mp3
run 0 "$Z" encode --quiet --format mp3 --abr 96 st.wav ours.abr.mp3
run 0 "$Z" encode --quiet --format mp3 m44.wav ours.cbr.mp3
"$PY" - <<'EOF' || fail "MP3 bit rates are not lame's"
import os
s = {n: os.path.getsize(n) for n in ("lame.v2.mp3", "ours.v2.mp3", "lame.abr.mp3", "ours.abr.mp3", "ours.cbr.mp3")}
# Within 3 % of lame's for -V 2 (the same encoder settings, lame's frames
# but for its tag frame), 15 % for --abr; both away from the constant
# 128 kbit/s.
assert abs(s["ours.v2.mp3"] - s["lame.v2.mp3"]) < 0.03 * s["lame.v2.mp3"], s
assert abs(s["ours.abr.mp3"] - s["lame.abr.mp3"]) < 0.15 * s["lame.abr.mp3"], s
assert abs(s["ours.v2.mp3"] - s["ours.cbr.mp3"]) > 0.1 * s["ours.cbr.mp3"], s
EOF
# Our MP3 files carry the tag: other decoders give back exactly the input,
# and tell a variable-rate file's duration (the tag's frame count).
for opts in "" "--vbr-quality 2"; do
  run 0 "$Z" encode --quiet --format mp3 $opts m44.wav tagged.mp3
  mpg123 -q -w mpg123.wav tagged.mp3
  ffmpeg -v error -y -i tagged.mp3 ffmpeg.wav
  for f in mpg123.wav ffmpeg.wav; do
    [[ $(frames $f) == 441000 ]] || fail "mp3 $opts: $f holds $(frames $f) frames, not 441000"
  done
  d=$(probe format=duration tagged.mp3)
  awk -v d="$d" 'BEGIN { exit !(d > 9.99 && d < 10.06) }' || fail "mp3 $opts: ffprobe says $d s for 10 s"
  [[ $(frames tagged.mp3) == 441000 ]] || fail "mp3 $opts: libsndfile reads $(frames tagged.mp3) frames"
done
# A pipe cannot take the tag at the end: no frame is kept for it.
"$Z" encode --quiet --format mp3 m44.wav - | cat >piped.mp3
[[ $(head -c 64 piped.mp3 | grep -c Info) == 0 ]] || fail "a piped MP3 holds a blank tag frame"
run 2 "$Z" encode --format mp3 --vbr-quality 12 st.wav x.mp3
run 2 "$Z" encode --format mp3 --abr 500 st.wav x.mp3

# Refusals name the option, the value and what would do; format names in
# any case; --version.
run 2 "$Z" encode --format mp3 --rate 12345 m8.wav x.mp3
grep -q "mp3 takes 8000, 11025, .* Hz, not 12345" err || fail "rate refusal: $(cat err)"
run 0 "$Z" encode --quiet --format GSM m8.wav upper.gsm
run 0 "$Z" --version
grep -q "^zanthe2 [0-9]" out || fail "--version printed $(cat out)"
# The summary counts frames.
run 0 "$Z" encode --format alaw st.wav sum.wav
grep -q "encoded 264600 frames (6.00 s" err || fail "summary: $(cat err)"

# The MP3 encoder library: found beside the program's real file when it is
# started through PATH by another name, and named with where it was looked
# for when it is missing.
mkdir -p path alone
ln -s "$(readlink -f "$Z")" path/zanthe2
(cd /tmp && PATH="$work/path:$PATH" zanthe2 encode --quiet --format mp3 "$work/m22.wav" "$work/path.mp3") ||
  fail "started through PATH, the MP3 encoder library is not found"
cp "$(readlink -f "$Z")" alone/zanthe2
run 4 env LD_LIBRARY_PATH= alone/zanthe2 encode --format mp3 m22.wav x.mp3
grep -q "libqel_lame_enc.so was not found: looked in $work/alone/" err || fail "missing library: $(cat err)"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "zanthe2 everyday jobs: all checks passed"
