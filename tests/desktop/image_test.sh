#!/usr/bin/env bash
# The container image built from Debian's archive alone: the project's
# package through cpack, a bookworm root file system with it and its
# dependencies by examples/container/build-rootfs.sh, the OCI archive
# checked blob by blob, and the ladder run inside the root file system as
# the image's own user on three pictures.
#   image_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "SKIP: mmdebstrap is not installed (scripts/deps.sh installs it)"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-dev is not installed"; exit 77; }
# Root makes the root file system and enters it; anyone else would need
# subordinate ids and a user namespace.
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (mmdebstrap's root mode and chroot)"; exit 77; }
unshare --mount --pid --fork true 2>/dev/null || { echo "SKIP: no mount and process name spaces here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -D CPACK_COMPONENTS_ALL=vantrel -B "$work/deb" \
   >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/deb/vantrel_*.deb)
version=$(dpkg-deb -f "$deb" Version)

start=$SECONDS
"$here/../../examples/container/build-rootfs.sh" "$deb" "$work/image.tar" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "build-rootfs.sh"; }
echo "image built in $((SECONDS - start)) s: $(tail -n 1 "$work/build.log")"

# The archive: an OCI layout whose every blob is named by its sha256, an
# index naming the manifest and the tag, and Docker's manifest.json.
layout=$work/layout
mkdir "$layout"
tar -xf "$work/image.tar" -C "$layout"
grep -q '"imageLayoutVersion":"1.0.0"' "$layout/oci-layout" || fail "oci-layout"
for blob in "$layout"/blobs/sha256/*; do
  [ "$(sha256sum "$blob" | cut -d' ' -f1)" = "$(basename "$blob")" ] || fail "blob $(basename "$blob") is not its digest"
done
manifest=$(grep -o '"digest":"sha256:[0-9a-f]*"' "$layout/index.json" | cut -d: -f3 | tr -d '"')
[ -f "$layout/blobs/sha256/$manifest" ] || fail "the index names no manifest in the blobs"
grep -q "\"org.opencontainers.image.ref.name\":\"$version\"" "$layout/index.json" || fail "the tag is not $version"
grep -q "\"RepoTags\":\[\"vantrel-ladder:$version\"\]" "$layout/manifest.json" || fail "Docker's manifest.json"
digests=$(grep -o 'sha256:[0-9a-f]*' "$layout/blobs/sha256/$manifest" | cut -d: -f2)
[ "$(wc -l <<<"$digests")" -eq 2 ] || fail "a configuration and one layer: $digests"
config=$(head -n 1 <<<"$digests")
layer=$(tail -n 1 <<<"$digests")
grep -q '"User":"10001:10001"' "$layout/blobs/sha256/$config" || fail "the image's user is not ladder"
grep -q "\"diff_ids\":\[\"sha256:$layer\"\]" "$layout/blobs/sha256/$config" || fail "the layer is not the configuration's"
# And as a reader of images takes it, in both forms: podman's OCI archive
# and docker load's manifest.json.
if command -v skopeo >/dev/null; then
  for form in oci-archive docker-archive; do
    skopeo --insecure-policy inspect "$form:$work/image.tar" >"$work/inspect.json" 2>&1 || { cat "$work/inspect.json" >&2; fail "skopeo reads no $form"; }
    grep -q "\"sha256:$layer\"" "$work/inspect.json" || fail "$form: $(cat "$work/inspect.json")"
  done
fi

# The root file system of the layer: every library the ladder loads is
# there, and it ladders three pictures of three formats as the user ladder.
root=$work/root
mkdir "$root"
tar -xf "$layout/blobs/sha256/$layer" -C "$root"
grep -q '^ladder:x:10001:10001:' "$root/etc/passwd" || fail "no user ladder"
# Entered as a container runtime would: its own mount and process name
# spaces with their own /proc (where the loader finds the program's folder
# for its RUNPATH), gone with the last process in them.
chroot=$(command -v chroot) || fail "no chroot"
in_image() {
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    env -i PATH=/usr/bin:/bin HOME=/home/ladder "$chroot" --userspec=10001:10001 "$root" "$@"
}
in_image ldd /usr/bin/vantrel-ladder >"$work/ldd" 2>&1 || { cat "$work/ldd" >&2; fail "ldd in the image"; }
if grep 'not found' "$work/ldd"; then fail "libraries missing from the image"; fi
mkdir "$root/data/in"
convert -size 640x480 plasma:fractal "$root/data/in/one.jpg"
convert -size 480x640 gradient:navy-orange "$root/data/in/two.png"
convert -size 320x240 pattern:checkerboard "$root/data/in/three.bmp"
chown -R 10001:10001 "$root/data/in"
out=$(in_image vantrel-ladder --version) || fail "--version"
[ "$out" = "vantrel-ladder $version" ] || fail "version: $out"
in_image vantrel-ladder --recursive --quiet --threads 2 --target-size 20K --out /data/out \
  --manifest /data/out/manifest.jsonl /data/in >"$work/ladder.log" 2>&1 ||
  { cat "$work/ladder.log" >&2; fail "vantrel-ladder in the image"; }
[ "$(wc -l <"$root/data/out/manifest.jsonl")" -eq 3 ] || fail "not three records: $(cat "$root/data/out/manifest.jsonl")"
for name in one two three; do
  # NAME-qQQ.jpg from NAME.jpg; NAME.EXT.qQQ.jpg from any other extension
  written=$(ls "$root"/data/out/"$name"-q*.jpg "$root"/data/out/"$name".*.q*.jpg 2>/dev/null) ||
    [ -n "$written" ] || fail "$name was not written"
  [ "$(stat -c %u "$written")" = 10001 ] || fail "$written is not the user's"
  [ "$(stat -c %s "$written")" -le 20480 ] || fail "$written is past the target"
done
echo "ok"
