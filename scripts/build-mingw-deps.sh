#!/bin/sh
# Cross-builds, for Windows with MinGW-w64, the libraries that Debian ships
# only for Linux, from Debian's own source packages of the versions the Linux
# build uses, as static libraries.
#
#   scripts/build-mingw-deps.sh [ARCH]        builds what is missing, prints the prefix
#   scripts/build-mingw-deps.sh --key [ARCH]  prints the prefix without building
#
# ARCH is x86_64 (the default) or i686, the 32-bit build.
# The result lives outside the work tree, in
# ${XDG_CACHE_HOME:-~/.cache}/talvik-mingw/<arch>-<key>, where the key is made
# of the architecture, the source versions, this script and the toolchain
# files, so that a second run finds it and a new version or recipe builds
# afresh. The sources come through a private apt
# state (its own sources list, made from the machine's Debian entries with
# deb-src, and its own lists and cache) so the machine's apt configuration is
# never touched. Only the upstream .orig tarballs are used: the package index
# may name a Debian diff that the mirror no longer serves. FreeType is the
# exception: it parses the archives' font files, and Debian's patches carry
# its security fixes and the build options the Linux library draws with.
set -eu

KEY_ONLY=""
if [ "${1:-}" = "--key" ]; then
    KEY_ONLY=yes
    shift
fi
ARCH=${1:-x86_64}
case "$ARCH" in
    x86_64) HOST=x86_64-w64-mingw32 CPU_FAMILY=x86_64 OPENSSL_TARGET=mingw64 ;;
    i686) HOST=i686-w64-mingw32 CPU_FAMILY=x86 OPENSSL_TARGET=mingw ;;
    *) echo "build-mingw-deps: unknown architecture $ARCH (x86_64 or i686)" >&2; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN=$ROOT/cmake/mingw-w64-$ARCH.cmake
# The toolchain file's code-generation flags, for the libraries that are
# not built with CMake.
ARCH_CFLAGS=$(sed -n 's/^set(TALVIK_ARCH_FLAGS "\(.*\)")$/\1/p' "$TOOLCHAIN")
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/talvik-mingw

# source package, the installed binary package whose source version is built
SOURCES="
libsdl2 libsdl2-dev
pixman libpixman-1-dev
freetype libfreetype-dev
harfbuzz libharfbuzz-dev
cairo libcairo2-dev
lua5.2 liblua5.2-dev
libpng1.6 libpng-dev
libjpeg-turbo libturbojpeg0-dev
giflib libgif-dev
jansson libjansson-dev
expat libexpat1-dev
libdeflate libdeflate-dev
openssl libssl-dev
"

say() { echo "build-mingw-deps: $*" >&2; }
die() { say "$*"; exit 1; }

source_version() {
    v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) || true
    [ -n "$v" ] || die "$1 is not installed (run scripts/install-deps.sh)"
    echo "$v"
}

# Source packages built with Debian's own patches applied.
PATCHED="freetype"

# "source=version" lines, one per source package.
pinned_sources() {
    echo "$SOURCES" | while read -r src bin; do
        if [ -n "$src" ]; then echo "$src=$(source_version "$bin")"; fi
    done
}

PINS=$(pinned_sources)
# stb_image is headers only: the installed ones are copied.
STB_VERSION=$(source_version libstb-dev)
KEY=$( (echo "$ARCH"; echo "$PINS"; echo "libstb=$STB_VERSION"; cat "$0" "$TOOLCHAIN" "$ROOT/cmake/mingw-w64-common.cmake") |
    sha256sum | cut -c1-16)
PREFIX=$CACHE/$ARCH-$KEY

if [ -n "$KEY_ONLY" ]; then
    echo "$PREFIX"
    exit 0
fi
if [ -f "$PREFIX/.complete" ]; then
    echo "$PREFIX"
    exit 0
fi

for tool in $HOST-gcc-posix $HOST-g++-posix meson ninja cmake perl make; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/install-deps.sh --windows)"
done

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
    echo "$PREFIX"
    exit 0
fi
started=$(date +%s)

WORK=$(mktemp -d "$CACHE/build.XXXXXX")
# A failed build keeps its folder and logs for a look.
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$WORK"; else say "logs kept in $WORK"; fi' EXIT
STAGE=$WORK/prefix
mkdir -p "$STAGE/lib/pkgconfig" "$STAGE/include" "$STAGE/share/licenses"

# --- sources --------------------------------------------------------------

APT_STATE=$CACHE/apt
DOWNLOADS=$CACHE/sources
mkdir -p "$APT_STATE/sources.list.d" "$APT_STATE/lists/partial" "$APT_STATE/cache/archives/partial" "$DOWNLOADS"

# The machine's Debian entries (deb822 stanzas and one-line entries whose
# suite is this release), turned into deb-src entries.
write_source_list() {
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"
    out=$APT_STATE/sources.list.d/debian-src.sources
    : >"$out"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v codename="$codename" '
            function flush() {
                if (stanza != "" && deb && suite_ok) print stanza
                stanza = ""; deb = 0; suite_ok = 0
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { if ($0 ~ /[ \t]deb([ \t]|$)/) deb = 1; stanza = stanza "Types: deb-src\n"; next }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) suite_ok = 1 }
            { stanza = stanza $0 "\n" }
            END { flush() }
        ' "$f" >>"$out"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v codename="$codename" '
            $1 == "deb" {
                suite = ($2 ~ /^\[/) ? "" : $3
                for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break }
                if (suite == codename || index(suite, codename "-") == 1) { $1 = "deb-src"; print }
            }
        ' "$f" >"$APT_STATE/sources.list.d/$(basename "$f" .list)-src.list"
    done
    grep -q . "$APT_STATE"/sources.list.d/* || die "no Debian entries found in /etc/apt"
}

private_apt() {
    apt-get -q -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$APT_STATE/sources.list.d" \
        -o Dir::State::Lists="$APT_STATE/lists" \
        -o Dir::Cache="$APT_STATE/cache" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}

upstream_version() {
    v=${1#*:}
    echo "${v%-*}"
}

# The .orig tarball of source=version, downloaded once into $DOWNLOADS.
orig_tarball() {
    src=${1%%=*}
    up=$(upstream_version "${1#*=}")
    found=$(ls "$DOWNLOADS/${src}_${up}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
    echo "$found"
}

# The Debian diff of source=version, or nothing.
debian_tarball() {
    src=${1%%=*}
    v=${1#*=}
    found=$(ls "$DOWNLOADS/${src}_${v#*:}.debian.tar."* 2>/dev/null | head -n 1 || true)
    echo "$found"
}

is_patched() {
    case " $PATCHED " in *" ${1%%=*} "*) return 0 ;; esac
    return 1
}

# Whether the files that building source=version needs are downloaded.
downloaded() {
    [ -n "$(orig_tarball "$1")" ] || return 1
    ! is_patched "$1" || [ -n "$(debian_tarball "$1")" ]
}

fetch_sources() {
    missing=""
    for pin in $PINS; do
        downloaded "$pin" || missing="$missing $pin"
    done
    [ -z "$missing" ] && return 0
    write_source_list
    say "fetching sources:$missing"
    private_apt update >/dev/null
    # A missing Debian diff fails the command; the tarball is checked below.
    # shellcheck disable=SC2086
    (cd "$DOWNLOADS" && private_apt source --download-only $missing >/dev/null 2>"$WORK/apt-source.log") || true
    for pin in $missing; do
        [ -n "$(orig_tarball "$pin")" ] || { cat "$WORK/apt-source.log" >&2; die "no upstream tarball for $pin"; }
        downloaded "$pin" || { cat "$WORK/apt-source.log" >&2; die "no Debian diff for $pin"; }
    done
}

# Unpacks a source package's tarball and prints the directory it made.
unpack() {
    pin=$(echo "$PINS" | grep "^$1=")
    dir=$WORK/src/$1
    mkdir -p "$dir"
    tar -xf "$(orig_tarball "$pin")" -C "$dir"
    top=$(ls "$dir")
    [ "$(echo "$top" | wc -l)" -eq 1 ] || die "$1: the tarball has more than one top folder"
    if is_patched "$pin"; then
        tar -xf "$(debian_tarball "$pin")" -C "$dir/$top"
        # shellcheck disable=SC2013
        for patch in $(grep -v '^#' "$dir/$top/debian/patches/series"); do
            # A patch to none of this tarball's files is for another one of
            # the package's tarballs (its documents or demos).
            mine=""
            for f in $(sed -n 's|^+++ [^/]*/\([^	 ]*\).*|\1|p' "$dir/$top/debian/patches/$patch"); do
                [ -e "$dir/$top/$f" ] && mine=yes
            done
            [ -n "$mine" ] || continue
            patch -d "$dir/$top" -p1 -s <"$dir/$top/debian/patches/$patch" >&2 || die "$1: $patch does not apply"
        done
    fi
    echo "$dir/$top"
}

# copy_license NAME FILE...: the licence texts that go into the zip.
copy_license() {
    name=$1
    shift
    mkdir -p "$STAGE/share/licenses/$name"
    cp "$@" "$STAGE/share/licenses/$name/"
}

# --- the builds -----------------------------------------------------------

export PKG_CONFIG_LIBDIR="$STAGE/lib/pkgconfig:/usr/$HOST/lib/pkgconfig"
export PKG_CONFIG_PATH=""
CROSS_CC="$HOST-gcc-posix"
CROSS_AR="$HOST-ar"
CFLAGS_COMMON="-O2 $ARCH_CFLAGS"

cmake_build() {
    name=$1
    source_dir=$2
    shift 2
    cmake -S "$source_dir" -B "$WORK/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DTALVIK_MINGW_PREFIX="$STAGE" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log" >&2; die "$name: configure failed"; }
}

cmake_install() {
    name=$1
    shift
    cmake --build "$WORK/build/$name" -j "$JOBS" "$@" >>"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log" >&2; die "$name: build failed"; }
}

# Compiles C files into one static library; the remaining arguments are
# compiler flags.
archive_objects() {
    lib=$1
    objdir=$2
    shift 2
    mkdir -p "$objdir"
    echo "$C_FILES" | xargs -P "$JOBS" -I{} sh -c \
        "$CROSS_CC $CFLAGS_COMMON $* -c {} -o $objdir/\$(basename {} .c).o" || die "$lib: compile failed"
    rm -f "$STAGE/lib/$lib"
    "$CROSS_AR" rcs "$STAGE/lib/$lib" "$objdir"/*.o
}

build_libpng() {
    src=$(unpack libpng1.6)
    cmake_build libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/$HOST/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$HOST/include
    cmake_install libpng --target install
    copy_license libpng "$src/LICENSE"
}

# The cross file of the libraries built with meson.
write_meson_cross_file() {
    cat >"$WORK/meson-cross.txt" <<EOF
[binaries]
c = '$CROSS_CC'
cpp = '$HOST-g++-posix'
ar = '$CROSS_AR'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[built-in options]
c_args = [$(for f in $ARCH_CFLAGS; do printf "'%s', " "$f"; done)]
cpp_args = [$(for f in $ARCH_CFLAGS; do printf "'%s', " "$f"; done)]

[host_machine]
system = 'windows'
cpu_family = '$CPU_FAMILY'
cpu = '$ARCH'
endian = 'little'
EOF
}

# meson_build NAME SOURCE OPTIONS...: configures, builds and installs.
meson_build() {
    name=$1
    source_dir=$2
    shift 2
    meson setup "$WORK/build/$name" "$source_dir" --cross-file "$WORK/meson-cross.txt" \
        --prefix "$STAGE" --libdir lib --buildtype release --default-library static "$@" \
        >"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log" >&2; die "$name: configure failed"; }
    ninja -C "$WORK/build/$name" -j "$JOBS" install >>"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log" >&2; die "$name: build failed"; }
}

build_pixman() {
    src=$(unpack pixman)
    meson_build pixman "$src" -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
    copy_license pixman "$src/COPYING"
}

build_freetype() {
    src=$(unpack freetype)
    # As Debian builds it (without bzip2 and HarfBuzz), but without brotli,
    # which only WOFF2 files need and MinGW-w64 does not ship.
    cmake_build freetype "$src" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
        -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON
    cmake_install freetype --target install
    copy_license freetype "$src/LICENSE.TXT" "$src/docs/FTL.TXT" "$src/docs/GPLv2.TXT"
}

build_harfbuzz() {
    src=$(unpack harfbuzz)
    # The shaping library alone, on FreeType's faces, as the text layout
    # uses it on Linux.
    meson_build harfbuzz "$src" -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
        -Dchafa=disabled -Dicu=disabled -Dgraphite2=disabled -Dgdi=disabled -Ddirectwrite=disabled \
        -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled -Dbenchmark=disabled
    copy_license harfbuzz "$src/COPYING"
}

build_cairo() {
    src=$(unpack cairo)
    mkdir -p "$WORK/build/cairo"
    # Only the library itself; the test and performance suites are skipped.
    (cd "$WORK/build/cairo" && "$src/configure" --host=$HOST --prefix="$STAGE" \
        --enable-static --disable-shared \
        --enable-win32 --enable-win32-font --enable-png --enable-ft \
        --disable-fc --disable-xlib --disable-xlib-xrender --disable-xcb \
        --disable-quartz --disable-script --disable-interpreter --disable-trace \
        --disable-gobject --disable-svg --disable-pdf --disable-ps --disable-full-testing \
        --disable-valgrind --disable-symbol-lookup \
        CC="$CROSS_CC" CFLAGS="$CFLAGS_COMMON" PKG_CONFIG=pkg-config \
        CPPFLAGS="-I/usr/$HOST/include" LDFLAGS="-L/usr/$HOST/lib" \
        ) >"$WORK/cairo.log" 2>&1 || { tail -40 "$WORK/cairo.log" >&2; die "cairo: configure failed"; }
    make -C "$WORK/build/cairo/src" -j "$JOBS" install >>"$WORK/cairo.log" 2>&1 || { tail -40 "$WORK/cairo.log" >&2; die "cairo: build failed"; }
    # FreeType draws the archives' fonts; the Windows surface and the
    # system's fonts use GDI, and AlphaBlend from msimg32;
    # cairo builds itself with _FORTIFY_SOURCE, whose checks are in libssp.
    sed -i 's/^Libs:\(.*\)$/Libs:\1 -lgdi32 -lmsimg32 -lssp/' "$STAGE/lib/pkgconfig/cairo.pc"
    copy_license cairo "$src/COPYING" "$src/COPYING-LGPL-2.1" "$src/COPYING-MPL-1.1"
}

build_sdl2() {
    src=$(unpack libsdl2)
    # The runtime starts only the timer and video subsystems. SDL would ask
    # for x87 arithmetic on i686 (SSE math is its default on x86_64 only).
    cmake_build sdl2 "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_STATIC_PIC=OFF -DSDL_SSEMATH=ON \
        -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF
    cmake_install sdl2 --target install
    copy_license sdl2 "$src/LICENSE.txt"
}

build_lua() {
    src=$(unpack lua5.2)
    # The library of the upstream Makefile with its default LUA_COMPAT_ALL,
    # as the Linux package builds it, without the two programs.
    C_FILES=$(ls "$src"/src/*.c | grep -v '/lua\.c$\|/luac\.c$')
    archive_objects liblua5.2.a "$WORK/build/lua" -DLUA_COMPAT_ALL
    for h in lua.h luaconf.h lualib.h lauxlib.h lua.hpp; do
        cp "$src/src/$h" "$STAGE/include/"
    done
    cat >"$STAGE/lib/pkgconfig/lua5.2.pc" <<EOF
prefix=$STAGE
Name: Lua
Description: Lua 5.2 language engine
Version: $(upstream_version "$(echo "$PINS" | grep '^lua5.2=' | cut -d= -f2)")
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -llua5.2
EOF
    sed -n '/Copyright (C) 1994/,/SOFTWARE\./p' "$src/src/lua.h" >"$WORK/lua-license.txt"
    copy_license lua5.2 "$WORK/lua-license.txt"
}

build_libjpeg_turbo() {
    src=$(unpack libjpeg-turbo)
    # Without SIMD: that needs nasm, and the pictures are small.
    cmake_build libjpeg-turbo "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
        -DWITH_SIMD=OFF -DWITH_JAVA=OFF
    cmake_install libjpeg-turbo --target turbojpeg-static
    cp "$WORK/build/libjpeg-turbo/libturbojpeg.a" "$STAGE/lib/"
    cp "$src/turbojpeg.h" "$STAGE/include/"
    cat >"$STAGE/lib/pkgconfig/libturbojpeg.pc" <<EOF
prefix=$STAGE
Name: libturbojpeg
Description: A SIMD-accelerated JPEG codec that provides the TurboJPEG API
Version: $(upstream_version "$(echo "$PINS" | grep '^libjpeg-turbo=' | cut -d= -f2)")
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lturbojpeg
EOF
    copy_license libjpeg-turbo "$src/LICENSE.md" "$src/README.ijg"
}

build_giflib() {
    src=$(unpack giflib)
    C_FILES=$(for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
        echo "$src/$f.c"; done)
    archive_objects libgif.a "$WORK/build/giflib" -I"$src"
    cp "$src/gif_lib.h" "$STAGE/include/"
    cat >"$STAGE/lib/pkgconfig/libgif.pc" <<EOF
prefix=$STAGE
Name: libgif
Description: Loads and saves GIF files
Version: $(upstream_version "$(echo "$PINS" | grep '^giflib=' | cut -d= -f2)")
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lgif
EOF
    copy_license giflib "$src/COPYING"
}

build_jansson() {
    src=$(unpack jansson)
    cmake_build jansson "$src" -DJANSSON_BUILD_SHARED_LIBS=OFF -DJANSSON_EXAMPLES=OFF \
        -DJANSSON_BUILD_DOCS=OFF -DJANSSON_WITHOUT_TESTS=ON
    cmake_install jansson --target install
    copy_license jansson "$src/LICENSE"
}

build_expat() {
    src=$(unpack expat)
    cmake_build expat "$src/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
    cmake_install expat --target install
    # The headers declare the functions as imported from a DLL unless told.
    sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DXML_STATIC/' "$STAGE/lib/pkgconfig/expat.pc"
    copy_license expat "$src/expat/COPYING"
}

build_libdeflate() {
    src=$(unpack libdeflate)
    make -C "$src" -j "$JOBS" CC="$CROSS_CC" AR="$CROSS_AR" CFLAGS="$ARCH_CFLAGS" libdeflatestatic.lib \
        >"$WORK/libdeflate.log" 2>&1 || { tail -40 "$WORK/libdeflate.log" >&2; die "libdeflate: build failed"; }
    cp "$src/libdeflatestatic.lib" "$STAGE/lib/libdeflate.a"
    cp "$src/libdeflate.h" "$STAGE/include/"
    cat >"$STAGE/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$STAGE
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: $(upstream_version "$(echo "$PINS" | grep '^libdeflate=' | cut -d= -f2)")
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -ldeflate
EOF
    copy_license libdeflate "$src/COPYING"
}

build_openssl() {
    src=$(unpack openssl)
    # libcrypto alone, without what neither program uses; the assembler
    # would need nasm-style tools, and the C code gives the same bytes.
    (cd "$src" && ./Configure $OPENSSL_TARGET no-shared no-asm no-tests no-engine no-legacy no-comp no-dso \
        no-ui-console no-cms no-ts no-ocsp no-srp no-ct --cross-compile-prefix=$HOST- $ARCH_CFLAGS \
        CC=gcc-posix --prefix="$STAGE" >"$WORK/openssl.log" 2>&1 &&
        make -j "$JOBS" build_generated >>"$WORK/openssl.log" 2>&1 &&
        make -j "$JOBS" libcrypto.a libcrypto.pc >>"$WORK/openssl.log" 2>&1) ||
        { tail -40 "$WORK/openssl.log" >&2; die "openssl: build failed"; }
    cp "$src/libcrypto.a" "$STAGE/lib/"
    mkdir -p "$STAGE/include/openssl"
    cp "$src"/include/openssl/*.h "$STAGE/include/openssl/"
    cp "$src/libcrypto.pc" "$STAGE/lib/pkgconfig/"
    copy_license openssl "$src/LICENSE.txt"
}

# Every library is static, so what a library needs privately goes on the
# link line of every user: the private fields join the public ones.
merge_private_fields() {
    for pc in "$STAGE"/lib/pkgconfig/*.pc; do
        awk '
            /^Requires\.private:/ { sub(/^Requires\.private:/, ""); requires_private = requires_private " " $0; next }
            /^Libs\.private:/ { sub(/^Libs\.private:/, ""); libs_private = libs_private " " $0; next }
            { lines[++n] = $0 }
            END {
                has_requires = 0
                for (i = 1; i <= n; i++) if (lines[i] ~ /^Requires:/) has_requires = 1
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^Requires:/) line = line requires_private
                    if (line ~ /^Libs:/) line = line libs_private
                    print line
                    if (line ~ /^Libs:/ && !has_requires && requires_private != "") print "Requires:" requires_private
                }
            }
        ' "$pc" >"$pc.new" && mv "$pc.new" "$pc"
    done
}

fetch_sources
write_meson_cross_file
for step in libpng pixman freetype harfbuzz cairo sdl2 lua libjpeg_turbo giflib jansson expat libdeflate openssl; do
    t0=$(date +%s)
    "build_$step"
    say "$step built in $(($(date +%s) - t0)) s"
done
copy_license zlib /usr/share/doc/libz-mingw-w64-dev/copyright
cp -r /usr/include/stb "$STAGE/include/"
copy_license stb /usr/share/doc/libstb-dev/copyright
(echo "$PINS"; echo "libstb=$STB_VERSION") >"$STAGE/versions.txt"
merge_private_fields

# The prefix is written into the .pc files; the staging folder moves to it.
rm -rf "$PREFIX"
grep -rl "$STAGE" "$STAGE/lib/pkgconfig" "$STAGE/lib/cmake" 2>/dev/null | while read -r f; do
    sed -i "s|$STAGE|$PREFIX|g" "$f"
done
sed -i "s|$STAGE|$PREFIX|g" "$STAGE/bin/sdl2-config" 2>/dev/null || true
mv "$STAGE" "$PREFIX"
touch "$PREFIX/.complete"
# Builds of this architecture for older versions or recipes are of no
# further use.
for old in "$CACHE/$ARCH"-*/.complete; do
    [ "$(dirname "$old")" = "$PREFIX" ] || rm -rf "$(dirname "$old")"
done
say "all built in $(($(date +%s) - started)) s into $PREFIX"
echo "$PREFIX"
