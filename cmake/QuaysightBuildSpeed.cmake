# Build time on a cold two-core machine: the libraries compile as unity batches (set per folder
# with CMAKE_UNITY_BUILD; file-static names must not clash within one library), and the
# libraries with widgets and the tests share one precompiled set of Qt headers.

# quaysight_use_qt_pch(<target>): compile <target> with the shared precompiled Qt headers. Its
# compile definitions then include those of every Qt module in them, as the header set needs.
function(quaysight_use_qt_pch target)
    target_link_libraries(${target} PRIVATE QuaysightQtPch)
    target_precompile_headers(${target} REUSE_FROM QuaysightQtPch)
endfunction()

# The links of the many test executables against the static libraries take a large share of a
# cold build; lld does them several times faster than the default linker.
option(QUAYSIGHT_LLD "Link with lld where it is installed" ON)
find_program(QUAYSIGHT_LLD_PROGRAM NAMES ld.lld)
if(QUAYSIGHT_LLD AND QUAYSIGHT_LLD_PROGRAM AND NOT CMAKE_CROSSCOMPILING)
    add_link_options(-fuse-ld=lld)
endif()
