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
