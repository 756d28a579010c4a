#!/usr/bin/env bash
# The Debian package as a user receives it. CPack builds it from this build tree; its file name,
# control fields and contents are checked (dpkg-deb); the desktop entry, the AppStream metadata
# and the man pages are validated as installed; lintian finds no error or warning; apt accepts
# it with its dependencies (simulated). Then, unpacked into a throwaway root, the programs start
# from there, and for a build that targets the local cloud, the installed local cloud and
# command-line client sign in, sync a folder and review it again, end to end.
# Usage: package.sh BUILD_DIR VERSION LOCAL_CLOUD(yes|no)
set -euo pipefail
build=$1 version=$2 localcloud=$3
work=$(mktemp -d)
cloud_pid=""
cleanup() {
  [ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null && wait "$cloud_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }
step() { echo "package: $*"; }

step "building with cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/pelloran-driver_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }

step "control fields"
[ "$(dpkg-deb -f "$deb" Package)" = pelloran-driver ] || fail "wrong Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "wrong Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps found the libraries the programs link; these are the ones they cannot run without.
for library in libqt6webenginewidgets6 libqt6widgets6 libcurl4 libssl3 libicu72 libsqlite3-0 libc6; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

step "contents"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/pelloran-driver ./usr/bin/pelloran-driver-cli ./usr/bin/pelloran-localcloud \
    ./usr/share/applications/org.pelloran.driver.desktop \
    ./usr/share/icons/hicolor/scalable/apps/org.pelloran.driver.svg \
    ./usr/share/metainfo/org.pelloran.driver.metainfo.xml \
    ./usr/share/man/man1/pelloran-driver.1.gz ./usr/share/man/man1/pelloran-driver-cli.1.gz \
    ./usr/share/man/man1/pelloran-localcloud.1.gz ./usr/share/doc/pelloran-driver/copyright; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"

step "desktop entry, AppStream metadata, man pages"
desktop-file-validate "$root/usr/share/applications/org.pelloran.driver.desktop" ||
  fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.pelloran.driver.metainfo.xml" ||
  fail "appstreamcli refused the metadata"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

step "lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian reports the above"

step "apt accepts it with its dependencies"
apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt refuses it"; }

step "the programs start from the unpacked tree"
for program in pelloran-driver pelloran-driver-cli pelloran-localcloud; do
  out=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [ "$out" = "$program $version" ] || fail "$program --version printed \"$out\""
done

if [ "$localcloud" = yes ]; then
  step "the installed local cloud and command-line client, end to end"
  export HOME="$work/home"
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  mkdir -p "$HOME/folder"
  "$root/usr/bin/pelloran-localcloud" --listen 127.0.0.1:0 \
    >"$work/cloud.out" 2>"$work/cloud.log" &
  cloud_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's|^listening https://127.0.0.1:\([0-9]*\)$|\1|p' "$work/cloud.out")
    [ -n "$port" ] && break
    kill -0 "$cloud_pid" 2>/dev/null || { cat "$work/cloud.log"; fail "the local cloud stopped"; }
    sleep 0.1
  done
  [ -n "$port" ] || fail "the local cloud did not start listening"
  # The build's CA setting names the local cloud's CA in the user's home: the new HOME's.
  ca="$HOME/.local/share/pelloran-localcloud/ca.pem"
  curl -sS -f -c "$work/cookies.txt" --cacert "$ca" \
    --connect-to "pelloran.localhost:443:127.0.0.1:$port" \
    -d email=demo@pelloran.localhost -d password=pelloran-demo -o /dev/null \
    https://pelloran.localhost/sign-in || fail "signing in to the installed local cloud failed"
  echo "installed at $(date -u)" >"$HOME/folder/hello.txt"
  cli=("$root/usr/bin/pelloran-driver-cli" --connect-to "127.0.0.1:$port" --cookies "$work/cookies.txt")
  "${cli[@]}" sync "$HOME/folder" >"$work/sync.json" 2>"$work/sync.log" ||
    { cat "$work/sync.log"; fail "the installed client's sync failed"; }
  grep -q '"hello.txt"' "$work/sync.json" || { cat "$work/sync.json"; fail "hello.txt was not synced"; }
  "${cli[@]}" review "$HOME/folder" >"$work/review.json" 2>"$work/review.log" ||
    { cat "$work/review.log"; fail "the installed client's review failed"; }
  grep -q '"actions": \[\]' "$work/review.json" ||
    { cat "$work/review.json"; fail "a second review still plans transfers"; }
fi
step "$(basename "$deb") builds, validates and runs"
