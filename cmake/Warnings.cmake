# The project's warning set, applied target by target.
function(importers_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Werror)
  # g++ 12 at -O3 reports -Wrestrict on ordinary std::string concatenation
  # inside the standard library's own headers; that report is a known false
  # positive, so it stays a warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()
