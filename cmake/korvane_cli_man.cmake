# Writes korvane-cli's manual page with help2man: the synopsis, description and options from
# `korvane-cli --help` and `--version`, and a COMMANDS section made from the help of every
# subcommand that `--help` lists, so the page says what the program says and nothing else.
#   cmake -DKORVANE_CLI=EXE -DHELP2MAN=EXE -DOUTPUT=FILE.1 -P korvane_cli_man.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var KORVANE_CLI HELP2MAN OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "korvane_cli_man.cmake needs -D${var}=...")
  endif()
endforeach()

# The help text as a list of lines; a ";" in it (a CMake list separator) is held as a token
# until the page is written.
function(help_lines out_var)
  execute_process(COMMAND ${KORVANE_CLI} ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "korvane-cli ${ARGN} --help failed (${status}): ${errors}")
  endif()
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Text as it stands in roff: backslashes escaped, and no line starting a request.
function(roff_text out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# An option or argument: its name in bold (hyphens as minus signs), the rest as it stands.
function(roff_term out_var term)
  roff_text(term "${term}")
  string(REGEX MATCH "^[^ ]+" name "${term}")
  string(LENGTH "${name}" length)
  string(SUBSTRING "${term}" ${length} -1 rest)
  string(REPLACE "-" "\\-" name "${name}")
  set(${out_var} "\\fB${name}\\fR${rest}" PARENT_SCOPE)
endfunction()

help_lines(lines)
set(subcommands "")
set(in_section FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "Subcommands:")
    set(in_section TRUE)
  elseif(in_section AND line MATCHES "^  ([a-z][a-z-]*)")
    list(APPEND subcommands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands found in korvane-cli --help")
endif()

# CLI11 lays a subcommand's help out as: its description, "Usage: ...", then sections
# ("Positionals:", "Options:") of two-column entries, a long name putting its description on
# the next line. A section's heading is written with its first entry, so that "Options:" with
# only --help in it does not stand empty.
set(page "[COMMANDS]\n")
foreach(name IN LISTS subcommands)
  help_lines(lines ${name})
  list(POP_FRONT lines description)
  set(body "")
  set(heading "")
  set(usage "korvane-cli ${name}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: (.*)$")
      roff_text(usage "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
      set(heading ".PP\n${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^  -h,--help ")
      # The OPTIONS section above says it once for every command.
    elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
      roff_term(term "${CMAKE_MATCH_1}")
      roff_text(text "${CMAKE_MATCH_3}")
      string(APPEND body "${heading}.TP\n${term}\n${text}\n")
      set(heading "")
    elseif(line MATCHES "^  ([^ ].*)$")
      roff_term(term "${CMAKE_MATCH_1}")
      string(APPEND body "${heading}.TP\n${term}\n")
      set(heading "")
    elseif(line MATCHES "^   +([^ ].*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND body "${text}\n")
    elseif(line STREQUAL "")
      set(heading ".PP\n")
    else()
      # Free text (a footer): a paragraph of its own.
      string(STRIP "${line}" line)
      roff_text(text "${line}")
      string(APPEND body "${heading}${text}\n")
      set(heading "")
    endif()
  endforeach()
  roff_text(description "${description}")
  string(APPEND page ".SS \"${usage}\"\n${description}\n${body}")
endforeach()
string(REPLACE "@SEMICOLON@" ";" page "${page}")

get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUTPUT}.include" "${page}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1
    "--name=entity reports and databases of texts from the command line"
    "--include=${OUTPUT}.include" "--output=${OUTPUT}.tmp" ${KORVANE_CLI}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status}): ${errors}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
