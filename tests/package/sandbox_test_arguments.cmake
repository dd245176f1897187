# quillfern_add_sandbox_test's refusals: every bad declaration stops the configure with its own message, and a
# good one registers its test with the wineserver fixture.
#   cmake -DMODULE=<QuillfernSandboxTest.cmake> -DWORK=<folder> -P sandbox_test_arguments.cmake
# Each case is a configure of its own (the function needs targets), of a project without languages, so it
# takes a fraction of a second.
set(project ${WORK}/project)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${project}/folder.csv)
file(WRITE ${project}/good.csv "# id,size\n\n4000000001,16\n 4000000002 , 5 \r\n4000000003, 20 ,call\n")
file(WRITE ${project}/script.txt "patch\n")
# file contents => a piece of the message (a list cannot hold a semicolon: SEMICOLON stands for it)
set(bad_lines
    "12SEMICOLON16 => line 1: \"12"
    "1,16\\n12, => line 2: \"12,\" is not \"id,size\""
    "abc,16 => line 1: \"abc,16\" is not \"id,size\""
    "12,16,3 => line 1: \"3\" names no kind of block: the third field is call"
    "12,19,call => line 1: size 19 is outside 20 to 65536 bytes for a call block"
    "-12,16 => line 1: \"-12,16\" is not \"id,size\""
    "0,16 => line 1: ID 0 is not an address-library ID"
    "12345678901234567890,16 => line 1: ID 12345678901234567890 is not an address-library ID"
    "12,4 => line 1: size 4 is outside 5 to 65536 bytes"
    "12,65537 => line 1: size 65537 is outside 5 to 65536 bytes")
set(refused
    "SEND|0 => PLUGIN is missing"
    "PLUGIN|Nothing => PLUGIN Nothing is not a target"
    "PLUGIN|Archive => PLUGIN Archive is not a DLL target (it is a static_library)"
    "PLUGIN|Program => PLUGIN Program is not a DLL target (it is a executable)"
    "PLUGIN|Plugin|ADDRESS_LIBRARY|broken => ADDRESS_LIBRARY \"broken\" is not a kind the stand-in game writes: valid, missing"
    "PLUGIN|Plugin|EXTRA_IDS|nowhere.csv => EXTRA_IDS \"${project}/nowhere.csv\" cannot be read"
    "PLUGIN|Plugin|EXTRA_IDS|folder.csv => EXTRA_IDS \"${project}/folder.csv\" cannot be read"
    "PLUGIN|Plugin|SCRIPT|nowhere.txt => SCRIPT \"${project}/nowhere.txt\" cannot be read"
    "PLUGIN|Plugin|SEND|first => SEND first is not a message type"
    "PLUGIN|Plugin|SEND|4294967296 => SEND 4294967296 is not a message type"
    "PLUGIN|Plugin|TIMEOUT|0 => TIMEOUT 0 is not a number of seconds"
    "PLUGIN|Plugin|COLOUR|red => unknown arguments: COLOUR")
set(index 0)
foreach(case IN LISTS bad_lines)
    string(REGEX MATCH "^(.*) => (.*)$" _ "${case}")
    string(REPLACE "\\n" "\n" content "${CMAKE_MATCH_1}")
    string(REPLACE "SEMICOLON" ";" content "${content}")
    file(WRITE ${project}/bad${index}.csv "${content}\n")
    list(APPEND refused "PLUGIN|Plugin|EXTRA_IDS|bad${index}.csv => EXTRA_IDS ${project}/bad${index}.csv, ${CMAKE_MATCH_2}")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${project}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(SandboxTestArguments LANGUAGES NONE)
set(QUILLFERN_SANDBOX_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(QUILLFERN_SANDBOX_LIBRARY_KINDS valid missing)
include(${MODULE})
enable_testing()
add_library(Plugin SHARED IMPORTED)
set_target_properties(Plugin PROPERTIES IMPORTED_LOCATION ${CMAKE_CURRENT_SOURCE_DIR}/Plugin.dll)
add_library(Archive STATIC IMPORTED)
add_executable(Program IMPORTED)
string(REPLACE "|" ";" args "${CASE_ARGS}")
quillfern_add_sandbox_test(probe ${args})
]=])

set(failures 0)
function(configure_case args result output)
    file(REMOVE_RECURSE ${WORK}/build)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/build -DMODULE=${MODULE} "-DCASE_ARGS=${args}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # CMake wraps and indents a long message: compare with the blanks folded.
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
    set(${result} ${rc} PARENT_SCOPE)
    set(${output} "${said}" PARENT_SCOPE)
endfunction()
foreach(case IN LISTS refused)
    string(REGEX MATCH "^(.*) => (.*)$" _ "${case}")
    set(args "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    configure_case("${args}" rc said)
    string(FIND "${said}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
        message(SEND_ERROR "${args}: expected a stop saying \"${expected}\", got (exit ${rc}): ${said}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

# A good declaration: the test is registered, needs the fixture and takes its turn with the others.
configure_case("PLUGIN|Plugin|EXTRA_IDS|good.csv|SCRIPT|script.txt|SEND|0|SEND|4294967295|ADDRESS_LIBRARY|missing|EXPECT_LOG|a;b|EXPECT_FATAL|x" rc said)
if(NOT rc EQUAL 0)
    message(SEND_ERROR "a good declaration was refused: ${said}")
    math(EXPR failures "${failures} + 1")
else()
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/build --show-only=json-v1
        OUTPUT_VARIABLE tests)
    foreach(wanted "\"name\" : \"probe\"" "quillfern_sandbox.wine_start" "quillfern_sandbox_table"
            "QuillfernSandboxRun.cmake")
        string(FIND "${tests}" "${wanted}" at)
        if(at EQUAL -1)
            message(SEND_ERROR "the registered tests lack ${wanted}: ${tests}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endif()

list(LENGTH refused count)
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "${count} declarations refused with their messages, a good one registered")
