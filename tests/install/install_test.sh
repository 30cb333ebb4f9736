#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a new user would:
# the C++ host through find_package, the C host through pkg-config, the
# installed program, and the Python package pip-installed into a fresh
# virtual environment. Nothing of the build tree is on any search path.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1
src=$2
py=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"; cat "$work"/*.err 2>/dev/null' ERR
prefix=$work/prefix
# No registered directories: the store is the test's own.
export XDG_CONFIG_HOME=$work/config
unset QELZANTHE2_LIBRARY QELZANTHE2_PREFIX LD_LIBRARY_PATH PYTHONPATH || true

step() { echo "== $*"; }

step "install"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libqelzanthe2.so.2 | head -1)")
for f in "$prefix/include/qelzanthe2/Zanthe2.h" "$prefix/include/qelzanthe2/qelzanthe2_c.h" "$libdir/libqelzanthe2.a" \
         "$libdir/libqel_lame_enc.so" "$libdir/pkgconfig/qelzanthe2.pc" \
         "$libdir/cmake/QelZanthe2/QelZanthe2Config.cmake" "$prefix/bin/zanthe2"; do
  [ -e "$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done

# Run paths name their directories; an empty entry would stand for the
# current directory, where anyone's library of the same name would be loaded.
for f in "$prefix/bin/zanthe2" "$libdir/libqelzanthe2.so.2" "$build/tools/zanthe2/zanthe2" "$build/src/libqelzanthe2.so"; do
  rp=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case ":$rp:" in *::*) echo "FAIL: $f has an empty run path entry: [$rp]"; exit 1 ;; esac
done

step "C++ host through find_package (static and shared)"
cmake -S "$src/examples/cpp_host" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/cpp_host" | tee "$work/cpp.out"
grep -q "^mp3: [1-9][0-9]* bytes (loaded $libdir/libqel_lame_enc.so\|^mp3: [1-9][0-9]* bytes (loaded libqel_lame_enc.so" "$work/cpp.out"
"$work/cpp/cpp_host_shared"
# The engine library the shared host runs on is the installed one.
# (ldd's output is taken whole: grep -q stopping early would break the pipe.)
[[ $(ldd "$work/cpp/cpp_host_shared") == *"$libdir/libqelzanthe2.so.2"* ]]

step "C host through pkg-config"
cp -r "$src/examples/c_host" "$work/c"
rm -f "$work/c/c_host"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/c" >/dev/null
"$work/c/c_host"
[[ $(ldd "$work/c/c_host") == *"$libdir/libqelzanthe2.so.2"* ]]
# The static link line names everything the archive needs.
PKG_CONFIG_PATH="$libdir/pkgconfig" cc -o "$work/c/c_host_static" "$work/c/main.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags qelzanthe2) "$libdir/libqelzanthe2.a" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --static --libs-only-other --libs-only-l qelzanthe2 | sed 's/-lqelzanthe2//') -lm
# A static host outside the prefix finds the MP3 library in the prefix it
# was linked from, through the run path that the static link line gives.
"$work/c/c_host_static" >"$work/static.out"
grep -q "^mp3: [1-9][0-9]* bytes (loaded .*libqel_lame_enc.so" "$work/static.out"

step "installed program"
"$py" "$src/scripts/make_speech_wav.py" "$work/speech.wav" 2 >/dev/null
"$prefix/bin/zanthe2" encode --quiet --format mp3 --rate 8000 --channels 1 --bitrate 32 "$work/speech.wav" "$work/speech.mp3"
[ -s "$work/speech.mp3" ]

step "manual page and documents"
for f in "$prefix/share/man/man1/zanthe2.1" "$prefix/share/doc/qelzanthe2/README.md"; do
  [ -e "$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
# man finds the page in the prefix as a user's MANPATH names it; the page
# is the program's own help.
LC_ALL=C MANPATH="$prefix/share/man" MANWIDTH=100 man zanthe2 2>"$work/man.err" >"$work/man.out"
grep -q "zanthe2 encode -f FORMAT" "$work/man.out"
grep -q -- "-r, --rate HZ" "$work/man.out"
grep -q "EXIT STATUS" "$work/man.out"

step "pip install into a fresh virtual environment"
"$py" -m venv --system-site-packages "$work/venv"
# The package is built from a copy, so that the source tree stays clean.
cp -r "$src/bindings/python" "$work/pkg"
rm -rf "$work/pkg/build" "$work/pkg"/*.egg-info
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/pkg"
cd "$work"
QELZANTHE2_PREFIX="$prefix" "$work/venv/bin/python" - <<'PY'
import numpy as np
import qelzanthe2 as qz
assert qz.__file__.startswith(__import__("sys").prefix), qz.__file__
x = (8000 * np.sin(np.arange(8000) * 0.3)).astype(np.int16)
with qz.Encoder("g726", 8000, 1, bits=3) as enc:
    data = enc.encode(x) + enc.flush()
with qz.Decoder("g726", bits=3) as dec:
    y = np.concatenate([dec.decode(data), dec.flush()])
assert len(data) == 3000 and len(y) == 8000, (len(data), len(y))
print("python: %d bytes, %d samples back" % (len(data), len(y)))
PY
# Without a way to the library the package imports (its audioop needs no
# engine), and the first engine name says what it tried.
"$work/venv/bin/python" -c "from qelzanthe2 import audioop; assert audioop.lin2ulaw(b'\0\0', 2) == b'\xff'"
if "$work/venv/bin/python" -c "import qelzanthe2; qelzanthe2.Encoder" 2>"$work/import.err"; then
  echo "FAIL: imported without the library"; exit 1
fi
grep -q "ImportError: qelzanthe2: the engine library libqelzanthe2.so.2 was not found; tried" "$work/import.err"
echo "install test passed"
