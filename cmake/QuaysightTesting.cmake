# quaysight_test_moc(<target> SOURCES <files...> LIBS <targets...>): moc for a test's own sources,
# in place of AUTOMOC. AUTOMOC hands moc every include path, Qt's among them, and moc then reads
# every Qt header a test includes: about two seconds a test. Our own headers are all moc needs
# (which of a slot's argument types are QObjects), so it gets the folders of the test, the test
# support and the libraries the test links. A .cpp includes its "<name>.moc"; a header's moc output
# compiles with the test.
function(quaysight_test_moc target)
    cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
    set(includes -I${CMAKE_CURRENT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/tests/support)
    # A folder name such as build-sanitize-clang++ is no regular expression as it stands.
    set(ours)
    foreach(dir ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
        string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" escaped "${dir}")
        list(APPEND ours "${escaped}")
    endforeach()
    list(JOIN ours "|" ours)
    foreach(lib ${M_LIBS})
        if(TARGET ${lib} AND NOT lib MATCHES "^Qt6?::")
            set(dirs "$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>")
            set(dirs "$<FILTER:${dirs},INCLUDE,^(${ours})/>")
            list(APPEND includes "$<$<BOOL:${dirs}>:-I$<JOIN:${dirs},$<SEMICOLON>-I>>")
        endif()
    endforeach()
    set(outputs)
    foreach(src ${M_SOURCES})
        get_filename_component(path ${src} ABSOLUTE)
        if(NOT path MATCHES "\\.(h|cpp)$")
            continue()
        endif()
        file(READ ${path} text)
        if(NOT text MATCHES "\n[ \t]*Q_(OBJECT|GADGET|NAMESPACE)")
            continue()
        endif()
        get_filename_component(stem ${path} NAME_WE)
        if(path MATCHES "\\.cpp$")
            set(out ${out_dir}/${stem}.moc)
        else()
            set(out ${out_dir}/moc_${stem}.cpp)
        endif()
        add_custom_command(OUTPUT ${out}
            COMMAND Qt6::moc ${includes} ${path} -o ${out} --output-dep-file
            DEPENDS ${path} Qt6::moc
            DEPFILE ${out}.d
            COMMENT "moc ${target}: ${src}" COMMAND_EXPAND_LISTS VERBATIM)
        list(APPEND outputs ${out})
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_include_directories(${target} PRIVATE ${out_dir})
    # Listed as sources so that they are made before the test compiles; moc_*.cpp compile too.
    target_sources(${target} PRIVATE ${outputs})
endfunction()

# quaysight_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
# One small Qt Test executable per call, run offscreen under CTest.
function(quaysight_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    # The Qt headers precompiled once for the whole build; QtTest's own headers, whose macros
    # differ by test folder, are read by each test.
    quaysight_use_qt_pch(${name})
    quaysight_test_moc(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # Qt Test's own watchdog (5 minutes) follows CTest's limit.
    math(EXPR watchdog_ms "${T_TIMEOUT} * 1000")
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${watchdog_ms};QT_QPA_PLATFORM=offscreen;QUAYSIGHT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUAYSIGHT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests")
endfunction()

# quaysight_add_python_test(<name> LABEL <label> SCRIPT <file.py> [ARGS ...] [DEPENDS targets])
# A check by a second, independent implementation (Python's standard library). DEPENDS names the
# targets whose output it reads; they are kept with the test (QUAYSIGHT_TARGETS), so that a run
# that builds only the tests it chose (scripts/sanitize.sh) builds them too.
function(quaysight_add_python_test name)
    cmake_parse_arguments(T "" "LABEL;SCRIPT" "ARGS;DEPENDS" ${ARGN})
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${T_SCRIPT} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(T_DEPENDS)
        set_tests_properties(${name} PROPERTIES QUAYSIGHT_TARGETS "${T_DEPENDS}")
    endif()
endfunction()
