#!/bin/sh
# Installs the Debian packages the build needs, and only when one is missing.
set -e
PKGS="cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind"
# Readers of the scene files in the tests, and OpenGL under Xvfb.
PKGS="$PKGS povray view3dscene inventor-clients libgl-dev libglu1-mesa-dev xvfb xauth libgl1-mesa-dri"
# The raster image writers, and the image readers of their tests.
PKGS="$PKGS pkg-config libcairo2-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev imagemagick ghostscript"
# Reader of the CSV peak lists in the tests.
PKGS="$PKGS python3"
# The window (Motif on X11) and its tests in an Xvfb server.
PKGS="$PKGS libmotif-dev libxt-dev libx11-dev libxext-dev xdotool x11-apps"
PKGS="$PKGS xfonts-base xfonts-75dpi xfonts-100dpi"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
