# cmake -DSOURCE=FILE -DMODE=header|splice -DINPUT=FILE -DOUTPUT=FILE -P text_parts.cmake
# SOURCE holds parts, each after a line "[name]" (what stands before the
# first is a note for its readers). MODE header writes a C++ header with one
# constant per part, kQueryGrammar for [grammar] and so on; MODE splice
# copies INPUT with its line "@query-language@" replaced by the grammar as a
# block and the [manual] part.
file(READ ${SOURCE} text)
# The parts in the order they stand, each up to the next one's line.
set(parts grammar help manual)
set(ends help manual "")
foreach(part end IN ZIP_LISTS parts ends)
  string(FIND "${text}" "\n[${part}]\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} has no [${part}] part")
  endif()
  string(LENGTH "\n[${part}]\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${text}" ${at} -1 body)
  if(end)
    string(FIND "${body}" "\n[${end}]\n" stop)
    string(SUBSTRING "${body}" 0 ${stop} body)
  endif()
  string(REGEX REPLACE "\n+$" "" body "${body}")
  set(part_${part} "${body}")
endforeach()

if(MODE STREQUAL "header")
  set(out "// Made by the build from ${SOURCE_NAME}: edit that file, not this one.\n#pragma once\n\n")
  foreach(part IN LISTS parts)
    string(SUBSTRING ${part} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${part} 1 -1 rest)
    string(APPEND out "inline constexpr char kQuery${first}${rest}[] = R\"text(${part_${part}})text\";\n")
  endforeach()
elseif(MODE STREQUAL "splice")
  file(READ ${INPUT} out)
  set(section "```\n${part_grammar}\n```\n\n${part_manual}")
  string(REPLACE "@query-language@" "${section}" out "${out}")
else()
  message(FATAL_ERROR "MODE is header or splice")
endif()
# Written only when it changed, so that what depends on it is not rebuilt.
file(WRITE ${OUTPUT}.new "${out}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
