#!/usr/bin/env bash
# Builds the ladder's container image from Debian's archive alone, with no
# registry: mmdebstrap makes a bookworm root file system holding the
# project's package and the Debian packages it depends on, and this script
# wraps it into an OCI archive (one layer) that `podman load` and
# `docker load` read. The image is the Containerfile's but for apt, which
# the ladder does not need: the ladder as its entry point, run by the user
# "ladder" (10001), not root.
#
# Usage: build-rootfs.sh DEB ARCHIVE
#   DEB      the project's package (cpack in the build folder writes it)
#   ARCHIVE  the OCI archive to write (a .tar)
#   MIRROR   where the packages come from: a URL or an apt sources file
#            (default: this machine's apt sources, else deb.debian.org)
#   TAG      the image's tag (default: the package's version)
# Root runs mmdebstrap in its root mode; anyone else needs unshare mode's
# subordinate ids (/etc/subuid). Then: podman load -i ARCHIVE.
set -euo pipefail
deb=$(realpath "${1:?usage: build-rootfs.sh DEB ARCHIVE}")
archive=${2:?usage: build-rootfs.sh DEB ARCHIVE}
archive=$(realpath -m "$archive")
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
tag=${TAG:-$version}
name=vantrel-ladder
suite=bookworm
if [ -z "${MIRROR-}" ]; then
  for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -r "$sources" ] && grep -q "^[^#]*$suite" "$sources"; then MIRROR=$sources; break; fi
  done
fi
mirror=${MIRROR:-http://deb.debian.org/debian}
# Every time stamp mmdebstrap and this script write is this one: the
# package's own date unless given.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$deb")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package must be readable inside the chroot under the same path, and by
# the unshared user.
cp "$deb" "$work/vantrel.deb"
chmod 755 "$work"
chmod 644 "$work/vantrel.deb"

# This machine's apt settles whether a Release file past its Valid-Until
# date is taken (a dated snapshot of the archive is, by design).
aptopts=()
if [ "$(apt-config dump --format '%v%n' Acquire::Check-Valid-Until 2>/dev/null)" = false ]; then
  aptopts+=('--aptopt=Acquire::Check-Valid-Until "false"')
fi

# The slim image's trims: no manual pages, documentation or translations.
trims=()
for path in '/usr/share/man/*' '/usr/share/doc/*' '/usr/share/info/*' '/usr/share/locale/*' \
            '/usr/share/qt6/translations/*'; do
  trims+=("--dpkgopt=path-exclude=$path")
done
trims+=('--dpkgopt=path-include=/usr/share/doc/*/copyright')

# Essential packages and the package's dependencies only: the ladder needs
# no apt at run time. dpkg writes without syncing every file (the archive
# is made once, at the end); the setting is not left in the image.
mmdebstrap --quiet --variant=essential --architectures="$arch" \
  "${aptopts[@]}" "${trims[@]}" --dpkgopt=force-unsafe-io \
  --include="$work/vantrel.deb" \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --customize-hook='echo "ladder:x:10001:10001:vantrel-ladder:/home/ladder:/usr/sbin/nologin" >>"$1/etc/passwd"' \
  --customize-hook='echo "ladder:x:10001:" >>"$1/etc/group"' \
  --customize-hook='echo "ladder:!:1::::::" >>"$1/etc/shadow"' \
  --customize-hook='mkdir -p "$1/home/ladder" "$1/data" && chown 10001:10001 "$1/home/ladder" "$1/data"' \
  --customize-hook='sed -i "/force-unsafe-io/d" "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"' \
  --customize-hook='rm -f "$1/etc/apt/apt.conf.d/99mmdebstrap" "$1/var/cache/ldconfig/aux-cache"' \
  "$suite" "$work/rootfs.tar" "$mirror"

# The OCI image layout: the layer, the configuration and the manifest as
# blobs named by their sha256, an index naming the manifest, and Docker's
# manifest.json beside it for docker load before version 25.
layout=$work/layout
mkdir -p "$layout/blobs/sha256"
blob() {  # FILE: moves it into the blobs, prints "DIGEST SIZE"
  local sum size
  sum=$(sha256sum "$1" | cut -d' ' -f1)
  size=$(stat -c %s "$1")
  mv "$1" "$layout/blobs/sha256/$sum"
  echo "$sum $size"
}
read -r layer layer_size < <(blob "$work/rootfs.tar")
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
printf '%s' '{"architecture":"'"$arch"'","os":"linux","created":"'"$created"'",'\
'"config":{"User":"10001:10001","WorkingDir":"/data","Entrypoint":["/usr/bin/vantrel-ladder"],"Cmd":["--help"],'\
'"Env":["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"],'\
'"Labels":{"org.opencontainers.image.title":"vantrel-ladder","org.opencontainers.image.version":"'"$version"'"}},'\
'"rootfs":{"type":"layers","diff_ids":["sha256:'"$layer"'"]},'\
'"history":[{"created":"'"$created"'","created_by":"mmdebstrap '"$suite"' with '"$(basename "$deb")"'"}]}' \
  >"$work/config.json"
read -r config config_size < <(blob "$work/config.json")
printf '%s' '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",'\
'"config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:'"$config"'","size":'"$config_size"'},'\
'"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"sha256:'"$layer"'","size":'"$layer_size"'}]}' \
  >"$work/manifest.json"
read -r manifest manifest_size < <(blob "$work/manifest.json")
printf '%s' '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[{'\
'"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:'"$manifest"'","size":'"$manifest_size"','\
'"annotations":{"io.containerd.image.name":"docker.io/library/'"$name:$tag"'","org.opencontainers.image.ref.name":"'"$tag"'"}}]}' \
  >"$layout/index.json"
printf '%s' '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout"
printf '%s' '[{"Config":"blobs/sha256/'"$config"'","RepoTags":["'"$name:$tag"'"],"Layers":["blobs/sha256/'"$layer"'"]}]' \
  >"$layout/manifest.json"

mkdir -p "$(dirname "$archive")"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  -C "$layout" -cf "$archive.part" oci-layout index.json manifest.json blobs
mv "$archive.part" "$archive"
echo "$archive: $name:$tag, $((layer_size / 1048576)) MB"
