# quaysight_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One Qt Test program, run offscreen under CTest as the test <name>. The tests of one folder are
# linked into one executable (quaysight_test_target gives its target), which runs the test its
# first argument names: far fewer link steps, each test still alone in its process.
function(quaysight_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    quaysight_test_target(group)
    if(NOT TARGET ${group})
        add_executable(${group} ${PROJECT_SOURCE_DIR}/tests/support/TestGroupMain.cpp)
        target_compile_definitions(${group} PRIVATE QUAYSIGHT_TEST_GROUP)
        target_link_libraries(${group} PRIVATE Qt6::Test quaysight_testsupport)
        target_include_directories(${group} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
        # The Qt headers precompiled once for the whole build; QtTest's own headers, whose
        # macros differ by test folder, are read by each test.
        quaysight_use_qt_pch(${group})
        # The tests include their own moc output, so the generated moc sources are nearly
        # always empty: not worth loading the precompiled headers for.
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${group}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${group} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_sources(${group} PRIVATE ${T_SOURCES})
    target_link_libraries(${group} PRIVATE ${T_LIBS})
    add_test(NAME ${name} COMMAND ${group} ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUAYSIGHT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUAYSIGHT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests")
endfunction()

# quaysight_test_target(<variable>): the executable that holds the tests of the current folder
# ("tests_Communication_Hub" for tests/Communication/Hub).
function(quaysight_test_target variable)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${rel}" group)
    set(${variable} ${group} PARENT_SCOPE)
endfunction()

# quaysight_add_python_test(<name> LABEL <label> SCRIPT <file.py> [ARGS ...] [DEPENDS targets])
# A check by a second, independent implementation (Python's standard library).
function(quaysight_add_python_test name)
    cmake_parse_arguments(T "" "LABEL;SCRIPT" "ARGS" ${ARGN})
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${T_SCRIPT} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
