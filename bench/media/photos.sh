#!/usr/bin/env bash
# Puts the bench's nine photos into FOLDER: the kinds people upload, taken from
# Debian's wallpaper packages (real photographs, kept out of the project):
#   two large progressive JPEGs (17.9 and 14.7 MP), a 14.7 MP RGBA PNG,
#   a 16.8 MP WebP and five smaller baseline camera JPEGs (2.3 – 4.9 MP).
# The packages are downloaded once with `apt-get download` into the cache
# folder (PHOTO_CACHE, default ~/.cache/quorvane-bench-photos, about 170 MB)
# and unpacked with `dpkg-deb -x`; the photos are taken as the packages hold
# them, byte for byte, so that every machine benches the same files.
# Usage: bench/media/photos.sh FOLDER
set -euo pipefail
folder=${1:?usage: photos.sh FOLDER}
cache=${PHOTO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-bench-photos}
mkdir -p "$cache" "$folder"

# name in the bench <- package : path inside it
photos=(
  "p1_elephants_progressive.jpg mate-backgrounds usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
  "p2_volna_progressive.jpg plasma-workspace-wallpapers usr/share/wallpapers/Volna/contents/images/5120x2880.jpg"
  "p3_patak_rgba.png plasma-workspace-wallpapers usr/share/wallpapers/Patak/contents/images/5120x2880.png"
  "p4_pixels.webp gnome-backgrounds usr/share/backgrounds/gnome/pixels-l.webp"
  "p5_wood_camera.jpg mate-backgrounds usr/share/backgrounds/mate/nature/Wood.jpg"
  "p6_ladybird.jpg mate-backgrounds usr/share/backgrounds/mate/nature/LadyBird.jpg"
  "p7_twowings.jpg mate-backgrounds usr/share/backgrounds/mate/nature/TwoWings.jpg"
  "p8_storm.jpg mate-backgrounds usr/share/backgrounds/mate/nature/Storm.jpg"
  "p9_path.jpg plasma-workspace-wallpapers usr/share/wallpapers/Path/contents/images/2560x1600.jpg"
)

unpacked() {
  local package=$1
  if [ ! -f "$cache/$package/.unpacked" ]; then
    (cd "$cache" && rm -f "${package}"_*.deb && apt-get download "$package" >/dev/null 2>&1)
    rm -rf "${cache:?}/$package"
    dpkg-deb -x "$cache/${package}"_*.deb "$cache/$package"
    rm -f "$cache/${package}"_*.deb
    touch "$cache/$package/.unpacked"
  fi
  printf '%s\n' "$cache/$package"
}

for entry in "${photos[@]}"; do
  read -r name package inside <<<"$entry"
  cp "$(unpacked "$package")/$inside" "$folder/$name"
done
