# Sourced by sanitize.sh and fuzz.sh (ROOT set): the build folder whose code runs under
# AddressSanitizer and UndefinedBehaviorSanitizer. With clang the same folder builds the fuzz
# targets too, so that the sanitizer run and the fuzzing run compile the program once between them.

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# sanitizer_tree <build folder> <C++ compiler>: configures the folder unless it is configured.
sanitizer_tree() {
    local build="$1" compiler="$2" cc=gcc fuzz=OFF
    case "$(basename "$compiler")" in
        clang*) cc=clang; fuzz=ON ;;
    esac
    if [ -f "$build/build.ninja" ]; then
        # A clang folder made before it took the fuzz targets too.
        if [ "$fuzz" = ON ] && ! grep -q '^QUAYSIGHT_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
            cmake -DQUAYSIGHT_FUZZ=ON "$build" > /dev/null
        fi
        return 0
    fi
    # UBSan with its vptr check: an object used while it is being destroyed is a finding too.
    local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    # Line tables only (-g1): enough for the reports, at a fraction of the disk of full debug info.
    CC="${CC:-$cc}" CXX="$compiler" cmake -S "$ROOT" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAYSIGHT_FUZZ="$fuzz" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 $flags" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 $flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
}
