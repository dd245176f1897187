# quillfern_add_plugin's refusals, run as cmake -P: every malformed declaration stops with its own message,
# every well-formed version is read as the record and the resource will carry it.
#   cmake -DPLUGIN_MODULE=<QuillfernPlugin.cmake> -P plugin_arguments.cmake
# Each refused case runs in a child cmake, since a refusal ends the script that meets it.
if(DEFINED CASE_ARGS)
    include(${PLUGIN_MODULE})
    string(REPLACE "|" ";" args "${CASE_ARGS}")
    quillfern_add_plugin(Probe ${args})
    return()
endif()

include(${PLUGIN_MODULE})
string(REPEAT "a" 256 long_author)
string(ASCII 10 line_break)
string(ASCII 9 tab)
string(ASCII 27 escape)
string(ASCII 127 delete)
# The declaration gets past every check of its own when only the framework is missing.
set(passes "Quillfern::framework is not known here")
# arguments (| between them) => a piece of the message
set(refused
    "VERSION|1.0.0.0 => NAME is missing"
    "NAME|VERSION|1.0.0.0 => NAME is missing"
    "NAME|bad/name|VERSION|1.0 => NAME \"bad/name\" cannot name a DLL"
    "NAME|Trailing.|VERSION|1.0 => cannot name a DLL"
    "NAME|Hello => VERSION is missing"
    "NAME|Hello|VERSION|1.2.3.4.5 => VERSION \"1.2.3.4.5\" is not a version: give 1 to 4 numbers"
    "NAME|Hello|VERSION|1..2 => is not a version"
    "NAME|Hello|VERSION|v1.0 => is not a version"
    "NAME|Hello|VERSION|1.0-beta => is not a version"
    "NAME|Hello|VERSION|1.70000 => has a part above 65535"
    "NAME|Hello|VERSION|1.0.0.123456789012345678901 => has a part above 65535"
    "NAME|Hello|VERSION|256.0.0.0 => the major part 256 does not fit the version record, which holds 0 to 255"
    "NAME|Hello|VERSION|1.0.4096 => the patch part 4096 does not fit"
    "NAME|Hello|VERSION|1.0.0.16 => the build part 16 does not fit"
    "NAME|Hello|AUTHOR|${long_author}|VERSION|1.0 => AUTHOR is 256 bytes long: the version record holds 255 at most"
    "NAME|Hello|VERSION|1.0|COLOUR|red => unknown arguments: COLOUR"
    "NAME|Hello|VERSION|1.0 => ${passes}"
    # Windows device names, in any case, with any extension, also after blanks: never a file.
    "NAME|NUL|VERSION|1.0 => NAME \"NUL\" is a Windows device name"
    "NAME|con|VERSION|1.0 => NAME \"con\" is a Windows device name"
    "NAME|Aux.dll|VERSION|1.0 => NAME \"Aux.dll\" is a Windows device name"
    "NAME|prn.tar.gz|VERSION|1.0 => is a Windows device name"
    "NAME|COM1|VERSION|1.0 => is a Windows device name"
    "NAME|lpt9 .log|VERSION|1.0 => is a Windows device name"
    "NAME|COM¹|VERSION|1.0 => NAME \"COM¹\" cannot name a DLL"
    "NAME|CONSOLE|VERSION|1.0 => ${passes}"
    "NAME|NULL.x|VERSION|1.0 => ${passes}"
    "NAME|COM10|VERSION|1.0 => ${passes}"
    "NAME|LPT0|VERSION|1.0 => ${passes}"
    "NAME|My CON|VERSION|1.0 => ${passes}"
    # Control characters, refused before they reach the record, the log or the generated header.
    "NAME|Hello|AUTHOR|Ann${line_break}Other|VERSION|1.0 => AUTHOR holds a control character (0x0A, byte 4 of it)"
    "NAME|Hello|AUTHOR|A${tab}B|VERSION|1.0 => AUTHOR holds a control character (0x09, byte 2 of it)"
    "NAME|Hello|AUTHOR|A${delete}|VERSION|1.0 => AUTHOR holds a control character (0x7F"
    "NAME|He${escape}llo|VERSION|1.0 => NAME holds a control character (0x1B, byte 3 of it)"
    "NAME|Hello${line_break}|VERSION|1.0 => NAME holds a control character (0x0A"
    "NAME|Hello|AUTHOR|Ann \"A\\B\" Émile|VERSION|1.0 => ${passes}")
set(failures 0)
foreach(case IN LISTS refused)
    if(NOT case MATCHES "^(.*) => (.*)$")
        message(FATAL_ERROR "malformed case: ${case}")
    endif()
    set(args "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DPLUGIN_MODULE=${PLUGIN_MODULE} "-DCASE_ARGS=${args}"
        -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # CMake wraps and indents a long message: compare with the blanks folded.
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
    string(FIND "${said}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
        message(SEND_ERROR "${args}: expected a stop saying \"${expected}\", got (exit ${rc}): ${said}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

# version => the four parts as the record and the resource get them
set(accepted "3 => 3.0.0.0" "1.2 => 1.2.0.0" "01.002.0.0 => 1.2.0.0" "255.255.4095.15 => 255.255.4095.15"
    "0.0.0.0 => 0.0.0.0")
foreach(case IN LISTS accepted)
    if(NOT case MATCHES "^(.*) => (.*)$")
        message(FATAL_ERROR "malformed case: ${case}")
    endif()
    quillfern_parse_plugin_version(test "${CMAKE_MATCH_1}" parsed)
    set(parts "${parsed_MAJOR}.${parsed_MINOR}.${parsed_PATCH}.${parsed_BUILD}")
    if(NOT parsed STREQUAL CMAKE_MATCH_2 OR NOT parts STREQUAL CMAKE_MATCH_2)
        message(SEND_ERROR "${CMAKE_MATCH_1}: read as ${parsed} (${parts}), expected ${CMAKE_MATCH_2}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

list(LENGTH refused r)
list(LENGTH accepted a)
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "${r} declarations refused with their messages, ${a} versions read")
