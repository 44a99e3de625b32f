# Shared build settings for every Vexlo target.

add_library(vexlo_options INTERFACE)
target_compile_options(vexlo_options INTERFACE -Wall -Wextra)
if(VEXLO_WERROR)
    target_compile_options(vexlo_options INTERFACE -Werror)
endif()
if(VEXLO_SANITIZE)
    string(REPLACE ";" "," _vexlo_san "${VEXLO_SANITIZE}")
    target_compile_options(vexlo_options INTERFACE -fsanitize=${_vexlo_san} -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
    target_link_options(vexlo_options INTERFACE -fsanitize=${_vexlo_san})
endif()
target_include_directories(vexlo_options INTERFACE ${PROJECT_SOURCE_DIR})

# Precompiled headers: nearly every file parses the same standard and JSON headers, most of them
# Qt's and the tests GoogleTest's too, which took most of a test file's compile. Four headers are
# built, for the libraries and the tests, each with and without Qt; every library and test reuses
# the one that fits what it links (vexlo_precompile_all, after every target is defined). A
# precompiled header serves only compiles with its flags and with every macro it was made with:
# all of them are -fPIC, as Qt's own interface asks of its users, and the Qt holders link Qt for
# its definitions. A header that cannot be used is reported (-Winvalid-pch, an error under
# -Werror), so a mismatch cannot go unnoticed.
option(VEXLO_PCH "Precompile the common standard, JSON, Qt and GoogleTest headers" ON)
set(VEXLO_PCH_STD
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <deque> <filesystem>
    <fstream> <functional> <iostream> <map> <memory> <mutex> <optional> <set> <sstream>
    <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <nlohmann/json.hpp>)
set(VEXLO_PCH_QT
    <QApplication> <QCheckBox> <QComboBox> <QHeaderView> <QLabel> <QLineEdit> <QListWidget>
    <QMainWindow> <QObject> <QPushButton> <QString> <QTableWidget> <QTimer>)

# vexlo_pch_holder(NAME HEADERS ... LINKS ... [QT]): the target whose precompiled header others reuse.
function(vexlo_pch_holder name)
    cmake_parse_arguments(ARG "QT" "" "HEADERS;LINKS" ${ARGN})
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/Precompiled.cpp)
    target_link_libraries(${name} PRIVATE vexlo_options nlohmann_json::nlohmann_json ${ARG_LINKS})
    if(ARG_QT)
        # Qt's definitions too (QT_NO_DEBUG outside Debug): a header precompiled without them is
        # refused by every file that has them.
        target_link_libraries(${name} PRIVATE Qt5::Widgets)
    endif()
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Whether TARGET, or anything it links, brings Qt.
function(_vexlo_links_qt target out)
    get_property(_known GLOBAL PROPERTY _vexlo_qt_${target} SET)
    if(_known)
        get_property(_qt GLOBAL PROPERTY _vexlo_qt_${target})
        set(${out} ${_qt} PARENT_SCOPE)
        return()
    endif()
    set(_qt OFF)
    if(target MATCHES "^Qt5::")
        set(_qt ON)
    elseif(TARGET ${target})
        get_target_property(_links ${target} LINK_LIBRARIES)
        get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
        foreach(_link IN LISTS _links _interface)
            if(_link MATCHES "^\\$<LINK_ONLY:(.*)>$")
                set(_link ${CMAKE_MATCH_1})
            endif()
            if(_link AND NOT _link MATCHES "NOTFOUND$" AND NOT _link MATCHES "^\\$<")
                _vexlo_links_qt(${_link} _sub)
                if(_sub)
                    set(_qt ON)
                    break()
                endif()
            endif()
        endforeach()
    endif()
    set_property(GLOBAL PROPERTY _vexlo_qt_${target} ${_qt})
    set(${out} ${_qt} PARENT_SCOPE)
endfunction()

# Called once every target is defined: each library and test reuses its precompiled header.
function(vexlo_precompile_all)
    if(NOT VEXLO_PCH)
        return()
    endif()
    vexlo_pch_holder(vexlo_pch HEADERS ${VEXLO_PCH_STD})
    vexlo_pch_holder(vexlo_pch_qt QT HEADERS ${VEXLO_PCH_STD} ${VEXLO_PCH_QT})
    if(VEXLO_BUILD_TESTS)
        vexlo_pch_holder(vexlo_pch_test HEADERS ${VEXLO_PCH_STD} <gtest/gtest.h> LINKS GTest::gtest)
        vexlo_pch_holder(vexlo_pch_test_qt QT HEADERS ${VEXLO_PCH_STD} ${VEXLO_PCH_QT} <gtest/gtest.h>
                         LINKS GTest::gtest)
    endif()
    get_property(_targets GLOBAL PROPERTY VEXLO_PCH_TARGETS)
    foreach(_entry IN LISTS _targets)
        string(REPLACE ":" ";" _entry ${_entry})
        list(GET _entry 0 _target)
        list(GET _entry 1 _holder)
        # A file compiled to another standard (charts/: C++17 for Qwt) cannot use the header.
        get_target_property(_standard ${_target} CXX_STANDARD)
        if(_standard AND NOT _standard STREQUAL CMAKE_CXX_STANDARD)
            continue()
        endif()
        _vexlo_links_qt(${_target} _qt)
        if(_qt)
            set(_holder ${_holder}_qt)
        endif()
        target_precompile_headers(${_target} REUSE_FROM ${_holder})
        target_compile_options(${_target} PRIVATE -fPIC)
    endforeach()
endfunction()

# vexlo_precompiled(TARGET HOLDER): TARGET reuses HOLDER's precompiled header (vexlo_pch for a
# library, vexlo_pch_test for a test), or its Qt kin when it links Qt.
function(vexlo_precompiled target holder)
    set_property(GLOBAL APPEND PROPERTY VEXLO_PCH_TARGETS ${target}:${holder})
endfunction()

# vexlo_library(NAME SOURCES ... LINKS ...): one library per folder; static, or shared with
# VEXLO_SHARED (the sanitizer builds: their instrumented code is then on disk once instead
# of in each of three dozen test programs). A shared library must name everything it uses, so
# the layering stays enforced by the linker either way.
function(vexlo_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    if(VEXLO_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_link_libraries(${name} PUBLIC vexlo_options ${ARG_LINKS})
    vexlo_precompiled(${name} vexlo_pch)
endfunction()

# vexlo_executable(NAME SOURCES ... LINKS ...): lands in <build>/bin.
function(vexlo_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vexlo_options ${ARG_LINKS})
    install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# vexlo_test_timeout(VAR SECONDS): a test's time limit, there to end a hung program. Under
# ThreadSanitizer the programs run 5 to 10 times slower, so the limit grows with them.
function(vexlo_test_timeout var seconds)
    if("thread" IN_LIST VEXLO_SANITIZE)
        math(EXPR seconds "${seconds} * 3")
    endif()
    set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# vexlo_test(NAME SOURCES ... LINKS ... [TIMEOUT s] [LABELS ...]): one GoogleTest executable,
# registered as one ctest entry. Tests find the source tree and the built programs through
# VEXLO_SOURCE_DIR and VEXLO_BIN_DIR; Qt runs offscreen.
function(vexlo_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vexlo_options GTest::gtest GTest::gmock ${ARG_LINKS})
    if(NOT ARG_LINKS MATCHES "vexlo_test_main")
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE VEXLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               VEXLO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    vexlo_precompiled(${name} vexlo_pch_test)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    vexlo_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VEXLO_TEST=1"
                         LABELS "${ARG_LABELS}")
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(vexlo_add_subfolders)
    file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _children)
    foreach(_child IN LISTS _children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endfunction()
