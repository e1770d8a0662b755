# quaysight_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
# One small Qt Test executable per call, run offscreen under CTest.
function(quaysight_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    # One precompiled-header target per test folder: Qt's test macros differ by folder, so a
    # header compiled in one folder cannot serve another.
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "pch_${rel}" pch)
    if(NOT TARGET ${pch})
        add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/tests/support/PchAnchor.cpp)
        target_link_libraries(${pch} PUBLIC Qt6::Test Qt6::Core Qt6::Gui Qt6::Widgets
            Qt6::Network Qt6::SerialPort)
        target_precompile_headers(${pch} PRIVATE <QtTest/QtTest> <QtCore/QtCore> <QtGui/QtGui>
            <QtWidgets/QtWidgets> <QtNetwork/QtNetwork>)
    endif()
    target_link_libraries(${name} PRIVATE ${pch} ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_precompile_headers(${name} REUSE_FROM ${pch})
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
