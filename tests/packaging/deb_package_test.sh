#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root and checks
# it from there: control fields, file layout, lintian, the manual page, the copyright file
# and the changelog, what the hook-mode binary links, and a real hook-mode call that records
# an event.
#
#   deb_package_test.sh <build folder>
set -euo pipefail

build="$(cd "${1:?usage: deb_package_test.sh <build folder>}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== cpack"
if ! cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack could not build the package"
fi
shopt -s nullglob
debs=("$scratch"/out/glimmerton-tovan_*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one glimmerton-tovan_*.deb, found ${#debs[@]}"
deb="${debs[0]}"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimmerton-tovan ] || fail "Package is '$(field Package)'"
version="$(field Version)"
[ "$version" = 0.3.0~rc.2 ] || fail "Version is '$version'"
[ "$(field Homepage)" = https://glimmerton.io ] || fail "Homepage is '$(field Homepage)'"
depends="$(field Depends)"
echo "Depends: $depends"
for dep in libc6 libsqlite3-0 libglib2.0-0 libgtk-3-0; do
  [[ ",$depends" =~ ,\ ?$dep[\ ,\(]|,\ ?$dep$ ]] || fail "Depends lacks $dep"
done

echo "== layout"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/glimmerton-tovan
  usr/lib/glimmerton-tovan/libglimmerton-desktop.so
  usr/share/applications/io.glimmerton.tovan.desktop
  usr/share/metainfo/io.glimmerton.tovan.metainfo.xml
  usr/share/man/man1/glimmerton-tovan.1.gz
  usr/share/doc/glimmerton-tovan/copyright
  usr/share/doc/glimmerton-tovan/changelog.gz
)
for size in 16 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/io.glimmerton.tovan.png")
done
(cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files"; then
  fail "the package's files differ from the install layout (- expected, + packaged)"
fi
[ -x "$root/usr/bin/glimmerton-tovan" ] || fail "the executable is not executable"
for size in 16 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/io.glimmerton.tovan.png"
  # IHDR width and height, big-endian, at bytes 16..23.
  dims="$(od -An -tu1 -j16 -N8 "$icon" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}')"
  [ "$dims" = "${size}x${size}" ] || fail "icon for ${size}x${size} is $dims"
done

echo "== no maintainer scripts"
# The private module is outside the linker's path, so there is nothing for ldconfig to do.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$scratch/control-files"
printf '%s\n' control md5sums >"$scratch/control-expected"
if ! diff -u "$scratch/control-expected" "$scratch/control-files"; then
  fail "the control archive holds more than control and md5sums (- expected, + packaged)"
fi

echo "== lintian"
# Every error and warning fails; information tags are shown. A deliberate exception goes in
# the package's lintian-overrides, each override below a comment that says why.
overrides="$root/usr/share/lintian/overrides/glimmerton-tovan"
if [ -f "$overrides" ]; then
  awk '/^[[:space:]]*$/ { next } /^#/ { why = 1; next } !why { print "uncommented override: " $0; bad = 1 } { why = 0 }
       END { exit bad }' "$overrides" || fail "every lintian override needs a comment above it"
fi
set +e
lintian --fail-on error,warning --display-level '>=info' "$deb" >"$scratch/lintian" 2>&1
status=$?
set -e
grep -v '^running with root privileges' "$scratch/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"

echo "== manual page"
page="$root/usr/share/man/man1/glimmerton-tovan.1.gz"
# Found by name where it is installed, and rendered without a single groff warning.
[ "$(MANPATH="$root/usr/share/man" man -w glimmerton-tovan)" = "$page" ] || fail "man -w does not find the page"
MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man -l could not render the page"
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "the page renders with warnings"; }
col -bx <"$scratch/man.txt" | tr -s " " >"$scratch/man.plain"
head -1 "$scratch/man.plain"
for phrase in 'glimmerton-tovan - ' --skill-hook --skill-report 'monitoring-directory project-id' \
  'EXIT STATUS' 'gapplication action io.glimmerton.tovan toggle' position.json \
  'autostart/io.glimmerton.tovan.desktop' projects.json events.sqlite ENVIRONMENT XDG_CONFIG_HOME \
  "glimmerton-tovan ${version//\~/-}"; do
  grep -qF -- "$phrase" "$scratch/man.plain" || fail "the manual page does not mention '$phrase'"
done

echo "== copyright (DEP-5)"
/usr/bin/python3 "$(dirname "$0")/check_copyright.py" "$root/usr/share/doc/glimmerton-tovan/copyright" \
  "$root/usr/share/metainfo/io.glimmerton.tovan.metainfo.xml" || fail "the copyright file is not right"

echo "== changelog"
changelog="$root/usr/share/doc/glimmerton-tovan/changelog.gz"
gzip -t "$changelog" || fail "changelog.gz is not gzip"
gzip -dc "$changelog" >"$scratch/changelog"
(cd "$scratch" && dpkg-parsechangelog -l changelog -S Version) >"$scratch/changelog-version" ||
  fail "dpkg-parsechangelog cannot read the changelog"
[ "$(cat "$scratch/changelog-version")" = "$version" ] ||
  fail "the changelog's newest entry is $(cat "$scratch/changelog-version"), the package is $version"
(cd "$scratch" && dpkg-parsechangelog -l changelog -S Source) | grep -qx glimmerton-tovan ||
  fail "the changelog is not glimmerton-tovan's"

echo "== hook-mode binary links only libc, libm and SQLite"
bin="$root/usr/bin/glimmerton-tovan"
ldd "$bin" | tee "$scratch/ldd"
while read -r line; do
  lib="${line%% *}"
  case "$lib" in
    linux-vdso.so.* | linux-gate.so.* | /lib*/ld-linux*.so.* | ld-linux*.so.*) ;;
    libc.so.6 | libm.so.6 | libsqlite3.so.0) ;;
    *) fail "hook mode would load $lib" ;;
  esac
done <"$scratch/ldd"

echo "== hook-mode call from the unpacked package records an event"
monitoring="$scratch/home/monitoring"
project="$scratch/home/games/moonlit-harbor"
id=6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c
mkdir -p "$project/src" "$monitoring"
chmod 0700 "$monitoring"
cat >"$monitoring/projects.json" <<JSON
{"selectedProjectId": "$id", "projects": [{"id": "$id", "name": "Moonlit Harbor",
 "path": "$project", "paused": false, "hooksInstalled": true,
 "command": "/usr/bin/glimmerton-tovan", "pluginRoot": null}]}
JSON
payload='{"session_id":"sess-7f3a","transcript_path":"/home/dev/.claude/projects/moonlit/sess-7f3a.jsonl",'
payload+='"cwd":"'"$project/src"'","permission_mode":"default","hook_event_name":"SessionStart",'
payload+='"source":"startup","model":"claude-sonnet-4-5"}'
set +e
output="$(cd "$project" && env -i HOME="$scratch/home" PATH=/usr/bin:/bin \
  "$bin" --skill-hook "$monitoring" "$id" <<<"$payload" 2>&1)"
status=$?
set -e
[ "$status" -eq 0 ] || fail "hook mode exited with $status"
[ -z "$output" ] || fail "hook mode printed: $output"
store="$monitoring/$id/events.sqlite"
[ -f "$store" ] || fail "no event store at $store"
count="$(sqlite3 "$store" 'SELECT count(*) FROM events')"
[ "$count" = 1 ] || fail "expected one stored event, found $count"
body="$(sqlite3 "$store" 'SELECT body FROM events')"
[[ "$body" == *'"session_started"'* ]] || fail "stored event is not session_started: $body"
echo "recorded: $body"

# == window from the unpacked package
node "$(dirname "$0")/window_from_package.mjs" "$root/usr/bin/glimmerton-tovan" || fail "the packaged window did not load its page"

echo "PASS"
