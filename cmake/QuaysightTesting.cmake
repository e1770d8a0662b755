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
    # A test includes its own moc output, so the generated moc sources are nearly always empty:
    # they are not worth loading the precompiled headers for.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUAYSIGHT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUAYSIGHT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests")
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
